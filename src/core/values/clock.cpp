/*
 * Finds the name of the machine's time zone and checks names against the system's zone files.
 * MachineTimeZone tries its sources in a fixed order and passes each candidate through
 * KnownTimeZone, so a source with an unusable name falls through to the next one.
 */
#include "core/values/clock.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace dorvex {

namespace {

std::filesystem::path zoneDir() {
  const char* dir = std::getenv("TZDIR");
  return (dir != nullptr && *dir != '\0') ? std::filesystem::path(dir)
                                          : std::filesystem::path("/usr/share/zoneinfo");
}

}  // namespace

bool KnownTimeZone(std::string_view name) {
  // Joining a path with an absolute one discards the left side, so a leading slash would leave the
  // zone folder.
  if (name.empty() || name.size() > 64 || name.front() == '/') return false;
  for (char ch : name) {
    const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                    (ch >= '0' && ch <= '9') || ch == '/' || ch == '_' || ch == '-' || ch == '+';
    if (!ok) return false;
  }
  if (name.find("..") != std::string_view::npos) return false;
  std::error_code ec;
  // With the error code a failed lookup gives false and does not throw.
  return std::filesystem::is_regular_file(zoneDir() / std::string(name), ec);
}

std::string MachineTimeZone() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name = tz;
    // POSIX lets TZ start with a colon, as in ":Europe/London"; the zone name follows it.
    if (name.front() == ':') name.remove_prefix(1);
    if (KnownTimeZone(name)) return std::string(name);
  }
  {
    std::ifstream in("/etc/timezone");
    std::string name;
    if (in && std::getline(in, name) && KnownTimeZone(name)) return name;
  }
  std::error_code ec;
  // Reads the link's own text and does not follow it further, because the name is taken from the
  // path.
  auto target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) {
    const std::string text = target.string();
    if (auto at = text.find("zoneinfo/"); at != std::string::npos) {
      // Skips the 9 characters of "zoneinfo/": "/usr/share/zoneinfo/Europe/London" gives
      // "Europe/London".
      std::string name = text.substr(at + 9);
      if (KnownTimeZone(name)) return name;
    }
  }
  return "UTC";
}

}  // namespace dorvex
