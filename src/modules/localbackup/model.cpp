/*
 * Holds the conversions the backup code shares: the manifest to and from JSON, status and file
 * info to JSON with matching API schemas, a database URL to connection parts, and the rules for
 * keys and file names. The functions share no mutable state and can be called in any order. Each
 * JSON writer for the API has a schema beside it that lists the same fields, so a field added to
 * one has to be added to the other.
 */
#include "modules/localbackup/model.hpp"

#include <libpq-fe.h>

#include <date/date.h>
#include <date/tz.h>

#include "core/values/crypto.hpp"

namespace dorvex::localbackup {

using nlohmann::json;
using nlohmann::ordered_json;

// ordered_json keeps the keys in the order they are assigned here, where plain json would sort
// them. The text fields must be valid UTF-8, because dump throws on other bytes.
std::string EncodeManifest(const Manifest& m) {
  ordered_json j;
  j["format"] = m.format;
  j["app_version"] = m.app_version;
  j["pg_major"] = m.pg_major;
  j["install_id"] = m.install_id;
  j["hotel_name"] = m.hotel_name;
  j["kind"] = m.kind;
  j["created_at"] = FormatRfc3339(m.created_at);
  j["db_sha256"] = m.db_sha256;
  j["db_bytes"] = m.db_bytes;
  j["uploads"] = m.uploads;
  return j.dump(2);
}

Result<Manifest> DecodeManifest(std::string_view text) {
  // With exceptions turned off, bad JSON comes back as a discarded value. An array or a bare
  // number parses but is refused as well, since the reads below need an object.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail(ErrorKind::kInvalidInput, "invalid JSON");
  Manifest m;
  try {
    // A missing key takes the default given here, so a label without "format" decodes as 0 and not
    // as the struct's 1. A key with the wrong type throws and ends in the catch below. Unknown
    // keys are ignored.
    m.format = j.value("format", 0);
    m.app_version = j.value("app_version", "");
    m.pg_major = j.value("pg_major", 0);
    m.install_id = j.value("install_id", "");
    m.hotel_name = j.value("hotel_name", "");
    m.kind = j.value("kind", "");
    auto t = ParseRfc3339(j.value("created_at", ""));
    if (!t) return Fail(ErrorKind::kInvalidInput, "created_at: " + t.error().message);
    m.created_at = *t;
    m.db_sha256 = j.value("db_sha256", "");
    // The typed zero makes value() return 64 bits; a plain 0 would read the number as int and lose
    // sizes beyond 2 GiB.
    m.db_bytes = j.value("db_bytes", int64_t{0});
    m.uploads = j.value("uploads", int64_t{0});
  } catch (const json::exception& e) {
    return Fail(ErrorKind::kInvalidInput, e.what());
  }
  return m;
}

json ToJson(const Info& i) {
  return {{"name", i.name},
          {"kind", i.kind},
          {"created_at", FormatRfc3339(i.created_at)},
          {"hotel_name", i.hotel_name},
          {"size", i.size}};
}

openapi::Schema InfoSchema() {
  return openapi::Ref("BackupInfo", openapi::Object({{"name", openapi::String()},
                                                     {"kind", openapi::String()},
                                                     {"created_at", openapi::DateTime()},
                                                     {"hotel_name", openapi::String()},
                                                     {"size", openapi::Integer()}}));
}

json ToJson(const BackupStatus& s) {
  // A time that was never set becomes JSON null, which is why the schema marks these two fields as
  // nullable.
  auto opt = [](const std::optional<Instant>& t) -> json {
    return t ? json(FormatRfc3339(*t)) : json(nullptr);
  };
  return {{"last_success_at", opt(s.last_success_at)},
          {"last_attempt_at", opt(s.last_attempt_at)},
          {"last_error", s.last_error},
          {"running", s.running},
          {"phase", s.phase},
          {"next_scheduled", FormatRfc3339(s.next_scheduled)},
          {"disk_free_bytes", s.disk_free_bytes},
          {"disk_low", s.disk_low},
          {"overdue", s.overdue},
          {"available", s.available},
          {"folder", s.folder}};
}

openapi::Schema StatusSchema() {
  return openapi::Ref(
      "BackupStatus",
      openapi::Object({{"last_success_at", openapi::Nullable(openapi::DateTime())},
                       {"last_attempt_at", openapi::Nullable(openapi::DateTime())},
                       {"last_error", openapi::String()},
                       {"running", openapi::Boolean()},
                       {"phase", openapi::String()},
                       {"next_scheduled", openapi::DateTime()},
                       {"disk_free_bytes", openapi::Integer()},
                       {"disk_low", openapi::Boolean()},
                       {"overdue", openapi::Boolean()},
                       {"available", openapi::Boolean()},
                       {"folder", openapi::String()}}));
}

// libpq does the parsing, so both URL and key=value forms work. The option array and the error
// text belong to libpq and are released with its own functions; the values are copied into `c`
// before that.
Result<Conn> ConnFromUrl(const std::string& url) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(url.c_str(), &err);
  if (!opts) {
    if (err) PQfreemem(err);
    return Fail(ErrorKind::kInvalidInput, "invalid database URL");
  }
  Conn c;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    // The array lists every option libpq knows, and those not given have a null value; skipping
    // them keeps the defaults of Conn, such as port 5432.
    if (!o->val) continue;
    std::string_view k = o->keyword;
    // hostaddr counts only while no host is known, and a host that comes later replaces it.
    if (k == "host" || (k == "hostaddr" && c.host.empty())) c.host = o->val;
    if (k == "port" && *o->val) c.port = std::atoi(o->val);
    if (k == "user") c.user = o->val;
    if (k == "password") c.password = o->val;
    if (k == "dbname") c.database = o->val;
  }
  PQconninfoFree(opts);
  // Without a host the tools are sent to the loopback address over TCP, not to libpq's default
  // Unix socket.
  if (c.host.empty()) c.host = "127.0.0.1";
  return c;
}

std::string GenerateKey() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
  std::string out;
  int drawn = 0;
  // A batch of 32 bytes is enough if at most two are rejected; otherwise another batch is drawn.
  while (drawn < 30) {
    // Rejection sampling keeps every character equally likely: 248 = 8 · 31.
    std::string b = RandomBytes(32);
    for (unsigned char c : b) {
      // Byte 247 gives index 30, the last character. Byte 250 would give index 2 again and favour
      // the start of the alphabet, so it is dropped.
      if (c >= 248 || drawn == 30) continue;
      // The dash goes in before the 6th, 11th and later group starts, so none trails and the
      // result has 35 characters.
      if (drawn > 0 && drawn % 5 == 0) out += '-';
      out += kAlphabet[c % 31];
      ++drawn;
    }
  }
  return out;
}

// "abcde-fghjk" and "ABCDE FGHJK" both become "ABCDEFGHJK". Other characters pass through
// unchecked, and normalising twice changes nothing.
std::string NormaliseKey(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out += c;
  }
  return out;
}

// A run of other bytes becomes one dash, written only when a letter or digit follows: "Hôtel  Élan
// 2" gives "h-tel-lan-2", as non-ASCII letters count as separators.
std::string Slug(std::string_view name) {
  std::string out;
  bool dash = false;
  for (char c : name) {
    if (out.size() >= 40) break;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (dash && !out.empty()) out += '-';
      // The dash may have taken the 40th place; stopping here keeps the limit, and the trim below
      // removes that dash.
      if (out.size() >= 40) break;
      out += c;
      dash = false;
    } else {
      dash = true;
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  while (!out.empty() && out.front() == '-') out.erase(0, 1);
  return out.empty() ? "hotel" : out;
}

std::string FileName(std::string_view hotel_name, Instant created_at, std::string_view kind,
                     std::string_view zone) {
  std::string stamp;
  try {
    auto z = date::locate_zone(std::string(zone));
    // Cut to whole seconds, because %S would otherwise print fractions into the file name.
    auto local = date::make_zoned(z, std::chrono::floor<std::chrono::seconds>(created_at));
    stamp = date::format("%Y%m%d-%H%M%S", local.get_local_time());
  } catch (const std::exception&) {
    // An unknown zone must not stop a backup, so the stamp falls back to UTC.
    stamp = date::format("%Y%m%d-%H%M%S", std::chrono::floor<std::chrono::seconds>(created_at));
  }
  std::string name = "dorvex-backup-" + Slug(hotel_name) + "-" + stamp;
  // A scheduled backup has no suffix; a manual one ends in "-manual" before the extension.
  if (kind != kKindScheduled) name += "-" + std::string(kind);
  return name + std::string(kExtension);
}

}  // namespace dorvex::localbackup
