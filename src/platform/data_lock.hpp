#pragma once

#include <filesystem>
#include <memory>

#include "core/error.hpp"

namespace dorvex::platform {

// An exclusive, non-blocking lock on a file that stays present. The lock belongs to this
// process only: its descriptor is never inherited by a child, so a database server or tool we
// start cannot keep the data directory locked after we exit.
class FileLock {
 public:
  // Opens (creating, mode 0600) and locks `path`. A lock held by another process fails with
  // kConflict "held by another process"; other failures are kInternal "open: …" / "lock: …".
  static Result<FileLock> TryLock(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();  // releases

  void Release();  // unlocks and closes; the file itself is never deleted

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace dorvex::platform
