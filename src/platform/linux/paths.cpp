/*
 * Finds where application data belongs and where the running program lies, from the effective
 * user, the environment, the password database and /proc.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace dorvex::platform {

bool IsAdministrator() { return ::geteuid() == 0; }

Result<std::filesystem::path> UserDataDir(std::string_view app) {
  if (IsAdministrator()) {
    std::string lower(app);
    // tolower is undefined for negative values, so the characters pass as unsigned. "MyApp" gives
    // /var/lib/myapp.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::filesystem::path("/var/lib") / lower;
  }
  // A relative XDG_DATA_HOME is ignored and the search goes on with HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / std::string(app);
  }
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') {
    home = h;
  } else {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
      // pw_dir points into buf, so it is copied before buf goes away.
      home = found->pw_dir;
    }
  }
  if (home.empty()) return Fail(ErrorKind::kInternal, "the home folder is not known");
  return std::filesystem::path(home) / ".local" / "share" / std::string(app);
}

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  auto resolved = std::filesystem::canonical(p, ec);
  // If the link's target cannot be resolved, the unresolved path is still returned.
  return ec ? p : resolved;
}

}  // namespace dorvex::platform
