#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "modules/storage/storage.hpp"

namespace dorvex::storage {

// Where the daily database dump goes. The dump holds the whole hotel's data, so it is never
// written into the photo bucket (whose objects may be public): it needs a bucket of its own.
struct BackupSettings {
  ObjectStoreSettings store;  // the backup bucket, no public address
  std::string key;            // BACKUP_KEY: the passphrase the uploaded file is encrypted with
  std::string refused;        // non-empty: why no backup may be uploaded
};

// The object-store settings with R2_BACKUP_BUCKET as the bucket and BACKUP_KEY as the key.
// Refused when the bucket is empty or names the photo bucket, or when there is no key: the
// database never goes to the object store in the clear.
BackupSettings BackupSettingsFrom(const std::function<std::string(const char*)>& env);

// Makes the encrypted backup file of the database (the local backup's format) and answers its
// bytes; given by the server assembly.
using EncryptedDumpFn =
    std::function<Result<std::string>(const std::string& database_url, const std::string& key)>;

// Makes an encrypted backup of the database once a day and uploads it as
// "backups/YYYY-MM-DD.dorvexbak". Failures are logged and tried again the next day.
class BackupService {
 public:
  BackupService(BackupSettings settings, std::string database_url, EncryptedDumpFn encrypted_dump,
                std::chrono::milliseconds first_delay = std::chrono::seconds(10),
                std::chrono::milliseconds every = std::chrono::hours(24));
  ~BackupService();  // Stop()
  BackupService(const BackupService&) = delete;
  BackupService& operator=(const BackupService&) = delete;

  void Start();
  // Raises the stop signal and waits for the task; a dump in progress is ended.
  void Stop();

  // One backup; answers the key written.
  Result<std::string> BackupOnce();

 private:
  BackupSettings settings_;
  std::string database_url_;  // never logged
  EncryptedDumpFn encrypted_dump_;
  std::chrono::milliseconds first_delay_, every_;
  std::shared_ptr<Client> store_;
  std::mutex mu_;  // guards nothing but the waits of the task
  std::condition_variable_any cv_;
  std::jthread thread_;
};

// The plain-SQL dump of `database_url` by pg_dump: the password reaches the tool through a
// private password file, never its command line or environment. Ends the tool after `limit`.
Result<std::string> DumpDatabase(const std::string& database_url, std::chrono::seconds limit,
                                 std::stop_token stop = {});
// gzip at the default level.
Result<std::string> Gzip(std::string_view data);

}  // namespace dorvex::storage
