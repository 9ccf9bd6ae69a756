#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "desktop/startup_error.hpp"
#include "platform/data_lock.hpp"

namespace dorvex::desktop {

inline constexpr std::string_view kVersion = "0.1.0";

// The command line: flags are matched anywhere, exactly; other arguments are ignored.
struct Flags {
  bool discover = false;
  bool client = false;
  bool wait_lock = false;
  bool backup = false;
  bool restore = false;
  std::optional<std::string> restore_file;  // the argument after --restore
  bool reset_admin = false;
  std::optional<std::string> reset_email;  // the argument after --reset-admin
  bool seed = false;
  bool headless = false;
};
Flags parseFlags(const std::vector<std::string>& args);

// DORVEX_DATA_DIR when set and non-empty, else the per-user data folder; created (0700) with
// its parents. When this process is the administrator the folder is also made passable
// (0710) for the database server's unprivileged account, which owns db/ and pg-runtime/.
Result<std::filesystem::path> dataDir();

// "com.dorvex.hotel.<kind>." + 12 hex digits of SHA-256 over the data directory's path.
std::string instanceID(const std::filesystem::path& data_dir, std::string_view kind);

// The single-instance lock on dorvex.lock. Held elsewhere: kConflict with the text
// "Dorvex Hotel is already running with this data folder". lockDataDirWaiting retries every
// 500 ms until `wait` has passed (or an interrupt arrives).
Result<platform::FileLock> lockDataDir(const std::filesystem::path& data_dir);
Result<platform::FileLock> lockDataDirWaiting(const std::filesystem::path& data_dir,
                                              std::chrono::milliseconds wait);

// The main-computer sequence: data directory, lock, configuration, database server,
// application server, then serving until a signal, a quit request or the server's end.
std::expected<void, RunError> run(const Flags& flags);

// The process entry: logging, run, the exit status.
int Main(int argc, char** argv);

}  // namespace dorvex::desktop
