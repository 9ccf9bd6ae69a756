#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "modules/localbackup/model.hpp"
#include "modules/localbackup/pgtools.hpp"

namespace dorvex::localbackup {

inline constexpr uint64_t kMinFreeBytes = 524'288'000;   // 500 MiB: refused below
inline constexpr uint64_t kLowFreeBytes = 2'147'483'648;  // 2 GiB: warned below

// Which files retention deletes from `list` (each with its created_at): manual ones never;
// scheduled ones unless they are the newest of one of the 7 latest days, 4 latest ISO weeks or
// 12 latest months (in `zone`); any other kind all but the 3 newest; files without a kind never.
std::vector<std::string> SelectPrune(const std::vector<Info>& list, std::string_view zone);

// The last 03:00 (the configured hour) in `zone` at or before `now`.
Instant LastSlot(Instant now, int hour, std::string_view zone);

// A backup that one run of Backup has started on its worker; Wait answers it.
class Pending {
 public:
  // Waits at most `limit`; no value yet: still running.
  std::optional<Result<Info>> Wait(std::chrono::milliseconds limit);

 private:
  friend class Service;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Result<Info>> result_;
};

// Local encrypted backups: the folder, the schedule, retention and restore. One backup runs at
// a time (`running_`, taken without waiting); `status_mu_` guards the persisted status, which
// Status reads without waiting for a running backup.
class Service {
 public:
  static Result<std::shared_ptr<Service>> New(Config config);
  ~Service();

  // The schedule: 60 s after start, then every 10 minutes, a scheduled backup when one is due.
  void Run(std::stop_token stop);
  // One backup on the calling thread.
  Result<Info> Backup(std::string_view kind);
  // One backup on a worker of its own; busy at once when one is running.
  Result<std::shared_ptr<Pending>> Start(std::string_view kind);
  Result<std::vector<Info>> List() const;
  dorvex::Status Delete(std::string_view name);
  BackupStatus Status() const;
  bool Due(Instant now) const;
  // The configured key, for the route that shows it.
  const std::string& Key() const { return config_.Key; }
  const Config& config() const { return config_; }

 private:
  explicit Service(Config config);
  Result<Info> backup(std::string_view kind);
  Result<Info> runTaken(std::string_view kind);  // running_ is held; releases it
  void prune();
  void record(const std::optional<Error>& err);
  void saveStatus();
  Instant now() const { return config_.Clock->Now(); }
  std::optional<uint64_t> freeSpace() const;

  Config config_;
  std::atomic<bool> running_{false};
  mutable std::mutex phase_mu_;  // guards phase_
  std::string phase_;
  mutable std::mutex status_mu_;  // guards the persisted status below
  std::optional<Instant> last_attempt_at_;
  std::string last_error_;
  std::mutex workers_mu_;  // guards worker_
  std::jthread worker_;
};

// Restores `file` into the database and uploads folder of `config`: checks the whole file
// first (into a staging folder beside the uploads), then replaces the database in one
// transaction and swaps the uploads folder. A file that fails a check changes nothing.
Result<Manifest> RestoreBackup(const Config& config, const std::filesystem::path& file,
                               std::string_view key);

}  // namespace dorvex::localbackup

namespace dorvex::localbackup {

// One backup of the database at `database_url` in this format (no uploads), made in a
// temporary folder and checked like every backup; answers the file's bytes. For the cloud
// database backup, so the object store never holds the hotel's data in the clear.
Result<std::string> EncryptedDump(const std::string& database_url, const std::string& key);

}  // namespace dorvex::localbackup
