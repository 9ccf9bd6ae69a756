/*
 * Dumps a PostgreSQL database, compresses bytes, and runs the scheduled upload of encrypted
 * backups. DumpDatabase finds pg_dump, splits the password off the connection string, starts the
 * tool and collects its two output streams in memory. BackupSettingsFrom decides whether uploads
 * may happen at all, and its refusal text travels with the settings to BackupOnce. BackupService
 * takes its encrypted bytes from the function it was given rather than calling DumpDatabase or
 * Gzip itself, and its thread repeats BackupOnce until Stop.
 */
#include "modules/storage/backup.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "core/log/logger.hpp"

extern char** environ;

namespace dorvex::storage {

namespace fs = std::filesystem;

namespace {

// The casts matter: isspace is undefined for a negative char, which a UTF-8 byte can be. An
// all-space string comes out empty.
std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t a = 0;
  while (a < s.size() && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  return s.substr(a);
}

// pg_dump from DORVEX_PGTOOLS, else the search path.
Result<std::string> findPgDump() {
  std::vector<std::string> dirs;
  if (const char* tools = std::getenv("DORVEX_PGTOOLS"); tools && *tools) dirs.push_back(tools);
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // For "/a::/b" the steps are "/a", an empty entry that is skipped, and "/b"; `a` then becomes 7,
  // past the size of 6, and the loop ends.
  for (size_t a = 0; a <= path.size();) {
    size_t b = path.find(':', a);
    if (b == std::string::npos) b = path.size();
    if (b > a) dirs.push_back(path.substr(a, b - a));
    a = b + 1;
  }
  for (const auto& d : dirs) {
    fs::path p = fs::path(d) / "pg_dump";
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return Fail(ErrorKind::kUnavailable,
              "pg_dump not found in PATH — install postgresql-client: exec: \"pg_dump\": "
              "executable file not found in $PATH");
}

// A password-file line matching any server: "*:*:*:*:password" with ":" and "\" escaped.
std::string passfileLine(std::string_view password) {
  // Unescaped, a colon would end the field early; the password a:b gives the line *:*:*:*:a\:b.
  std::string out = "*:*:*:*:";
  for (char ch : password) {
    if (ch == ':' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\n";
}

struct Conninfo {
  std::string without_password;  // key=value form
  std::string password;
};

// libpq does the parsing, so both URL and key=value forms work. For user u, password p and
// database d the result is the password "p" and the pairs user='u' dbname='d', in libpq's order.
Result<Conninfo> splitPassword(const std::string& url) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(url.c_str(), &err);
  if (!opts) {
    std::string why = err ? err : "invalid database URL";
    if (err) PQfreemem(err);
    return Fail(ErrorKind::kInvalidInput, trim(why));
  }
  Conninfo out;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (!o->val || !*o->val) continue;
    std::string key = o->keyword;
    if (key == "password") {
      out.password = o->val;
      continue;
    }
    std::string v;
    for (char ch : std::string(o->val)) {
      // A conninfo value stands in single quotes, so a quote or backslash inside it needs a
      // backslash: o'x is written 'o\'x'.
      if (ch == '\'' || ch == '\\') v += '\\';
      v += ch;
    }
    out.without_password += key + "='" + v + "' ";
  }
  PQconninfoFree(opts);
  return out;
}

}  // namespace

Result<std::string> DumpDatabase(const std::string& database_url, std::chrono::seconds limit,
                                 std::stop_token stop) {
  auto tool = findPgDump();
  if (!tool) return Fail(tool.error());
  auto conn = splitPassword(database_url);
  if (!conn) return Fail(conn.error());

  // The password goes into a file only this user can read, removed when the dump ends.
  std::string passfile;
  if (!conn->password.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "dorvex-pgpass-XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return Fail(ErrorKind::kInternal, std::string("password file: ") + std::strerror(errno));
    ::fchmod(fd, 0600);
    std::string line = passfileLine(conn->password);
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    passfile = tmpl;
    if (!ok) {
      ::unlink(passfile.c_str());
      return Fail(ErrorKind::kInternal, "password file: write failed");
    }
  }
  // Removes the password file on every return below, early failures included. Where the tool was
  // started, that is after waitpid, so the file outlives pg_dump.
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } cleanup{passfile};

  // The tool's environment: ours without any libpq secret, plus the password file.
  std::vector<std::string> env_store;
  // libpq prefers PGPASSWORD to a password file, and a second PGPASSFILE entry would leave it open
  // which one counts.
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    if (kv.starts_with("PGPASSWORD=") || kv.starts_with("PGPASSFILE=") ||
        kv.starts_with("DATABASE_URL=") || kv.starts_with("JWT_SECRET=") ||
        kv.starts_with("R2_SECRET_ACCESS_KEY=")) {
      continue;
    }
    env_store.emplace_back(kv);
  }
  if (!passfile.empty()) env_store.push_back("PGPASSFILE=" + passfile);
  // The pointers lead into env_store, so it must be complete by now: a later push_back could move
  // the strings. args_store and argv follow the same rule.
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string dbname = "--dbname=" + trim(conn->without_password);
  // "--no-password" makes pg_dump fail rather than wait at a password prompt.
  std::vector<std::string> args_store = {*tool, "--no-password", dbname};
  std::vector<char*> argv;
  for (auto& s : args_store) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the tool; the dup2 copies on 1 and 2 lack
  // the flag and stay open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Fail(ErrorKind::kInternal, "pipe failed");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return Fail(ErrorKind::kInternal, "pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, tool->c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent's write ends are closed next: while one is open here, read would never report end
  // of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return Fail(ErrorKind::kInternal, std::string("pg_dump failed: ") + std::strerror(rc));
  }

  std::string out, err;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  // Both pipes are drained together; if stderr were left until later, a tool filling it would
  // block and never finish its output.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (std::chrono::steady_clock::now() > deadline || stop.stop_requested()) {
      timed_out = true;
      ::kill(pid, SIGTERM);
      break;
    }
    // The 500 ms cap brings the loop back to the deadline and stop test even while the tool is
    // silent.
    int n = ::poll(fds, 2, 500);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (i == 0 ? out : err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, and the cleanup after the loop relies on -1 to avoid
        // closing twice.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return Fail(ErrorKind::kInternal, "pg_dump failed: time limit reached");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string why = trim(err);
    if (why.empty()) {
      // With nothing on stderr the cause comes from the status, such as "exit status 1" or
      // "signal: 15".
      why = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                              : "signal: " + std::to_string(WTERMSIG(status));
    }
    return Fail(ErrorKind::kInternal, "pg_dump failed: " + why);
  }
  if (out.empty()) return Fail(ErrorKind::kInternal, "pg_dump produced empty output");
  return out;
}

Result<std::string> Gzip(std::string_view data) {
  z_stream z{};
  // In zlib, 15 asks for the largest window and adding 16 selects the gzip header and trailer.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail(ErrorKind::kInternal, "compress: deflate init failed");
  }
  std::string out;
  out.resize(deflateBound(&z, data.size()) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  size_t written = out.size() - z.avail_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return Fail(ErrorKind::kInternal, "gzip close: deflate failed");
  out.resize(written);
  return out;
}

BackupSettings BackupSettingsFrom(const std::function<std::string(const char*)>& env) {
  BackupSettings s;
  auto store = ObjectStoreSettingsFrom(env);
  if (store) s.store = *store;
  s.store.public_url.clear();
  std::string bucket = env("R2_BACKUP_BUCKET");
  if (bucket.empty()) {
    s.refused = "no private backup bucket: set R2_BACKUP_BUCKET (the dump is never stored "
                "in the photo bucket)";
  } else if (bucket == env("R2_BUCKET")) {
    s.refused = "R2_BACKUP_BUCKET must not be the photo bucket R2_BUCKET";
  }
  // Set even when empty, so no bucket taken from the general store settings remains as the target.
  s.store.bucket = bucket;
  s.key = env("BACKUP_KEY");
  // Tested only while nothing else was refused, so the first reason is the one reported.
  if (s.refused.empty() && s.key.empty()) {
    s.refused = "no backup key: set BACKUP_KEY (the database is never uploaded in the clear)";
  }
  return s;
}

BackupService::BackupService(BackupSettings settings, std::string database_url,
                             EncryptedDumpFn encrypted_dump, std::chrono::milliseconds first_delay,
                             std::chrono::milliseconds every)
    : settings_(std::move(settings)),
      database_url_(std::move(database_url)),
      encrypted_dump_(std::move(encrypted_dump)),
      first_delay_(first_delay),
      every_(every) {
  if (settings_.refused.empty()) {
    // A failure here is not reported at once: store_ stays null, and BackupOnce answers "no backup
    // store".
    if (auto c = NewClient(settings_.store); c) store_ = std::move(*c);
  }
}

BackupService::~BackupService() { Stop(); }

void BackupService::Start() {
  log::Line("📦 DB backup scheduler started (daily)");
  thread_ = std::jthread([this](std::stop_token stop) {
    std::unique_lock lock(mu_);
    // The predicate is always false, so only the timeout or a stop request ends the wait, not a
    // stray wake-up.
    cv_.wait_for(lock, stop, first_delay_, [] { return false; });
    while (!stop.stop_requested()) {
      lock.unlock();
      auto key = BackupOnce();
      if (key) {
        log::Line("✅ DB backup uploaded: " + *key);
      } else {
        log::Line("❌ DB backup failed: " + key.error().message);
      }
      lock.lock();
      // The interval counts from the end of one backup, not from its start.
      cv_.wait_for(lock, stop, every_, [] { return false; });
    }
  });
}

// The task's wait holds the stop token, so request_stop wakes it. A second call, such as the
// destructor's, does nothing because a joined thread is no longer joinable.
void BackupService::Stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

Result<std::string> BackupService::BackupOnce() {
  if (!settings_.refused.empty()) return Fail(ErrorKind::kInvalidInput, settings_.refused);
  if (!store_) return Fail(ErrorKind::kInternal, "no backup store");
  if (!encrypted_dump_) return Fail(ErrorKind::kInternal, "no encrypted backup writer");
  auto packed = encrypted_dump_(database_url_, settings_.key);
  if (!packed) return Fail(packed.error());
  std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  // The date is local time, so two backups on one local day get the same key.
  std::string key = std::string("backups/") + date + ".dorvexbak";
  if (auto st = store_->Upload(key, "application/octet-stream", *packed); !st) {
    return Fail(st.error());
  }
  return key;
}

}  // namespace dorvex::storage
