#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/error.hpp"

namespace dorvex::desktop {

inline constexpr std::int64_t kLogRotateBytes = 10 * 1024 * 1024;
inline constexpr int kLogKeptFiles = 5;  // dorvex.log.1 … dorvex.log.5

// dorvex.log in `dir`, rotated before a write would take a non-empty file past 10 MiB:
// dorvex.log.5 is dropped, .4….1 move up one, dorvex.log becomes .1 and a new one is opened.
// At most six files exist. Thread-safe.
class rotatingFile {
 public:
  // Creates `dir` (0700) and opens dorvex.log for appending (created 0600).
  static Result<std::unique_ptr<rotatingFile>> Open(const std::filesystem::path& dir);
  ~rotatingFile();

  // Answers the bytes written: what the file took, or the whole length when no file is open
  // (the last reopen failed) and the bytes are dropped.
  std::size_t Write(std::string_view bytes);
  std::int64_t Size() const;

 private:
  explicit rotatingFile(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Status reopen();  // under mu_
  void rotate();    // under mu_

  mutable std::mutex mu_;  // serialises writes and rotation
  std::filesystem::path dir_;
  int fd_ = -1;
  std::int64_t size_ = 0;
};

// Passes bytes on to one stream and always reports them all written: a missing or closed
// standard error must not stop the writer that comes after it.
class quietWriter {
 public:
  explicit quietWriter(std::FILE* stream) : stream_(stream) {}
  std::size_t Write(std::string_view bytes);

 private:
  std::FILE* stream_;
};

// Points the process logger at logs/dorvex.log in `data_dir` and at standard error. On failure
// logs "log file: …" and leaves the logger on standard error alone; answers whether the file
// is in use.
bool SetUpLogging(const std::filesystem::path& data_dir);

}  // namespace dorvex::desktop
