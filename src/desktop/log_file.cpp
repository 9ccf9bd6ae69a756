/*
 * Copies log lines to a size-limited file and to standard error. Setup opens the file first and
 * replaces the logger's sink only when that works. Each write takes the lock, rotates if the line
 * would not fit, then appends; the size is counted in memory, so a write needs no stat call.
 */
#include "desktop/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log/logger.hpp"

namespace dorvex::desktop {

namespace fs = std::filesystem;

Result<std::unique_ptr<rotatingFile>> rotatingFile::Open(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(ErrorKind::kInternal, "mkdir " + dir.string() + ": " + ec.message());
  ::chmod(dir.c_str(), 0700);
  std::unique_ptr<rotatingFile> f(new rotatingFile(dir));
  if (auto st = f->reopen(); !st) return std::unexpected(st.error());
  return f;
}

rotatingFile::~rotatingFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status rotatingFile::reopen() {
  const fs::path path = dir_ / "dorvex.log";
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return Fail(ErrorKind::kInternal, "open " + path.string() + ": " + std::strerror(errno));
  }
  // The file may hold lines from an earlier run, and these count towards the limit.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(ErrorKind::kInternal, "stat " + path.string() + ": " + std::strerror(err));
  }
  // The fields change only on success, so after a failed reopen in rotate fd_ stays -1 and Write
  // drops its bytes.
  fd_ = fd;
  size_ = st.st_size;
  return Ok();
}

void rotatingFile::rotate() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  auto name = [&](int n) {
    return dir_ / ("dorvex.log" + (n == 0 ? std::string() : "." + std::to_string(n)));
  };
  // Failures are ignored: a file that cannot move is overwritten or kept, never fatal.
  ::unlink(name(kLogKeptFiles).c_str());
  // Goes from the highest number down, .4 to .5 first, as the other order would overwrite files
  // not yet moved.
  for (int n = kLogKeptFiles - 1; n >= 1; --n) ::rename(name(n).c_str(), name(n + 1).c_str());
  ::rename(name(0).c_str(), name(1).c_str());
  (void)reopen();
}

std::size_t rotatingFile::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  const auto len = static_cast<std::int64_t>(bytes.size());
  // With 10,485,700 bytes in the file, a line of 100 would pass the limit of 10,485,760 and
  // rotates first; an empty file takes even an over-long line whole.
  if (size_ > 0 && size_ + len > kLogRotateBytes) rotate();
  if (fd_ < 0) return bytes.size();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  size_ += static_cast<std::int64_t>(done);
  return done;
}

std::int64_t rotatingFile::Size() const {
  std::lock_guard lock(mu_);
  return size_;
}

std::size_t quietWriter::Write(std::string_view bytes) {
  if (stream_ != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream_);
    std::fflush(stream_);
  }
  return bytes.size();
}

bool SetUpLogging(const fs::path& data_dir) {
  auto file = rotatingFile::Open(data_dir / "logs");
  if (!file) {
    log::Line("log file: " + file.error().message);
    return false;
  }
  std::shared_ptr<rotatingFile> shared(std::move(*file));
  auto err = std::make_shared<quietWriter>(stderr);
  // The lambda shares ownership of both writers, so they live as long as the sink.
  log::SetSink([shared, err](std::string_view line) {
    shared->Write(line);
    err->Write(line);
  });
  return true;
}

}  // namespace dorvex::desktop
