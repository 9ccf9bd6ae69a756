/*
 * Runs a private PostgreSQL server: creates its cluster with initdb, launches and stops the server
 * process, and makes databases in it. The programs it runs go through one fork and exec helper,
 * which can switch from root to another user. The usual order is a system user, then InitCluster,
 * StopStale, Start and EnsureDatabase, with Stop at the end. Start needs the files InitCluster
 * leaves, and EnsureDatabase needs the port Start records. The child record exists from a launch
 * until the server is stopped, detached or found dead in start-up, and tells our own server from
 * one another process started.
 */
#include "desktop/pg_server.hpp"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <pqxx/pqxx>
#include <thread>

namespace dorvex::desktop {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Who the server's processes run as. `change` is false when we are not root: then they simply
// run as this process's user.
struct Identity {
  bool change = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// A process that is not root keeps its own ids and ignores `user`. Root must name an existing
// account whose uid is not 0, since PostgreSQL refuses to run as root.
Result<Identity> resolveIdentity(std::string_view user) {
  Identity id;
  id.uid = geteuid();
  id.gid = getegid();
  if (id.uid != 0) return id;
  if (user.empty()) return Fail(ErrorKind::kInternal, "the database server cannot run as root");
  std::string name(user);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // Holds the strings that the passwd entry points to, so it must outlive `found`; only the
  // numeric ids are copied out.
  std::vector<char> buf(16384);
  if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return Fail(ErrorKind::kInternal, "system user \"" + name + "\" does not exist");
  }
  if (found->pw_uid == 0) {
    return Fail(ErrorKind::kInternal, "the database server cannot run as root");
  }
  id.change = true;
  id.uid = found->pw_uid;
  id.gid = found->pw_gid;
  return id;
}

std::string errnoText(int err) { return std::strerror(err); }

// out_fd stays the caller's: spawn does not close it in the parent, so the caller must do so after
// the call, whether it worked or not.
struct SpawnSpec {
  std::vector<std::string> argv;  // argv[0] is an absolute path
  Identity as;
  int out_fd = -1;  // becomes stdout and stderr; -1 = /dev/null
  bool new_session = true;
  bool death_signal = false;
};

// fork + exec with nothing inherited but stdin (/dev/null), stdout and stderr, a minimal
// environment (no secrets: passwords travel in files), and the identity switched before exec.
// Everything the child needs is prepared before fork, so the child only makes system calls.
Result<pid_t> spawn(const SpawnSpec& spec) {
  std::vector<char*> argv;
  // These pointers refer into `spec`, so its strings must stay as they are until execve has read
  // them; execve takes char* but does not change the text.
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_store = {"PATH=/usr/bin:/bin", "LC_ALL=C", "LANG=C"};
  if (const char* tz = std::getenv("TZ"); tz != nullptr)
    env_store.push_back(std::string("TZ=") + tz);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return Fail(ErrorKind::kInternal, "open /dev/null: " + errnoText(errno));
  int report[2];  // the child writes errno here when exec fails; closes on successful exec
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(devnull);
    return Fail(ErrorKind::kInternal, "pipe: " + errnoText(errno));
  }
  const int out = spec.out_fd >= 0 ? spec.out_fd : devnull;
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    close(devnull);
    close(report[0]);
    close(report[1]);
    return Fail(ErrorKind::kInternal, "fork: " + errnoText(err));
  }
  if (pid == 0) {
    int err = 0;
    auto fail = [&](int e) {
      err = e;
      (void)!write(report[1], &err, sizeof err);
      // _exit skips the exit handlers and buffered output copied from the parent, which must not
      // run or be written twice.
      _exit(127);
    };
    if (spec.death_signal) {
      if (prctl(PR_SET_PDEATHSIG, SIGINT) != 0) fail(errno);
      if (getppid() != parent) _exit(0);
    }
    // In a session of its own the child gets no Ctrl-C meant for the parent's terminal.
    if (spec.new_session) setsid();
    // Move the descriptors we keep above the standard ones first, then onto 0, 1 and 2.
    if (dup2(devnull, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) fail(errno);
    if (report[1] < 3) {
      int moved = fcntl(report[1], F_DUPFD_CLOEXEC, 3);
      if (moved < 0) fail(errno);
      report[1] = moved;
    }
    // Close everything from 3 up except the report pipe, which closes itself on exec.
    if (report[1] > 3) syscall(SYS_close_range, 3u, static_cast<unsigned>(report[1] - 1), 0u);
    syscall(SYS_close_range, static_cast<unsigned>(report[1] + 1), ~0u, 0u);
    // The signal mask survives fork and exec, so a signal blocked in the parent would stay blocked
    // in the server, even the SIGINT that Stop sends.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Keeps the child from holding on to the folder the parent was started in. Relative paths in
    // argv would be resolved from here.
    if (chdir("/") != 0) fail(errno);
    if (spec.as.change) {
      // Groups go first, then the gid, then the uid: once the uid is dropped the process may no
      // longer change its groups.
      if (setgroups(1, &spec.as.gid) != 0) fail(errno);
      if (setgid(spec.as.gid) != 0) fail(errno);
      if (setuid(spec.as.uid) != 0) fail(errno);
      if (setuid(0) == 0) fail(EPERM);  // must not be able to regain root
    }
    umask(077);
    execve(argv[0], argv.data(), envp.data());
    fail(errno);
  }
  close(devnull);
  // The parent's copy must go, or the read below would never see the end of the pipe.
  close(report[1]);
  int child_err = 0;
  ssize_t n;
  do {
    // Waits until the child has either run exec, which closes the pipe and gives 0 bytes, or sent
    // an errno. So a missing program is reported here and not as a child that exits with 127.
    n = read(report[0], &child_err, sizeof child_err);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_err)) {
    int status = 0;
    // The child has failed and is leaving; reaping it avoids a zombie.
    waitpid(pid, &status, 0);
    return Fail(ErrorKind::kInternal, "start " + spec.argv[0] + ": " + errnoText(child_err));
  }
  return pid;
}

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string output;  // stdout and stderr combined
};

Result<RunResult> runCapture(std::vector<std::string> argv, const Identity& as) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return Fail(ErrorKind::kInternal, "pipe: " + errnoText(errno));
  SpawnSpec spec{std::move(argv), as, p[1], true, false};
  auto pid = spawn(spec);
  // With this copy open the loop below would never reach the end of the output.
  close(p[1]);
  if (!pid) {
    close(p[0]);
    return std::unexpected(pid.error());
  }
  RunResult r;
  char buf[4096];
  for (;;) {
    // Output is drained before waitpid, since a child with more to say than the pipe holds would
    // block and not exit.
    ssize_t n = read(p[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.output.append(buf, static_cast<std::size_t>(n));
  }
  close(p[0]);
  int status = 0;
  while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  return std::string(s);
}

// Creates `dir` (and missing parents) and gives it to `as` with mode 0700.
Status ownedDir(const fs::path& dir, const Identity& as) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(ErrorKind::kInternal, "create " + dir.string() + ": " + ec.message());
  // Giving a folder away needs root, and only a root process has `change` set.
  if (as.change && chown(dir.c_str(), as.uid, as.gid) != 0) {
    return Fail(ErrorKind::kInternal, "chown " + dir.string() + ": " + errnoText(errno));
  }
  if (chmod(dir.c_str(), 0700) != 0) {
    return Fail(ErrorKind::kInternal, "chmod " + dir.string() + ": " + errnoText(errno));
  }
  return Ok();
}

// Accepts the plain form of PostgreSQL names: lower case, as capitals are folded unless quoted,
// and at most 63 bytes, where the server cuts names by default. hotel_1 passes, Hotel and 1hotel
// do not.
bool isRoleName(std::string_view s) {
  if (s.empty() || s.size() > 63) return false;
  if (!(s[0] == '_' || (s[0] >= 'a' && s[0] <= 'z'))) return false;
  for (char c : s) {
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// A libpq key=value value, quoted so any password is passed through unchanged.
std::string conninfoValue(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    // A bare quote or backslash would end or alter the quoted value: it's becomes 'it\'s'.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string percentEncode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would be out of range for isalnum and for the hex index
  // below.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // A slash, 0x2F, splits into 2 and 15 and comes out as %2F.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

fs::path FindPgBinaries(const fs::path& explicit_dir) {
  std::vector<fs::path> candidates;
  if (!explicit_dir.empty()) {
    // Both an installation folder and its bin folder are accepted; findPGBinaries answers the
    // second kind.
    candidates.push_back(explicit_dir / "bin");
    candidates.push_back(explicit_dir);
  }
  candidates.push_back("/usr/lib/postgresql/15/bin");
  for (const auto& c : candidates) {
    if (access((c / "pg_ctl").c_str(), X_OK) == 0 && access((c / "postgres").c_str(), X_OK) == 0) {
      return c.lexically_normal();
    }
  }
  // An empty path means none was found; the methods that need a server program test for it.
  return {};
}

Status EnsurePgSystemUser(std::string_view name) {
  if (geteuid() != 0) return Ok();
  std::string n(name);
  if (getpwnam(n.c_str()) != nullptr) return Ok();
  // A name cannot start with a hyphen, so useradd cannot take it for an option.
  bool valid = !n.empty() && n.size() <= 32 && (n[0] == '_' || (n[0] >= 'a' && n[0] <= 'z'));
  for (char c : n)
    valid = valid && (c == '_' || c == '-' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
  if (!valid) return Fail(ErrorKind::kInvalidInput, "bad system user name \"" + n + "\"");
  const char* useradd =
      access("/usr/sbin/useradd", X_OK) == 0 ? "/usr/sbin/useradd" : "/sbin/useradd";
  // The default Identity makes no switch, so useradd keeps the root rights it needs.
  auto r = runCapture({useradd, "--system", "--user-group", "--no-create-home", "--home-dir",
                       "/nonexistent", "--shell", "/usr/sbin/nologin", n},
                      Identity{});
  if (!r) return std::unexpected(r.error());
  // Exit code 9: another process created it in the meantime.
  if (r->exit_code != 0 && r->exit_code != 9) {
    return Fail(ErrorKind::kInternal, "useradd " + n + ": " + trimmed(r->output));
  }
  return Ok();
}

std::string LocalDatabaseUrl(std::string_view user, std::string_view password, int port,
                             std::string_view dbname) {
  // Encoding keeps a password such as a@b from ending the login part early: it goes in as a%40b.
  return "postgres://" + percentEncode(user) + ":" + percentEncode(password) +
         "@127.0.0.1:" + std::to_string(port) + "/" + percentEncode(dbname) + "?sslmode=disable";
}

// A pid of 0 means the process is already reaped, so it must not be signalled or waited for again.
struct PgServer::Child {
  pid_t pid = 0;
  std::thread reader;  // forwards the server's output to the log, ends at EOF
};

PgServer::PgServer(PgServerOptions options) : opts_(std::move(options)) {
  bin_dir_ = FindPgBinaries(opts_.binaries_dir);
  // spawn changes to the root folder before exec, so a relative path would name another place for
  // the server than for this process.
  if (!opts_.data_dir.empty()) opts_.data_dir = fs::absolute(opts_.data_dir).lexically_normal();
  if (!opts_.runtime_dir.empty()) {
    opts_.runtime_dir = fs::absolute(opts_.runtime_dir).lexically_normal();
  }
}

void PgServer::Detach() {
  if (!child_) return;
  // Destroying a thread that is still joinable ends the program, so it is let go before the record
  // is dropped.
  if (child_->reader.joinable()) child_->reader.detach();
  child_.reset();
}

PgServer::~PgServer() {
  // Without this check Stop would go on to shut down a server that another process started on the
  // cluster.
  if (child_) (void)Stop();
}

void PgServer::log(std::string_view line) const {
  if (opts_.log) opts_.log(line);
}

bool PgServer::Running() const {
  if (!child_ || child_->pid <= 0) return false;
  return kill(child_->pid, 0) == 0;
}

pid_t PgServer::pid() const { return child_ ? child_->pid : 0; }

Status PgServer::InitCluster(std::string_view role, std::string_view password) {
  // For a cluster made here, PG_VERSION appears only with the rename at the end, so its presence
  // stands for a finished cluster and not for an initdb that was cut short.
  if (fs::exists(opts_.data_dir / "PG_VERSION")) return Ok();
  if (bin_dir_.empty()) return Fail(ErrorKind::kInternal, "PostgreSQL server binaries not found");
  if (!isRoleName(role)) {
    return Fail(ErrorKind::kInvalidInput, "bad database role name \"" + std::string(role) + "\"");
  }
  if (password.empty()) return Fail(ErrorKind::kInvalidInput, "empty database password");
  auto as = resolveIdentity(opts_.run_as_user);
  if (!as) return std::unexpected(as.error());

  const fs::path data = fs::absolute(opts_.data_dir).lexically_normal();
  std::error_code ec;
  fs::create_directories(data.parent_path(), ec);
  if (ec)
    return Fail(ErrorKind::kInternal,
                "create " + data.parent_path().string() + ": " + ec.message());

  // Built beside the target, because rename cannot move a folder to another file system.
  std::string tmpl = data.string() + ".init-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    return Fail(ErrorKind::kInternal, "create temporary cluster folder: " + errnoText(errno));
  }
  const fs::path tmp = tmpl;
  std::string pw_tmpl = data.string() + ".pw-XXXXXX";
  int pw_fd = mkostemp(pw_tmpl.data(), O_CLOEXEC);
  if (pw_fd < 0) {
    fs::remove_all(tmp, ec);
    return Fail(ErrorKind::kInternal, "create password file: " + errnoText(errno));
  }
  const fs::path pwfile = pw_tmpl;
  // Runs on each return from here on: the password file goes in every case, the new folder unless
  // it has been moved into place.
  struct Cleanup {
    fs::path pwfile, tmp;
    bool keep_tmp = false;
    ~Cleanup() {
      std::error_code e;
      fs::remove(pwfile, e);
      if (!keep_tmp) fs::remove_all(tmp, e);
    }
  } cleanup{pwfile, tmp};

  std::string content = std::string(password) + "\n";
  // initdb runs as another user when we are root, so the file must belong to that user to be
  // readable under mode 0600.
  bool wrote = fchmod(pw_fd, 0600) == 0 && (!as->change || fchown(pw_fd, as->uid, as->gid) == 0) &&
               write(pw_fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  int werr = errno;
  close(pw_fd);
  if (!wrote) return Fail(ErrorKind::kInternal, "write password file: " + errnoText(werr));
  if (auto st = ownedDir(tmp, *as); !st) return st;

  // The password goes in a file because arguments show up in the process list. UTF8 is the
  // encoding checkDatabaseEncoding asks for.
  auto r = runCapture({(bin_dir_ / "initdb").string(), "-D", tmp.string(), "-U", std::string(role),
                       "--pwfile=" + pwfile.string(), "-E", "UTF8", "--locale=C",
                       "--auth=scram-sha-256", "--no-instructions"},
                      *as);
  if (!r) return Fail(r.error().Wrap("initdb"));
  if (r->exit_code != 0) {
    return Fail(ErrorKind::kInternal, "initdb failed: " + trimmed(r->output));
  }
  // Only an empty folder is cleared away; one with content stays, and then the rename fails
  // instead of replacing it.
  if (fs::exists(data) && fs::is_directory(data) && fs::is_empty(data)) fs::remove(data, ec);
  if (rename(tmp.c_str(), data.c_str()) != 0) {
    return Fail(ErrorKind::kInternal, "move initialised cluster into place: " + errnoText(errno));
  }
  cleanup.keep_tmp = true;
  log("🐘 Initialised a new database cluster");
  return Ok();
}

// Frees the cluster for Start, because a second server on the same data folder refuses to run.
// Problems are only logged, as there is no result to return.
void PgServer::StopStale() {
  const fs::path pid_file = opts_.data_dir / "postmaster.pid";
  if (!fs::exists(pid_file)) return;
  if (bin_dir_.empty()) return;
  // The file's first line is the server's process id. When no such process exists the file is
  // only debris of a crash: the server removes it itself when it starts.
  {
    std::ifstream in(pid_file);
    long pid = 0;
    // Zero or a negative number would make kill address process groups, hence the test for pid >
    // 0. A live process, or a line that does not parse, is left for pg_ctl to judge.
    if (in >> pid && pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return;
  }
  auto as = resolveIdentity(opts_.run_as_user);
  if (!as) {
    log("⚠️ stale postgres: " + as.error().message);
    return;
  }
  auto r = runCapture(
      {(bin_dir_ / "pg_ctl").string(), "stop", "-D", opts_.data_dir.string(), "-m", "fast", "-w"},
      *as);
  if (!r) {
    log("stale postgres: pg_ctl stop: " + r.error().message);
    return;
  }
  if (r->exit_code == 0) {
    log("🐘 Stopped a Postgres left running by a previous session");
    return;
  }
  if (r->output.find("no server running") != std::string::npos) return;
  log("stale postgres: pg_ctl stop: exit status " + std::to_string(r->exit_code) + ": " +
      trimmed(r->output));
}

Status PgServer::Start(int port) {
  if (child_) return Fail(ErrorKind::kInternal, "database server already started");
  if (bin_dir_.empty()) return Fail(ErrorKind::kInternal, "PostgreSQL server binaries not found");
  if (!fs::exists(opts_.data_dir / "PG_VERSION")) {
    return Fail(ErrorKind::kInternal, "no database cluster in " + opts_.data_dir.string());
  }
  auto as = resolveIdentity(opts_.run_as_user);
  if (!as) return std::unexpected(as.error());
  const fs::path runtime = fs::absolute(opts_.runtime_dir).lexically_normal();
  // The server puts its Unix socket here, so the folder must exist and belong to the server's user
  // before the launch.
  if (auto st = ownedDir(runtime, *as); !st) return st;

  std::vector<std::string> argv = {(bin_dir_ / "postgres").string(),
                                   "-D",
                                   fs::absolute(opts_.data_dir).lexically_normal().string(),
                                   "-p",
                                   std::to_string(port),
                                   "-c",
                                   "listen_addresses=127.0.0.1",
                                   "-c",
                                   "unix_socket_directories=" + runtime.string()};
  // Each entry becomes two arguments: the pair work_mem and 8MB turns into -c and work_mem=8MB.
  for (const auto& [k, v] : opts_.settings) {
    argv.push_back("-c");
    argv.push_back(k + "=" + v);
  }

  int out_fd = -1;
  int pipe_read = -1;
  // A file takes precedence over the log callback; with neither, out_fd stays -1 and spawn sends
  // the output to /dev/null.
  if (!opts_.output_file.empty()) {
    out_fd = open(opts_.output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out_fd < 0) {
      return Fail(ErrorKind::kInternal,
                  "open " + opts_.output_file.string() + ": " + errnoText(errno));
    }
  } else if (opts_.log) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return Fail(ErrorKind::kInternal, "pipe: " + errnoText(errno));
    pipe_read = p[0];
    out_fd = p[1];
  }
  SpawnSpec spec{std::move(argv), *as, out_fd, true, opts_.stop_with_parent};
  auto pid = spawn(spec);
  // The server has its own copy now. Keeping the write end of the pipe open here would stop the
  // reader from seeing the end when the server exits.
  if (out_fd >= 0) close(out_fd);
  if (!pid) {
    if (pipe_read >= 0) close(pipe_read);
    return Fail(pid.error().Wrap("start database server"));
  }
  child_ = std::make_unique<Child>();
  child_->pid = *pid;
  port_ = port;
  if (pipe_read >= 0) {
    // Captures copies and not `this`, since after Detach the thread may outlive the object.
    child_->reader = std::thread([fd = pipe_read, logfn = opts_.log] {
      std::string pending;
      char buf[4096];
      for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        // A read can end anywhere in a line: ab, a line feed and cd logs ab now and keeps cd until
        // the rest arrives. The view passed to logfn is valid only during the call, as the text is
        // erased next.
        while ((nl = pending.find('\n')) != std::string::npos) {
          logfn(std::string_view(pending).substr(0, nl));
          pending.erase(0, nl + 1);
        }
      }
      if (!pending.empty()) logfn(pending);
      close(fd);
    });
  }

  // PQping needs no user or password, so readiness can be tested without credentials.
  const std::string ping =
      "host=127.0.0.1 port=" + std::to_string(port) + " dbname=postgres connect_timeout=2";
  const auto deadline = Clock::now() + opts_.start_timeout;
  for (;;) {
    int status = 0;
    // Looked at before each ping, so a server that dies early, for example on a port in use, is
    // reported at once and not at the deadline.
    pid_t w = waitpid(child_->pid, &status, WNOHANG);
    if (w == child_->pid) {
      child_->pid = 0;
      // Joined first, so the server's last lines are in the log before the error is returned.
      if (child_->reader.joinable()) child_->reader.join();
      child_.reset();
      std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                          : "signal " + std::to_string(WTERMSIG(status));
      return Fail(ErrorKind::kUnavailable, "database server exited during start-up (" + how +
                                               ") on port " + std::to_string(port));
    }
    if (PQping(ping.c_str()) == PQPING_OK) break;
    // Stop clears child_ before the error goes back, so Start may be called again.
    if (Clock::now() >= deadline) {
      (void)Stop();
      return Fail(ErrorKind::kUnavailable, "database server did not answer within " +
                                               std::to_string(opts_.start_timeout.count()) +
                                               " seconds");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  log("🐘 Database server listening on 127.0.0.1:" + std::to_string(port));
  return Ok();
}

Status PgServer::Stop() {
  if (child_) {
    Status result = Ok();
    if (child_->pid > 0) {
      kill(child_->pid, SIGINT);  // fast shutdown
      // Fast shutdown ends sessions and writes a checkpoint; give it a minute before giving up
      // on a clean stop (immediate shutdown still leaves a recoverable cluster).
      const auto deadline = Clock::now() + std::chrono::seconds(60);
      int status = 0;
      for (;;) {
        pid_t w = waitpid(child_->pid, &status, WNOHANG);
        // ECHILD means the process was already reaped elsewhere, which also counts as stopped.
        if (w == child_->pid || (w < 0 && errno == ECHILD)) break;
        if (Clock::now() >= deadline) {
          kill(child_->pid, SIGQUIT);
          // SIGQUIT makes the server quit without a checkpoint, so the next start has to recover
          // from the write-ahead log.
          waitpid(child_->pid, &status, 0);
          result = Fail(ErrorKind::kInternal, "database server did not stop in time");
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      child_->pid = 0;
    }
    // Waits for the rest of the output, so it is logged before the stop message.
    if (child_->reader.joinable()) child_->reader.join();
    child_.reset();
    if (result) log("🐘 Database server stopped");
    return result;
  }
  // Not ours: a server another process started on this cluster.
  if (!fs::exists(opts_.data_dir / "postmaster.pid")) return Ok();
  if (bin_dir_.empty()) return Fail(ErrorKind::kInternal, "PostgreSQL server binaries not found");
  auto as = resolveIdentity(opts_.run_as_user);
  if (!as) return std::unexpected(as.error());
  // -w makes pg_ctl wait for the shutdown, so success means the server is gone.
  auto r = runCapture(
      {(bin_dir_ / "pg_ctl").string(), "stop", "-D", opts_.data_dir.string(), "-m", "fast", "-w"},
      *as);
  if (!r) return Fail(r.error().Wrap("pg_ctl stop"));
  if (r->exit_code != 0 && r->output.find("no server running") == std::string::npos) {
    return Fail(ErrorKind::kInternal, "pg_ctl stop: " + trimmed(r->output));
  }
  return Ok();
}

Status PgServer::EnsureDatabase(std::string_view dbname, std::string_view role,
                                std::string_view password) {
  if (!isRoleName(dbname) || !isRoleName(role)) {
    return Fail(ErrorKind::kInvalidInput, "bad database or role name");
  }
  // Start records the port, so it has to run first.
  if (port_ == 0) return Fail(ErrorKind::kInternal, "database server not started");
  const std::string info = "host=127.0.0.1 port=" + std::to_string(port_) +
                           " dbname=postgres connect_timeout=5 user=" + conninfoValue(role) +
                           " password=" + conninfoValue(password);
  try {
    pqxx::connection c(info);
    // CREATE DATABASE cannot run inside a transaction block, which rules out an ordinary
    // pqxx::work.
    pqxx::nontransaction n(c);
    auto r = n.exec_params("SELECT 1 FROM pg_database WHERE datname = $1", std::string(dbname));
    // Makes repeated calls harmless: an existing database is left as it is, whoever owns it.
    if (!r.empty()) return Ok();
    // Names were checked to be plain identifiers above; quote_name quotes them anyway.
    n.exec("CREATE DATABASE " + c.quote_name(std::string(dbname)) + " OWNER " +
           c.quote_name(std::string(role)) + " ENCODING 'UTF8'");
    log("🐘 Created database " + std::string(dbname));
    return Ok();
  } catch (const pqxx::sql_error& e) {
    if (e.sqlstate() == "42P04") return Ok();  // created concurrently
    return Fail(ErrorKind::kInternal,
                "create database " + std::string(dbname) + ": " + trimmed(e.what()));
  } catch (const std::exception& e) {
    // Errors other than SQL ones, such as a refused connection, end here and are reported as
    // unavailable, not internal.
    return Fail(ErrorKind::kUnavailable,
                "create database " + std::string(dbname) + ": " + trimmed(e.what()));
  }
}

}  // namespace dorvex::desktop
