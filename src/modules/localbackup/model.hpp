#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/openapi/doc.hpp"
#include "core/values/clock.hpp"
#include "core/values/date.hpp"

namespace dorvex::localbackup {

inline constexpr std::string_view kErrBusy = "a backup is already running";
inline constexpr std::string_view kErrNoSpace = "not enough free disk space for a backup";
inline constexpr std::string_view kErrDamaged = "the backup file is damaged or incomplete";
inline constexpr std::string_view kErrWrongKey = "the backup key doesn't open this backup";
inline constexpr std::string_view kErrNewer = "this backup was made by a newer version of Dorvex";
inline constexpr std::string_view kExtension = ".dorvexbak";
inline constexpr std::string_view kKindScheduled = "scheduled";
inline constexpr std::string_view kKindManual = "manual";

// Kinds the service's errors carry, so callers never read the message.
inline constexpr ErrorKind kBusyKind = ErrorKind::kConflict;
inline constexpr ErrorKind kNoSpaceKind = ErrorKind::kUnavailable;
inline constexpr ErrorKind kNewerKind = ErrorKind::kForbidden;

// The label of a backup: readable without the key in the ZIP, and again inside the encrypted
// tar, where it cannot be changed unseen.
struct Manifest {
  int format = 1;
  std::string app_version;
  int pg_major = 17;
  std::string install_id;
  std::string hotel_name;
  std::string kind;
  Instant created_at{};
  std::string db_sha256;
  int64_t db_bytes = 0;
  int64_t uploads = 0;
};
// JSON with the keys in the manifest's own order, indented by two spaces.
std::string EncodeManifest(const Manifest& m);
Result<Manifest> DecodeManifest(std::string_view json);

struct Info {
  std::string name;
  std::string kind;
  Instant created_at{};
  std::string hotel_name;
  int64_t size = 0;
};
nlohmann::json ToJson(const Info& i);
openapi::Schema InfoSchema();

struct BackupStatus {
  std::optional<Instant> last_success_at;
  std::optional<Instant> last_attempt_at;
  std::string last_error;
  bool running = false;
  std::string phase;  // what a running backup is doing: "dump", "write", "check"; else empty
  Instant next_scheduled{};
  int64_t disk_free_bytes = 0;
  bool disk_low = false;
  bool overdue = false;
  bool available = false;
  std::string folder;
};
nlohmann::json ToJson(const BackupStatus& s);
openapi::Schema StatusSchema();

// How pg_dump and pg_restore reach the database.
struct Conn {
  std::string host;
  int port = 5432;
  std::string user;
  std::string password;  // never logged, never in an argument list
  std::string database;
};
// The parts of a postgres:// URL or key=value connection text.
Result<Conn> ConnFromUrl(const std::string& url);

struct Config {
  std::filesystem::path Folder;   // the backups folder
  std::filesystem::path Uploads;  // the uploads folder
  std::filesystem::path PGTools;  // holds bin/pg_dump and bin/pg_restore
  std::optional<Error> PGToolsError;  // set: the tools were not found, backups are unavailable
  localbackup::Conn Conn;
  std::string Key;  // the install's backup key
  std::string InstallID;
  std::string AppVersion = "0.1.0";
  std::function<std::string()> HotelName;
  int Hour = 3;
  std::string TimeZone;  // IANA name; empty: the machine's zone
  std::shared_ptr<const dorvex::Clock> Clock;  // null: the system clock
  // Free bytes of the folder's file system; null: statvfs. Tests give their own.
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> FreeSpace;
  int WorkFactor = 15;
};

// The install's backup key: 30 characters of "ABCDEFGHJKMNPQRSTUVWXYZ23456789" in six groups of
// five joined by "-".
std::string GenerateKey();
// The key as the age passphrase: blanks and "-" removed, ASCII letters upper-cased.
std::string NormaliseKey(std::string_view key);

// "hotel" when nothing is left of the name.
std::string Slug(std::string_view hotel_name);
// "dorvex-backup-<slug>-<YYYYMMDD-HHMMSS>[-<kind>].dorvexbak", the time in `zone`.
std::string FileName(std::string_view hotel_name, Instant created_at, std::string_view kind,
                     std::string_view zone);

}  // namespace dorvex::localbackup
