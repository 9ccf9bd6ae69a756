/*
 * Restores a backup from the command line, cheapest checks first: the database URL, then other
 * sessions on the database, then the PostgreSQL tools, and only then the key. Each failed check
 * returns before RestoreBackup is called, so the database and the uploads are still untouched at
 * that point.
 */
#include "app/wire_localbackup.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "app/dotenv.hpp"
#include "core/db/database.hpp"
#include "core/log/logger.hpp"
#include "modules/localbackup/service.hpp"
#include "platform/console.hpp"

namespace dorvex::app {

Result<std::string> ReadBackupKey() {
  // The readers take a stop flag; this one stays false, so nothing here interrupts the wait for
  // input.
  std::atomic<bool> never{false};
  Result<std::string> line;
  if (!platform::StdinIsConsole()) {
    line = platform::ReadPlainLine(never);
  } else {
    std::fputs("Backup key: ", stdout);
    std::fflush(stdout);
    line = platform::ReadSecretLine(never);
    // With echo off the user's Enter does not show, so the line is ended here.
    std::fputs("\n", stdout);
    std::fflush(stdout);
  }
  if (!line && line.error().Is(ErrorKind::kNotFound)) {
    return Fail(ErrorKind::kInvalidInput, "no backup key on standard input");
  }
  return line;
}

Status RestoreServer(const std::string& file) {
  (void)LoadDotEnv(".env");
  // Read after the .env load, whose result is ignored because the file is optional.
  const char* url = std::getenv("DATABASE_URL");
  if (!url || !*url) {
    return Fail(ErrorKind::kInvalidInput, "Error loading DB config: missing DATABASE_URL env");
  }
  const char* uploads = std::getenv("UPLOADS_DIR");
  {
    // The inner block drops this connection before the restore starts; the query leaves out its
    // own session through pg_backend_pid().
    auto d = db::Connect(url);
    if (!d) return Fail(d.error());
    auto others = (*d)->QueryRow(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
        "pid <> pg_backend_pid()");
    if (!others) return Fail(others.error().Wrap("restore"));
    if (int64_t n = others->Int64(0); n > 0) {
      return Fail(ErrorKind::kConflict,
                  "the database is in use (" + std::to_string(n) +
                      " other connection(s)): stop every dorvex-server using it before "
                      "restoring a backup");
    }
  }
  localbackup::Config c;
  auto conn = localbackup::ConnFromUrl(url);
  if (!conn) return Fail(conn.error());
  c.Conn = *conn;
  c.Uploads = (uploads && *uploads) ? uploads : "uploads";
  auto tools = localbackup::FindPGTools({});
  if (!tools) return Fail(tools.error());
  c.PGTools = *tools;
  auto key = ReadBackupKey();
  if (!key) return Fail(key.error());
  auto m = localbackup::RestoreBackup(c, file, *key);
  if (!m) return Fail(m.error());
  std::printf("✅ Restored the backup made %s\n", FormatRfc3339(m->created_at).c_str());
  return Ok();
}

}  // namespace dorvex::app
