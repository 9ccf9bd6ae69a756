/*
 * Reads a settings file line by line and puts its pairs into the process environment. Each line is
 * trimmed, split at its first equals sign and stripped of quotes or a trailing comment. Lines
 * without an equals sign or a key are skipped.
 */
#include "app/dotenv.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace dorvex::app {

namespace {

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

}  // namespace

Status LoadDotEnv(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    return Fail(ErrorKind::kNotFound, "open " + path + ": " + std::strerror(errno));
  }
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line = trim(line.substr(7));
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      char quote = value.front();
      value = value.substr(1, value.size() - 2);
      if (quote == '"') {
        std::string unescaped;
        for (size_t i = 0; i < value.size(); ++i) {
          // Inside double quotes \n becomes a line break and any other escaped character stands
          // for itself.
          if (value[i] == '\\' && i + 1 < value.size()) {
            char n = value[++i];
            unescaped += n == 'n' ? '\n' : n;
          } else {
            unescaped += value[i];
          }
        }
        value = unescaped;
      }
    } else if (size_t hash = value.find(" #"); hash != std::string::npos) {
      // Unquoted "abc #x" becomes "abc", while "abc#x" stays whole.
      value = trim(value.substr(0, hash));
    }
    if (key.empty()) continue;
    // The 0 forbids overwriting, so of two lines with the same key the first wins.
    setenv(key.c_str(), value.c_str(), 0);
  }
  return Ok();
}

}  // namespace dorvex::app
