/*
 * Assembles the backup service's settings from the install's configuration and data directory.
 * Nothing here fails as a whole: missing client tools are recorded in the result. The database is
 * not contacted while the settings are built, only when the hotel name is first asked for.
 */
#include "desktop/backups.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "core/db/database.hpp"
#include "core/log/logger.hpp"
#include "desktop/config.hpp"
#include "desktop/host.hpp"
#include "modules/localbackup/pgtools.hpp"
#include "platform/paths.hpp"

namespace dorvex::desktop {

namespace fs = std::filesystem;

namespace {

// Reads business_name over one connection made on first use; a failed connection is logged
// once and every later call answers an empty name.
class HotelNameReader {
 public:
  explicit HotelNameReader(std::string url) : url_(std::move(url)) {}
  std::string operator()() {
    std::lock_guard lock(mu_);
    if (!tried_) {
      // Set before connecting, so a failure is not retried and is logged once.
      tried_ = true;
      db::PoolOptions o;
      // The lock is held through the query, so calls take turns and one connection is enough.
      o.max_open = 1;
      auto d = db::Connect(url_, o);
      if (!d) {
        log::Line("backup: hotel name: " + d.error().message);
      } else {
        db_ = *d;
      }
    }
    if (!db_) return {};
    auto row = db_->QueryRow("SELECT business_name FROM business_settings ORDER BY id LIMIT 1");
    // A failed query also gives an empty name, but the next call queries again.
    if (!row) return {};
    return row->OptText(0).value_or("");
  }

 private:
  std::mutex mu_;
  std::string url_;  // never logged
  bool tried_ = false;
  std::shared_ptr<db::Database> db_;
};

}  // namespace

localbackup::Config backupConfig(const fs::path& data_dir, const installConfig& c,
                                 const std::string& install_id, int db_port,
                                 const std::string& database_url) {
  localbackup::Config b;
  b.Folder = data_dir / "backups";
  b.Uploads = data_dir / "uploads";
  auto tools = localbackup::FindPGTools(platform::ExecutablePath().parent_path());
  if (tools) {
    b.PGTools = *tools;
  } else {
    b.PGToolsError = tools.error();
    log::Line("⚠️  Backups unavailable: " + tools.error().message);
  }
  b.Conn = {"127.0.0.1", db_port, c.db.user, c.db.password, "dorvex"};
  b.Key = c.backup_key;
  b.InstallID = install_id;
  b.AppVersion = std::string(kVersion);
  b.Hour = 3;
  // The reader holds a mutex and cannot be copied; sharing it lets copies of the callback use one
  // connection.
  auto reader = std::make_shared<HotelNameReader>(database_url);
  b.HotelName = [reader] { return (*reader)(); };
  return b;
}

}  // namespace dorvex::desktop
