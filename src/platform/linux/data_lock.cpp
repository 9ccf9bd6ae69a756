/*
 * Holds an exclusive flock on a file for as long as a FileLock owns the descriptor; moving passes
 * that ownership on, and fd_ is -1 when there is none.
 */
#include "platform/data_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dorvex::platform {

Result<FileLock> FileLock::TryLock(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(ErrorKind::kInternal, "open: " + std::string(std::strerror(errno)));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // close may overwrite errno, so it is saved first to tell a held lock from other failures.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Fail(ErrorKind::kConflict, "held by another process");
    return Fail(ErrorKind::kInternal, "lock: " + std::string(std::strerror(err)));
  }
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Gives up the lock held so far; otherwise its descriptor would leak and stay locked.
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

void FileLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace dorvex::platform
