/*
 * Runs a desktop installation on one computer: it locks the data folder, starts a private
 * PostgreSQL server, then runs the application server on loopback behind a window or, without a
 * display, on its own. Main sets up signals and logging, calls run, and turns a failure into an
 * exit status and possibly a dialog. run takes its resources in dependency order and pushes their
 * release onto a CleanupStack, so the application server stops before the database and the folder
 * lock goes last. The server thread, signal handler and window watcher meet in one HostEvents,
 * whose flags go from false to true and are not reset. Backup, restore, admin reset and seeding
 * take the same path and leave it early, so they too need the lock and a running database.
 */
#include "desktop/host.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "app/db_settings.hpp"
#include "app/options.hpp"
#include "app/run.hpp"
#include "app/wire_localbackup.hpp"
#include "core/log/logger.hpp"
#include "core/values/crypto.hpp"
#include "desktop/backups.hpp"
#include "desktop/config.hpp"
#include "desktop/install_id.hpp"
#include "desktop/lan_watch.hpp"
#include "desktop/log_file.hpp"
#include "desktop/pg_admin.hpp"
#include "desktop/pg_server.hpp"
#include "desktop/power.hpp"
#include "desktop/reset_admin.hpp"
#include "modules/localbackup/handler.hpp"
#include "desktop/window.hpp"
#include "platform/console.hpp"
#include "platform/net.hpp"
#include "platform/paths.hpp"
#include "platform/signals.hpp"

namespace dorvex::desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kLockWait = 30s;
constexpr auto kHealthLimit = 90s;
// Past this limit stopAll detaches the server thread instead of joining it, so a stuck server
// can't hold up the exit for good.
constexpr auto kServerStopWait = 15s;

// Unset and empty give the same result, so callers need just one test for "not configured".
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Clean-up steps run in reverse order of registration when `run` returns.
class CleanupStack {
 public:
  // In run this object is declared before most locals, so they are already destroyed when the
  // steps execute. A step must therefore own what it touches, by value or through a shared_ptr,
  // and not refer to a later local.
  ~CleanupStack() {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
  }
  void Push(std::function<void()> step) { steps_.push_back(std::move(step)); }

 private:
  std::vector<std::function<void()>> steps_;
};

// What the waiting parts of the host watch: quit request, interrupt/terminate, "API finished"
// (with the server's error, written before the flag is raised). One mutex guards all of it.
struct HostEvents {
  std::mutex mu;
  std::condition_variable cv;
  bool quit = false;
  bool signalled = false;
  bool api_finished = false;
  std::optional<Error> api_error;
  // Releases the window watcher from its wait once the window's loop has returned.
  bool window_closed = false;

  void RaiseQuit() {
    set([this] { quit = true; });
  }
  void RaiseSignal() {
    set([this] { signalled = true; });
  }
  void CloseWindow() {
    set([this] { window_closed = true; });
  }
  // An empty `err` means the server ended without failure, so readers need both fields: the flag
  // for "ended", the error for "failed".
  void Finish(std::optional<Error> err) {
    set([&] {
      api_error = std::move(err);
      api_finished = true;
    });
  }
  // Takes the mutex itself, so it must not be called from a predicate or any other place that
  // already holds `mu`.
  bool ApiFinished() {
    std::lock_guard lock(mu);
    return api_finished;
  }
  // Waits until `pred` holds (under the lock) or `limit` passes; answers pred.
  template <class Pred>
  bool WaitFor(std::chrono::milliseconds limit, Pred pred) {
    std::unique_lock lock(mu);
    // The predicate is tested before sleeping, so a flag raised earlier isn't missed; on a timeout
    // its last value is returned.
    return cv.wait_for(lock, limit, pred);
  }
  template <class Pred>
  void Wait(Pred pred) {
    std::unique_lock lock(mu);
    cv.wait(lock, pred);
  }

 private:
  template <class F>
  void set(F f) {
    {
      std::lock_guard lock(mu);
      f();
    }
    // Several threads wait with different predicates, so waking a single one could pick a thread
    // the change doesn't concern. The lock is released first, so those woken don't run straight
    // into it.
    cv.notify_all();
  }
};

// Minutes appear only when there are some: 90 s gives "1m30s", 60 s gives "1m0s" and 45 s gives
// "45s".
std::string formatDuration(std::chrono::seconds d) {
  auto m = d.count() / 60, s = d.count() % 60;
  std::string out;
  if (m > 0) out += std::to_string(m) + "m";
  return out + std::to_string(s) + "s";
}

// Polls /health until it answers 200, the server task ends, the limit passes, or the host is
// asked to stop.
Status waitHealthy(uint16_t port, HostEvents& events, std::chrono::seconds limit) {
  // The steady clock keeps the limit right when the wall clock is changed during start-up.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The probe comes before the deadline test, so a server that comes up during the last pause
    // still counts as healthy.
    auto code = platform::LoopbackHttpGet(port, "/health", 1s);
    if (code && *code == 200) return Ok();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      return Fail(ErrorKind::kUnavailable, "API not healthy after " + formatDuration(limit));
    }
    // Pauses 250 ms, or less when the deadline is nearer: with 100 ms left it waits 100 ms, probes
    // once more and then gives up. An event cuts the pause short.
    if (events.WaitFor(std::min<std::chrono::milliseconds>(250ms, left),
                       [&] { return events.api_finished || events.quit || events.signalled; })) {
      // WaitFor has released the lock, so the flag is read again; that is sound because it never
      // goes back to false. A finished server takes precedence over a stop request in the message.
      if (events.ApiFinished()) {
        return Fail(ErrorKind::kUnavailable, "API stopped before becoming healthy");
      }
      return Fail(ErrorKind::kUnavailable, "stopping");
    }
  }
}

Status ensureDir(const fs::path& dir) {
  std::error_code ec;
  bool created = fs::create_directories(dir, ec);
  if (ec) return Fail(ErrorKind::kInternal, "mkdir " + dir.string() + ": " + ec.message());
  // create_directories answers false without an error when the folder already exists, so an
  // existing folder keeps the mode it has.
  if (created) ::chmod(dir.c_str(), 0700);
  return Ok();
}

// The database server's account must be able to pass through the data directory to reach
// db/ and pg-runtime/, which it owns; nobody else gets in.
Status shareWithDatabaseUser(const fs::path& dir) {
  if (auto st = EnsurePgSystemUser(kDefaultPgSystemUser); !st) return st;
  std::string name(kDefaultPgSystemUser);
  passwd* pw = ::getpwnam(name.c_str());
  if (pw == nullptr) return Fail(ErrorKind::kInternal, "system user " + name + " is missing");
  // Group members get the search bit alone: they can reach a name they know but can't list the
  // folder. The || stops at the first failure, so errno belongs to the call that failed.
  if (::chown(dir.c_str(), 0, pw->pw_gid) != 0 || ::chmod(dir.c_str(), 0710) != 0) {
    return Fail(ErrorKind::kInternal,
                "share " + dir.string() + " with " + name + ": " + std::strerror(errno));
  }
  return Ok();
}

// The password read for --reset-admin: a line from a pipe, or twice without echo at a console.
Result<std::string> readNewPassword() {
  // Stays false: a read from a pipe is not cancelled through this flag.
  std::atomic<bool> never{false};
  if (!platform::StdinIsConsole()) {
    auto line = platform::ReadPlainLine(never);
    if (!line && line.error().Is(ErrorKind::kNotFound)) {
      return Fail(ErrorKind::kInvalidInput, "no password on standard input");
    }
    return line;
  }
  auto ask = [&](const char* prompt) -> Result<std::string> {
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    // A latched interrupt (the signal watcher swallowed Ctrl-C) ends the prompt.
    std::atomic<bool> cancel{false};
    // Declared after `cancel`, so it is stopped and joined before the flag it writes goes away.
    // Leaving the prompt can take up to one more 100 ms sleep.
    std::jthread watch([&](std::stop_token st) {
      while (!st.stop_requested()) {
        if (platform::InterruptSignals::Received()) {
          cancel = true;
          return;
        }
        std::this_thread::sleep_for(100ms);
      }
    });
    auto line = platform::ReadSecretLine(cancel);
    // Echo is off, so the user's Enter doesn't move the cursor; this newline does.
    std::fputs("\n", stdout);
    std::fflush(stdout);
    if (!line && line.error().Is(ErrorKind::kNotFound)) {
      return Fail(ErrorKind::kInvalidInput, "no password on standard input");
    }
    return line;
  };
  auto first = ask("New password: ");
  if (!first) return first;
  auto second = ask("Repeat it: ");
  if (!second) return second;
  if (*first != *second) return Fail(ErrorKind::kInvalidInput, "the passwords don't match");
  return first;
}

}  // namespace

// Each argument is compared on its own, so order doesn't matter and repeating a switch changes
// nothing.
Flags parseFlags(const std::vector<std::string>& args) {
  Flags f;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--discover")
      f.discover = true;
    else if (a == "--client")
      f.client = true;
    else if (a == "--wait-lock")
      f.wait_lock = true;
    else if (a == "--backup")
      f.backup = true;
    else if (a == "--seed")
      f.seed = true;
    else if (a == "--headless")
      f.headless = true;
    else if (a == "--restore") {
      f.restore = true;
      // The index isn't moved past the value, so that argument is also compared with the flag
      // names: "--restore --headless" sets both the file name and headless. With nothing
      // following, the optional stays empty and run answers with the usage text.
      if (i + 1 < args.size()) f.restore_file = args[i + 1];
    } else if (a == "--reset-admin") {
      f.reset_admin = true;
      if (i + 1 < args.size()) f.reset_email = args[i + 1];
    }
  }
  return f;
}

// Called by Main for the log file and again by run, so each step here has to tolerate being
// repeated on a folder that is already prepared.
Result<fs::path> dataDir() {
  fs::path dir;
  if (std::string v = env("DORVEX_DATA_DIR"); !v.empty()) {
    dir = v;
  } else {
    auto d = platform::UserDataDir("Dorvex");
    if (!d) return std::unexpected(d.error());
    dir = *d;
  }
  // Different spellings of one folder should give one path, because instanceID hashes the text:
  // started in /srv, "data/../data" becomes "/srv/data". Symbolic links are not resolved. If the
  // absolute path can't be formed, the path is kept as given.
  std::error_code ec;
  fs::path abs = fs::absolute(dir, ec);
  if (!ec) dir = abs.lexically_normal();
  if (auto st = ensureDir(dir); !st) return std::unexpected(st.error());
  // Has to follow ensureDir, whose 0700 on a new folder would shut the database account out.
  if (platform::IsAdministrator()) {
    if (auto st = shareWithDatabaseUser(dir); !st) return std::unexpected(st.error());
  }
  return dir;
}

// Depends on the folder and kind alone, so the id is the same at each start while another data
// folder gets its own. Six digest bytes become twelve hex digits.
std::string instanceID(const fs::path& data_dir, std::string_view kind) {
  return "com.dorvex.hotel." + std::string(kind) + "." +
         HexEncode(Sha256(data_dir.string()).substr(0, 6));
}

Result<platform::FileLock> lockDataDir(const fs::path& data_dir) {
  auto lock = platform::FileLock::TryLock(data_dir / "dorvex.lock");
  if (lock) return lock;
  if (lock.error().Is(ErrorKind::kConflict)) {
    return std::unexpected(errAlreadyRunning());
  }
  // Relies on errors worded "<step>: <cause>". The step is replaced by a clearer one and the cause
  // kept: "open: Permission denied" becomes "open lock file: Permission denied".
  const bool open_failed = lock.error().message.rfind("open: ", 0) == 0;
  std::string cause = lock.error().message.substr(lock.error().message.find(": ") + 2);
  return Fail(ErrorKind::kInternal,
              (open_failed ? "open lock file: " : "lock data directory: ") + cause);
}

Result<platform::FileLock> lockDataDirWaiting(const fs::path& data_dir,
                                              std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto lock = lockDataDir(data_dir);
    // Only a conflict is worth retrying; other errors return at once. The deadline is tested after
    // the attempt, so a zero wait still tries exactly once. An interrupt hands back the conflict
    // error itself.
    if (lock || !lock.error().Is(ErrorKind::kConflict) ||
        std::chrono::steady_clock::now() >= deadline || platform::InterruptSignals::Received()) {
      return lock;
    }
    std::this_thread::sleep_for(500ms);
  }
}

std::expected<void, RunError> run(const Flags& flags) {
  if (flags.discover) {
    return std::unexpected(RunError(
        Error(ErrorKind::kUnavailable, "discover: LAN discovery is not part of this build")));
  }
  auto dir_result = dataDir();
  if (!dir_result) return std::unexpected(RunError(dir_result.error().Wrap("data dir")));
  const fs::path dir = *dir_result;
  const std::string dir_text = dir.string();

  // Decided before the lock is taken, so this refusal doesn't depend on whether another instance
  // is running.
  if (flags.client || savedMode(dir) == "client") {
    return std::unexpected(
        RunError(Error(ErrorKind::kUnavailable, "client mode is not part of this build")));
  }
  log::Line("📁 Data directory: " + dir_text);

  CleanupStack cleanup;
  // Without --wait-lock the wait is zero and a held lock fails immediately.
  auto lock = lockDataDirWaiting(dir, flags.wait_lock ? kLockWait : 0s);
  if (!lock) {
    if (lock.error().Is(ErrorKind::kConflict) && flags.restore) {
      return std::unexpected(RunError(Error(
          ErrorKind::kConflict,
          "Dorvex Hotel is running with this data folder: quit it before restoring a backup")));
    }
    if (lock.error().Is(ErrorKind::kConflict)) {
      startupError e;
      e.Title = "Dorvex Hotel is already open";
      e.Message =
          "Dorvex Hotel is already running on this computer, or is still starting. Look for its "
          "icon in the menu bar or system tray.";
      // Main tests this error with isAlreadyRunning to decide whether to look up the running
      // instance's socket, so the original conflict has to be kept.
      e.Err = lock.error();
      return std::unexpected(RunError(std::move(e)));
    }
    return std::unexpected(RunError(lock.error()));
  }
  // std::function needs a copyable callable, hence the shared_ptr around the lock.
  auto held = std::make_shared<platform::FileLock>(std::move(*lock));
  // Pushed first and so run last: the folder stays locked until the database in it has been
  // stopped, and a second instance can't start on it in between.
  cleanup.Push([held] { held->Release(); });

  // Done with the lock held, because a first start writes the file and two starting instances must
  // not both create it.
  auto config_result = loadOrCreateConfig(dir);
  if (!config_result) {
    startupError e;
    e.Title = "Dorvex's settings file is damaged";
    e.Message =
        "The file config.json in the Dorvex data folder can't be read, so Dorvex can't open the "
        "hotel database. Nothing has been deleted. Please contact support, or restore the data "
        "folder from a backup.";
    e.Folder = dir_text;
    e.FolderLabel = "Open data folder";
    e.Err = config_result.error();
    return std::unexpected(RunError(std::move(e)));
  }
  // A working copy that changes below: the port moves and the password rotation update it and
  // write it back to the folder.
  installConfig config = *config_result;

  auto install_id = InstallID(dir);
  if (!install_id) return std::unexpected(RunError(install_id.error()));

  const std::string pg_port_env = env("DORVEX_PG_PORT");
  std::optional<int> pg_port_override;
  if (!pg_port_env.empty()) {
    uint16_t v = 0;
    auto [end, ec] =
        std::from_chars(pg_port_env.data(), pg_port_env.data() + pg_port_env.size(), v);
    // The whole text has to be a number that fits 16 bits: "5433" is used, while "5433x" and
    // "70000" fall back to the configured port. Even then the override counts as set, so the port
    // is not moved when busy.
    pg_port_override = (ec == std::errc() && end == pg_port_env.data() + pg_port_env.size())
                           ? static_cast<int>(v)
                           : config.db.port;
  }

  const fs::path bin_dir = findPGBinaries();
  PgServerOptions pg_opts;
  pg_opts.binaries_dir = bin_dir;
  pg_opts.data_dir = dir / "db";
  pg_opts.runtime_dir = dir / "pg-runtime";
  pg_opts.start_timeout = 15s;
  pg_opts.log = [](std::string_view line) { log::Line(line); };
  // Room for the server's whole pool plus the maintenance tools (reset, backups) beside it.
  pg_opts.settings.push_back(
      {"max_connections",
       std::to_string(app::ConnectionsNeeded(http::ServerSettings{}.worker_threads) + 20)});
  auto pg = std::make_shared<PgServer>(pg_opts);
  // Comes before the port checks, since a leftover server still listening would make the
  // configured port look busy.
  pg->StopStale();

  int db_port = config.db.port;
  if (pg_port_override) {
    db_port = *pg_port_override;
  } else {
    if (auto st = movePortIfBusy(config, dir, PortKind::kDatabase); !st) {
      return std::unexpected(RunError(errDatabaseStart(dir_text, st.error())));
    }
    // Read again because movePortIfBusy may have changed the port in `config`.
    db_port = config.db.port;
  }

  // A port given in PORT is used as it stands; only the configured one may be moved.
  std::string web_port = env("PORT");
  if (web_port.empty()) {
    if (auto st = movePortIfBusy(config, dir, PortKind::kWeb); !st) {
      return std::unexpected(RunError(errAPIStart(dir_text, st.error())));
    }
    web_port = std::to_string(config.http_port);
  }

  // Stops the database server; for the failure paths before the server task exists.
  auto stopDatabase = [pg] {
    log::Line("🐘 Stopping embedded Postgres...");
    if (auto st = pg->Stop(); !st) log::Line("embedded postgres stop: " + st.error().message);
  };

  log::Line("🐘 Starting embedded Postgres...");
  // Until the rotation below has succeeded, the cluster may still expect the legacy password, so
  // set-up must use that one.
  const std::string password_in_force =
      config.db.legacy_password ? legacyDBPassword() : config.db.password;
  {
    Status st = Ok();
    // A chain in which the first failure skips the remaining steps and is the one reported.
    if (bin_dir.empty()) {
      st = Fail(ErrorKind::kInternal, "PostgreSQL server binaries not found");
    }
    if (st) st = checkClusterVersion(bin_dir, pg_opts.data_dir);
    if (st) st = pg->InitCluster(config.db.user, password_in_force);
    if (st) st = pg->Start(db_port);
    if (st) st = pg->EnsureDatabase("dorvex", config.db.user, password_in_force);
    if (!st) {
      // No clean-up step covers the database yet, so each failure path from here to the one-off
      // commands stops it by hand. Start may not have been reached, hence the test.
      if (pg->Running()) stopDatabase();
      return std::unexpected(
          RunError(errDatabaseStart(dir_text, st.error().Wrap("embedded postgres"))));
    }
  }

  // Built with the install's own password, so it can be relied on only once the legacy password
  // has been replaced.
  const std::string own_url =
      LocalDatabaseUrl(config.db.user, config.db.password, db_port, "dorvex");
  {
    std::string check_url =
        config.db.legacy_password
            ? LocalDatabaseUrl(config.db.user, password_in_force, db_port, "dorvex")
            : own_url;
    Status st = checkDatabaseEncoding(check_url);
    // Only kUnavailable leads to a second try with the own password. A database with the wrong
    // encoding answers kUnprocessable and goes on to its own message below.
    if (!st && config.db.legacy_password && st.error().Is(ErrorKind::kUnavailable) &&
        checkDatabaseEncoding(own_url)) {
      // An earlier rotation changed the role but could not record it: the own password works.
      config.db.legacy_password = false;
      // The cleared flag must reach the disk, or the next start would try the legacy password
      // again; a failed save therefore fails this start.
      if (auto saved = save(config, dir); !saved)
        st = saved;
      else
        st = Ok();
    }
    if (!st) {
      stopDatabase();
      if (st.error().Is(ErrorKind::kUnprocessable)) {
        startupError e;
        e.Title = "This hotel database can't be used";
        e.Message =
            "It was made by an early test version of Dorvex. Move the data folder away and start "
            "again to create a new one.";
        e.Folder = dir_text;
        e.FolderLabel = "Open data folder";
        e.Err = st.error();
        return std::unexpected(RunError(std::move(e)));
      }
      return std::unexpected(RunError(errDatabaseStart(dir_text, st.error())));
    }
  }
  // False here if the repair above has just cleared the flag, so a password already changed isn't
  // rotated a second time.
  if (config.db.legacy_password) {
    auto legacy_url = LocalDatabaseUrl(config.db.user, legacyDBPassword(), db_port, "dorvex");
    if (auto st = rotateDBPassword(legacy_url, config, dir); !st) {
      stopDatabase();
      return std::unexpected(RunError(errDatabaseStart(dir_text, st.error())));
    }
    log::Line("🔑 Database password changed to this install's own");
  }

  // Follows the rotation because it is given `own_url`. The service is also built for --restore,
  // which uses its configuration.
  auto backups =
      localbackup::Service::New(backupConfig(dir, config, *install_id, db_port, own_url));
  if (!backups) {
    stopDatabase();
    return std::unexpected(RunError(backups.error()));
  }

  // When several one-off commands are given, the first of backup, restore and reset-admin in this
  // order runs and the others are ignored.
  if (flags.backup) {
    // From here the stop is a clean-up step, so each return in this branch stops the database and
    // then releases the lock.
    cleanup.Push(stopDatabase);
    auto made = (*backups)->Backup(localbackup::kKindManual);
    if (!made) return std::unexpected(RunError(made.error()));
    std::printf("✅ Backup: %s\n", (dir / "backups" / made->name).c_str());
    std::fflush(stdout);
    return {};
  }
  if (flags.restore) {
    cleanup.Push(stopDatabase);
    if (!flags.restore_file) {
      return std::unexpected(
          RunError(Error(ErrorKind::kInvalidInput, "usage: dorvex-desktop --restore <file>")));
    }
    auto key = app::ReadBackupKey();
    if (!key) return std::unexpected(RunError(key.error()));
    auto restored = localbackup::RestoreBackup((*backups)->config(), *flags.restore_file, *key);
    if (!restored) return std::unexpected(RunError(restored.error()));
    std::printf("✅ Restored the backup of %s made %s\n",
                restored->hotel_name.empty() ? "this hotel" : restored->hotel_name.c_str(),
                FormatRfc3339(restored->created_at).c_str());
    std::fflush(stdout);
    return {};
  }
  if (flags.reset_admin) {
    cleanup.Push(stopDatabase);
    if (!flags.reset_email) {
      return std::unexpected(
          RunError(Error(ErrorKind::kInvalidInput, "usage: dorvex-desktop --reset-admin <email>")));
    }
    auto password = readNewPassword();
    if (!password) return std::unexpected(RunError(password.error()));
    auto reset = resetAdmin(own_url, *flags.reset_email, *password);
    if (!reset) return std::unexpected(RunError(reset.error()));
    // Written with fputs, so a percent sign in the text is not taken as a format.
    std::fputs(reset->c_str(), stdout);
    std::fflush(stdout);
    return {};
  }

  // The application server task and the run-once stop function.
  auto events = std::make_shared<HostEvents>();
  auto stop_source = std::make_shared<std::stop_source>();
  auto server_thread = std::make_shared<std::thread>();
  // The window's shutdown hook and the clean-up both hold stopAll; the second call finds the work
  // done, or waits until the first has finished it.
  auto stop_once = std::make_shared<std::once_flag>();
  // Captures the shared pointers by value, which keeps the state alive when clean-up calls this
  // after run's locals are gone.
  auto stopAll = [=] {
    std::call_once(*stop_once, [&] {
      stop_source->request_stop();
      // A thread join has no time limit, so the bounded wait is on the finished flag. The thread
      // raises it as its last act, which makes the join that follows short.
      if (!events->WaitFor(kServerStopWait, [&] { return events->api_finished; })) {
        log::Line("API did not stop in time");
        // Destroying a std::thread that is still joinable terminates the process, so a late server
        // has to be let go. It holds its own references to what it uses.
        if (server_thread->joinable()) server_thread->detach();
      } else if (server_thread->joinable()) {
        server_thread->join();
      }
      // Last, because the application server may still be using its connections until it ends or
      // the wait runs out.
      stopDatabase();
    });
  };
  // Pushed before the scheduler and the LAN watcher, so both are stopped before the server and the
  // database go.
  cleanup.Push(stopAll);

  platform::InterruptSignals::SetHandler([events](int) { events->RaiseSignal(); });
  cleanup.Push([] { platform::InterruptSignals::SetHandler(nullptr); });

  // The LAN service and the quit request's other raisers slot in here.

  app::Options opts;
  opts.Addr = "127.0.0.1:" + web_port;
  opts.RateLimit = 500;
  opts.InstanceHeader = "X-Dorvex-Instance";
  opts.InstanceID = *install_id;
  opts.DirectPrinting = true;
  opts.SkipDotEnv = true;
  opts.UploadsDir = (dir / "uploads").string();
  opts.LocalStorage = true;
  opts.SkipSuperAdmin = true;
  // Local means received on the loopback listener from this computer; the LAN listener, once it
  // exists, never passes. The setup and recovery routes add their own Host and Origin checks.
  opts.Local = [](const http::Request& r) {
    // A request without connection details can't be shown to be local and is treated as remote.
    if (!r.conn) return false;
    auto loopback = [](std::string_view ip) {
      if (ip.starts_with("::ffff:")) ip.remove_prefix(7);
      return ip.starts_with("127.") || ip == "::1";
    };
    return loopback(r.conn->local_ip) && loopback(r.conn->remote_ip);
  };
  opts.BackupKey = config.backup_key;
  opts.AdminRoutes = [handler = std::make_shared<localbackup::Handler>(*backups, opts.Local)](
                         const http::RouteGroup& manage) { handler->RegisterRoutes(manage); };
  opts.Seed = flags.seed;
  opts.DatabaseURL = own_url;
  opts.JWTSecret = config.jwt_secret;
  *server_thread = std::thread([events, token = stop_source->get_token(), opts]() mutable {
    Status st = app::Run(token, std::move(opts));
    std::optional<Error> err;
    if (!st) {
      err = st.error();
      log::Line("❌ " + st.error().message);
    }
    // Must stay the last step: stopAll joins the thread and then stops the database as soon as
    // this flag is up.
    events->Finish(std::move(err));
  });

  if (!flags.seed) {
    // Stopped before the server and the database (clean-up runs in reverse); a backup in
    // progress is waited for.
    auto scheduler =
        std::make_shared<std::jthread>([svc = *backups](std::stop_token st) { svc->Run(st); });
    cleanup.Push([scheduler] {
      scheduler->request_stop();
      if (scheduler->joinable()) scheduler->join();
    });
  }

  if (flags.seed) {
    // A seeding run has no window or scheduler; it lasts until the server task returns, and that
    // task's error becomes the result.
    events->Wait([&] { return events->api_finished; });
    std::optional<Error> err;
    {
      std::lock_guard l(events->mu);
      err = events->api_error;
    }
    if (err) return std::unexpected(RunError(*err));
    return {};
  }

  // The power keeper, then the LAN watcher driving it and the tray's status line. Until the
  // LAN service exists this computer serves itself only.
  std::shared_ptr<Keeper> keeper = Keeper::New();
  // Pushed before the LAN watcher's step and so run after it; otherwise a watcher still running
  // could switch the keeper on again.
  cleanup.Push([keeper] { (void)keeper->Set(false, kKeepAwakeReason); });
  LanSummaryFn lan_summary = lanOff;
  // The window once it exists, for the LAN status callback (which does nothing before).
  struct PublishedWindow {
    std::mutex mu;
    std::shared_ptr<Window> window;
    std::shared_ptr<Window> Get() {
      // Hands out a counted reference, so the window survives a status update even if run drops
      // its own meanwhile.
      std::lock_guard l(mu);
      return window;
    }
    void Set(std::shared_ptr<Window> w) {
      std::lock_guard l(mu);
      window = std::move(w);
    }
  };
  auto published = std::make_shared<PublishedWindow>();
  auto lan_watcher = std::make_shared<std::jthread>(
      [keeper, lan_summary, published, token = stop_source->get_token()](std::stop_token own) {
        // Stops on whichever comes first: the clean-up of this thread, or stopAll called from the
        // window. The callbacks are declared after `both` and so are removed before it is
        // destroyed.
        std::stop_source both;
        std::stop_callback a(own, [&] { both.request_stop(); });
        std::stop_callback b(token, [&] { both.request_stop(); });
        watchLAN(both.get_token(), lan_summary, *keeper, [&](bool on, int devices) {
          // Empty before the window is published and after it is withdrawn; the update is then
          // dropped.
          if (auto w = published->Get()) w->SetStatus(lanStatusLine(on, devices));
        });
      });
  cleanup.Push([lan_watcher] {
    lan_watcher->request_stop();
    if (lan_watcher->joinable()) lan_watcher->join();
  });

  uint16_t port_number = 0;
  std::from_chars(web_port.data(), web_port.data() + web_port.size(), port_number);
  const std::string ready_line = "✅ Dorvex Hotel is ready at http://127.0.0.1:" + web_port + "/";
  const WindowToolkit* toolkit = flags.headless ? nullptr : windowToolkit();
  bool windowed = false;
  if (!flags.headless) {
    // The toolkit pointer is null when there is none to use, so it is tested before the display is
    // tried. Failing here falls back to running without a window instead of ending the start.
    windowed = toolkit && toolkit->open_display();
    if (!windowed) log::Line("🪟 No display: running without a window, as with --headless");
  }

  // Gives nothing both while the server runs and after it ended cleanly.
  auto finishedError = [&]() -> std::optional<Error> {
    std::lock_guard l(events->mu);
    return events->api_finished ? events->api_error : std::nullopt;
  };

  if (!windowed) {
    // Waits on a thread of its own so this one can react to events. Leaving the block joins it,
    // and waitHealthy returns early on the same three events, so the exit isn't held up for the
    // full limit.
    std::jthread ready([events, port_number, ready_line] {
      if (waitHealthy(port_number, *events, kHealthLimit)) log::Line(ready_line);
    });
    events->Wait([&] { return events->quit || events->signalled || events->api_finished; });
    std::optional<Error> err;
    bool finished;
    {
      std::lock_guard l(events->mu);
      // True only when the server ended by itself. If a signal had also arrived, the end counts as
      // requested and a server error is not returned.
      finished = events->api_finished && !events->quit && !events->signalled;
      err = events->api_error;
    }
    if (!finished) log::Line("🛑 Stopping Dorvex Hotel...");
    if (finished && err) return std::unexpected(RunError(*err));
    return {};
  }

  // The window is built while the server comes up (its web engine starts meanwhile) and shown
  // on the start address once /health answers.
  WindowOptions wopts;
  wopts.url = "http://127.0.0.1:" + web_port + "/";
  wopts.app_id = instanceID(dir, "main");
  wopts.instance_socket = instanceSocketName(*install_id, "main");
  wopts.data_dir = dir;
  wopts.device_count = [lan_summary] { return lan_summary().devices; };
  // Lets the window stop the server and database while it is still open; the clean-up's later call
  // then does nothing.
  wopts.shutdown = stopAll;
  auto made = toolkit->new_window(std::move(wopts));
  if (!made) return std::unexpected(RunError(made.error().Wrap("window")));
  std::shared_ptr<Window> window = std::move(*made);
  published->Set(window);

  // The window watcher: waits for /health and opens the window; then a server that fails on
  // its own gets the fatal dialog over the window, and a quit request or a signal ends it. It
  // only posts to the window, never waits on it.
  bool fatal_shown = false;
  std::optional<Error> health_error;  // written by the watcher, read after it is joined
  // Refers to run's locals, which is sound because the thread is joined before any of them goes
  // away.
  std::jthread window_watcher([&, events, window] {
    if (auto healthy = waitHealthy(port_number, *events, kHealthLimit); !healthy) {
      std::lock_guard l(events->mu);
      // After a signal or quit request the failed wait is expected, so no error is recorded and
      // run ends normally.
      if (!events->signalled && !events->quit) {
        health_error =
            events->api_finished && events->api_error ? *events->api_error : healthy.error();
      }
      window->Quit();
      return;
    }
    log::Line(ready_line);
    window->Open();
    bool api_seen = false;
    for (;;) {
      std::optional<Error> err;
      bool stop, signalled;
      {
        std::unique_lock l(events->mu);
        // The finished flag wakes the loop once. Without `api_seen` the condition would hold again
        // right after the dialog, and the loop would spin and post it repeatedly.
        events->cv.wait(l, [&] {
          return (events->api_finished && !api_seen) || events->quit || events->signalled ||
                 events->window_closed;
        });
        // Tested first: the window's loop is over, so nothing more is posted to it.
        if (events->window_closed) return;
        signalled = events->signalled;
        stop = events->quit || signalled;
        api_seen = events->api_finished;
        err = events->api_error;
      }
      // A server that ended without an error has nothing to show, so it falls through and closes
      // the window.
      if (!stop && err) {
        // The window stays open with the dialog; a later signal or quit still ends it.
        fatal_shown = true;
        window->ShowFatal(errAPIStopped(dir_text, *err));
        continue;
      }
      if (signalled) log::Line("🛑 Stopping Dorvex Hotel...");
      window->Quit();
      return;
    }
  });

  log::Line("🪟 Opening window...");
  // Blocks this thread until the window's loop ends, by the user or through Quit from the watcher.
  Status loop = window->Run();
  // Has to come before the join: with the server still healthy, nothing else would wake the
  // watcher.
  events->CloseWindow();
  window_watcher.join();
  // Withdrawn so that the LAN watcher, still running until clean-up, can't obtain the window any
  // more.
  published->Set(nullptr);
  window.reset();
  log::Line("🪟 Window closed");
  if (!loop) return std::unexpected(RunError(loop.error().Wrap("window")));
  // A server that never became healthy is reported as a failed start, ahead of the plain server
  // error that may also be present.
  if (health_error) return std::unexpected(RunError(errAPIStart(dir_text, *health_error)));
  if (auto err = finishedError()) {
    RunError e(*err);
    // Tells Main that the user has already seen this failure, so no second dialog appears.
    e.dialog_shown = fatal_shown;
    return std::unexpected(std::move(e));
  }
  return {};
}

namespace {

// The install id of `dir` as already stored, without creating one; empty when there is none.
std::string storedInstallID(const fs::path& dir) {
  std::ifstream in(dir / "install-id");
  std::string id;
  in >> id;
  return id;
}

}  // namespace

int Main(int argc, char** argv) {
  // Comes first so that an interrupt during start-up is noticed: the lock wait and the password
  // prompt both ask for it.
  platform::InterruptSignals::Install();
  std::vector<std::string> args(argv + 1, argv + argc);
  Flags flags = parseFlags(args);
  auto dir = dataDir();
  // Without a data folder there is no place for the log file; run then meets the folder problem
  // again and returns it as the error.
  if (dir) SetUpLogging(*dir);
  auto result = run(flags);
  if (!result) {
    log::Line("❌ " + result.error().Text());
    // The commands left out here report to the terminal, and a dialog also needs the folder.
    const bool dialog = dir && !flags.headless && !flags.seed && !flags.discover &&
                        !flags.reset_admin && !result.error().dialog_shown;
    if (dialog) {
      const WindowToolkit* toolkit = windowToolkit();
      if (toolkit && toolkit->open_display()) {
        startupError e = asStartupError(result.error(), dir->string());
        // Only the already-running case looks for an id, and it merely reads it, because the
        // folder belongs to the other instance. Other failures pass an empty socket name.
        std::string id = isAlreadyRunning(e.Err) ? storedInstallID(*dir) : std::string();
        std::string socket = id.empty() ? std::string() : instanceSocketName(id, "main");
        // A true answer from the dialog makes the process exit with 0 although run failed;
        // otherwise the status is 1.
        if (toolkit->show_startup_error(e, *dir, socket)) return 0;
      } else {
        log::Line("error dialog: no display");
      }
    }
    return 1;
  }
  return 0;
}

}  // namespace dorvex::desktop
