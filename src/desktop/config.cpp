/*
 * Keeps the install's settings and secrets in one JSON file and picks the ports it listens on.
 * Loading parses the file, or creates it on first start, and writes it back only when something
 * was added. All writing goes through save, which replaces the file in one step. A port move
 * changes the caller's settings in memory and then saves them the same way.
 */
#include "desktop/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/log/logger.hpp"
#include "core/values/crypto.hpp"
#include "platform/net.hpp"

namespace dorvex::desktop {

namespace fs = std::filesystem;

namespace {

// Reads errno, so call it right after the failing system call, before any clean-up can overwrite
// it.
Status errnoFail(const std::string& what) {
  return Fail(ErrorKind::kInternal, what + ": " + std::strerror(errno));
}

// Members that are present must have the right type; absent ones keep their zero value.
template <class T>
void readMember(const nlohmann::json& obj, const char* key, T& out) {
  // An explicit null counts as absent. A wrong type throws from get, and parseConfig turns that
  // into its error result.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return;
  out = it->get<T>();
}

Result<installConfig> parseConfig(const std::string& text) {
  try {
    auto j = nlohmann::json::parse(text);
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "not an object", nullptr);
    installConfig c;
    // Clears the struct's default, so a file without a version reads as 0 and not as the current
    // one.
    c.version = 0;
    readMember(j, "version", c.version);
    readMember(j, "mode", c.mode);
    readMember(j, "jwt_secret", c.jwt_secret);
    if (auto it = j.find("db"); it != j.end() && !it->is_null()) {
      if (!it->is_object())
        throw nlohmann::json::type_error::create(302, "db is not an object", nullptr);
      readMember(*it, "user", c.db.user);
      readMember(*it, "password", c.db.password);
      readMember(*it, "port", c.db.port);
      readMember(*it, "legacy_password", c.db.legacy_password);
    }
    readMember(j, "http_port", c.http_port);
    readMember(j, "backup_key", c.backup_key);
    return c;
  } catch (const nlohmann::json::exception& e) {
    return Fail(ErrorKind::kInvalidInput, std::string("config.json is damaged: ") + e.what());
  }
}

}  // namespace

// The length is in bytes, not characters: 32 bytes give 43 characters and 64 give 86. An exception
// from the generator becomes an error result here.
Result<std::string> randomSecret(std::size_t n) {
  try {
    return Base64UrlEncode(RandomBytes(n));
  } catch (const std::exception& e) {
    return Fail(ErrorKind::kInternal, std::string("generate secret: ") + e.what());
  }
}

// Lets a generator exception through; loadOrCreateConfig catches it at both calls.
std::string newBackupKey() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
  // Rejection sampling keeps every character equally likely: 248 = 8 × 31.
  constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  std::string key;
  int drawn = 0;
  while (drawn < 30) {
    // If rejected bytes leave a block short of 30 characters, the outer loop draws another.
    for (unsigned char b : RandomBytes(32)) {
      if (b >= kLimit) continue;
      // The dash goes in before characters 6, 11, 16, 21 and 26, so the key is 35 long with none
      // at the end. A byte of 100 gives 100 % 31 = 7, the letter H.
      if (drawn > 0 && drawn % 5 == 0) key.push_back('-');
      key.push_back(kAlphabet[b % kAlphabet.size()]);
      if (++drawn == 30) break;
    }
  }
  return key;
}

std::string encodeConfig(const installConfig& c) {
  // The ordered type keeps insertion order; the plain one would sort the members by name.
  nlohmann::ordered_json j;
  j["version"] = c.version;
  if (!c.mode.empty()) j["mode"] = c.mode;
  j["jwt_secret"] = c.jwt_secret;
  nlohmann::ordered_json db;
  db["user"] = c.db.user;
  db["password"] = c.db.password;
  db["port"] = c.db.port;
  // Written only when true, since an absent member reads back as false.
  if (c.db.legacy_password) db["legacy_password"] = true;
  j["db"] = std::move(db);
  j["http_port"] = c.http_port;
  j["backup_key"] = c.backup_key;
  return j.dump(2) + "\n";
}

Status save(const installConfig& config, const fs::path& data_dir) {
  const std::string bytes = encodeConfig(config);
  // Created in the same directory because rename can only replace a file within one file system.
  std::string tmpl = (data_dir / ".config-XXXXXX.json").string();
  // The 5 is the length of the ".json" suffix. The call fills in the X characters in place, so the
  // path is copied only afterwards.
  int fd = ::mkostemps(tmpl.data(), 5, O_CLOEXEC);
  if (fd < 0) return Fail(errnoFail("create temporary file").error().Wrap("save config.json"));
  const fs::path tmp = tmpl;
  auto failed = [&](const std::string& what) {
    // The error is built first, because close and unlink may change errno.
    Error e = errnoFail(what).error().Wrap("save config.json");
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(e);
  };
  if (::fchmod(fd, 0600) != 0) return failed("chmod");
  std::size_t done = 0;
  // A write may take only part of the data: if 150 of 400 bytes go out, the next call starts at
  // byte 150.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed("write");
    done += static_cast<std::size_t>(n);
  }
  // The contents must reach the disk before the rename, or a power cut could leave the new name on
  // an incomplete file.
  if (::fsync(fd) != 0) return failed("sync");
  if (::close(fd) != 0) {
    // Does not use failed, which would close the descriptor a second time.
    Error e = errnoFail("close").error().Wrap("save config.json");
    ::unlink(tmp.c_str());
    return Fail(e);
  }
  if (::rename(tmp.c_str(), (data_dir / "config.json").c_str()) != 0) {
    Error e = errnoFail("rename").error().Wrap("save config.json");
    ::unlink(tmp.c_str());
    return Fail(e);
  }
  // The rename itself must survive a power cut too.
  if (int dfd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

Result<installConfig> loadOrCreateConfig(const fs::path& data_dir) {
  const fs::path path = data_dir / "config.json";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    bool exists = fs::exists(path, ec);
    // New secrets are made only when the file is known to be absent. One that exists but cannot be
    // opened, or cannot be checked, is reported instead.
    if (!exists && !ec) {
      installConfig c;
      auto jwt = randomSecret(64);
      if (!jwt) return std::unexpected(jwt.error());
      auto pw = randomSecret(32);
      if (!pw) return std::unexpected(pw.error());
      c.jwt_secret = *jwt;
      c.db.password = *pw;
      try {
        c.backup_key = newBackupKey();
      } catch (const std::exception& e) {
        return Fail(ErrorKind::kInternal, std::string("generate secret: ") + e.what());
      }
      c.db.user = std::string(kDefaultDBUser);
      c.db.port = kDefaultDBPort;
      c.http_port = kDefaultHTTPPort;
      // PostgreSQL keeps PG_VERSION at the top of a cluster directory, so its presence shows that
      // a database was there before this configuration.
      c.db.legacy_password = fs::exists(data_dir / "db" / "PG_VERSION", ec);
      // The secrets are handed out only once they are stored; otherwise the next start would
      // generate different ones.
      if (auto st = save(c, data_dir); !st) return std::unexpected(st.error());
      return c;
    }
    std::string cause = ec ? ec.message() : std::strerror(errno);
    return Fail(ErrorKind::kInternal, "read config.json: " + cause);
  }
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Fail(ErrorKind::kInternal, "read config.json: read error");
  auto c = parseConfig(ss.str());
  if (!c) return c;
  // These two are not regenerated when missing; only the backup key below is filled in.
  if (c->jwt_secret.empty() || c->db.password.empty()) {
    return Fail(ErrorKind::kInvalidInput, "config.json is missing its secrets");
  }
  if (c->backup_key.empty()) {
    try {
      c->backup_key = newBackupKey();
    } catch (const std::exception& e) {
      return Fail(ErrorKind::kInternal, std::string("generate secret: ") + e.what());
    }
    if (auto st = save(*c, data_dir); !st) return std::unexpected(st.error());
  }
  return c;
}

// Uses the parser alone, so it neither creates the file nor asks for the secrets to be present.
std::string savedMode(const fs::path& data_dir) {
  std::ifstream in(data_dir / "config.json", std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  auto c = parseConfig(ss.str());
  return c ? c->mode : std::string();
}

Result<int> freePort(int start) {
  const int last = start + 20;
  // Tries up to 21 ports: 8787 leads to 8807 at most, and 65530 stops after six.
  for (int p = start; p <= last && p <= 65535; ++p) {
    if (p > 0 && platform::CanListenOnLoopback(static_cast<uint16_t>(p))) return p;
  }
  return Fail(ErrorKind::kUnavailable, "ports " + std::to_string(start) + "\u2013" +
                                           std::to_string(last) + " are all in use");
}

Status movePortIfBusy(installConfig& config, const fs::path& data_dir, PortKind which) {
  // A reference into config, so the assignment below changes both what save writes and what the
  // caller sees.
  int& port = which == PortKind::kDatabase ? config.db.port : config.http_port;
  const char* label = which == PortKind::kDatabase ? "database" : "web";
  auto free = freePort(port);
  if (!free) return std::unexpected(free.error());
  // The configured port is itself free, so nothing is logged or written.
  if (*free == port) return Ok();
  log::Line("🔌 Port " + std::to_string(port) + " (" + label +
            ") is in use by another program; using " + std::to_string(*free));
  port = *free;
  return save(config, data_dir);
}

}  // namespace dorvex::desktop
