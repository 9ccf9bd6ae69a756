/*
 * Reads one short identifier from a file in the data directory, and creates and stores one when
 * the file gives nothing usable. Text read back is trimmed, so the line feed added on writing does
 * not reach the caller. A new id goes to a temporary file beside the target, which is then renamed
 * over it, so a reader does not meet a half-written id.
 */
#include "desktop/install_id.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/values/uuid.hpp"

namespace dorvex::desktop {

namespace {

std::string trim(std::string s) {
  const char* ws = " \t\r\n\v\f";
  // For blank text the search gives npos, and npos + 1 wraps to 0, so everything is erased.
  s.erase(s.find_last_not_of(ws) + 1);
  s.erase(0, s.find_first_not_of(ws) == std::string::npos ? s.size() : s.find_first_not_of(ws));
  return s;
}

Status writeId(const std::filesystem::path& path, const std::string& id) {
  const std::string tmp = path.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(ErrorKind::kInternal, std::string("open: ") + std::strerror(errno));
  const std::string bytes = id + "\n";
  bool ok = ::fchmod(fd, 0600) == 0 &&
            ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            ::fsync(fd) == 0;
  // Kept before close, which may change errno.
  int err = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    if (ok) err = errno;
    ::unlink(tmp.c_str());
    return Fail(ErrorKind::kInternal, std::strerror(err));
  }
  return Ok();
}

}  // namespace

Result<std::string> InstallID(const std::filesystem::path& data_dir) {
  const auto path = data_dir / "install-id";
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      std::string id = trim(ss.str());
      if (!id.empty()) return id;
    }
  }
  std::string id = Uuid::NewV4().ToString();
  if (auto st = writeId(path, id); !st) return Fail(st.error().Wrap("save install id"));
  return id;
}

}  // namespace dorvex::desktop
