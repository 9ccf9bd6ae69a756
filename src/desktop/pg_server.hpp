#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace dorvex::desktop {

// Receives one line at a time: the controller's own messages and, when no output file is set,
// the server's output.
using PgLogFn = std::function<void(std::string_view line)>;

// The folder holding initdb, postgres and pg_ctl: `explicit_dir` when given (itself or its bin/),
// then the system's PostgreSQL 15. Empty when none has pg_ctl.
std::filesystem::path FindPgBinaries(const std::filesystem::path& explicit_dir = {});

// Account the server runs under when this process is root (initdb and postgres refuse root).
inline constexpr std::string_view kDefaultPgSystemUser = "dorvex-pg";

// Creates the system account `name` (no home, no login shell) when it does not exist. Only
// root can; for any other caller it is a no-op.
Status EnsurePgSystemUser(std::string_view name);

// "postgres://user:password@127.0.0.1:port/dbname?sslmode=disable", user and password
// percent-encoded.
std::string LocalDatabaseUrl(std::string_view user, std::string_view password, int port,
                             std::string_view dbname);

struct PgServerOptions {
  std::filesystem::path binaries_dir;  // see FindPgBinaries; empty = search
  std::filesystem::path data_dir;      // the cluster; PG_VERSION marks an initialised one
  std::filesystem::path runtime_dir;   // the server's working folder: its unix socket lives here
  // Account to run initdb, postgres and pg_ctl as when this process is root; the data and
  // runtime folders are handed to it (mode 0700). Ignored when not root: they run as us.
  std::string run_as_user = std::string(kDefaultPgSystemUser);
  // Extra "-c name=value" server settings (e.g. max_connections, fsync=off for tests).
  std::vector<std::pair<std::string, std::string>> settings;
  // When set, the server's stdout/stderr are appended to this file (and the server can outlive
  // this process); otherwise they go line by line to `log`.
  std::filesystem::path output_file;
  // Ask the kernel to stop the server (fast shutdown) if the thread that started it dies.
  bool stop_with_parent = false;
  std::chrono::seconds start_timeout{15};
  PgLogFn log;
};

// Controls one PostgreSQL cluster and its server process. Holds no global state; several can
// run side by side on different folders and ports. Not thread-safe: one owner drives it.
class PgServer {
 public:
  explicit PgServer(PgServerOptions options);
  ~PgServer();  // stops a server this object started and did not stop
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // Initialises the cluster when data_dir has no PG_VERSION; an existing cluster is left as it
  // is. initdb runs in a temporary sibling folder that is renamed to data_dir only when it
  // succeeded: UTF8, locale C, superuser `role` with `password` (handed over in a 0600 file that
  // is removed afterwards), scram-sha-256 for every local and TCP connection.
  Status InitCluster(std::string_view role, std::string_view password);

  // Stops a server left running from data_dir by an earlier run (postmaster.pid present):
  // logs "🐘 Stopped a Postgres left running by a previous session" on success, nothing when
  // no server was running, a warning on any other failure. Never fails the caller.
  void StopStale();

  // Starts the server on 127.0.0.1:port (and a unix socket in runtime_dir only) and waits until
  // it accepts connections, at most start_timeout. Fails when the port is taken, the server
  // exits, or it does not answer in time (it is then stopped again).
  Status Start(int port);

  // Fast shutdown; returns when the server has stopped. Works for a server started by this
  // object and, through pg_ctl, for one started by another process on the same data_dir.
  Status Stop();

  // Lets a server this object started run on after the object is gone (its output must go to
  // output_file); stop it later with Stop() from any PgServer on the same data_dir.
  void Detach();

  bool Running() const;  // a server started by this object is alive
  pid_t pid() const;     // its process id, or 0
  int port() const { return port_; }
  const PgServerOptions& options() const { return opts_; }

  // Creates database `dbname` owned by `role` when it does not exist, connecting as `role` to
  // the running server over TCP.
  Status EnsureDatabase(std::string_view dbname, std::string_view role, std::string_view password);

 private:
  struct Child;
  void log(std::string_view line) const;

  PgServerOptions opts_;
  std::filesystem::path bin_dir_;
  int port_ = 0;
  std::unique_ptr<Child> child_;
};

}  // namespace dorvex::desktop
