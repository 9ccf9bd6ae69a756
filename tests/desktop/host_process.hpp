#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dorvex::testing {

// The built dorvex-desktop run as a separate process with a clean environment, its output
// (standard output and error) in a file.
class HostProcess {
 public:
  struct Config {
    std::filesystem::path data_dir;
    std::vector<std::string> args = {"--headless"};
    std::map<std::string, std::string> env;  // added to PATH and DORVEX_DATA_DIR
    std::optional<uid_t> uid;                // run as this user (and its group)
    std::filesystem::path output;            // default: data_dir + ".out"
    std::optional<std::string> stdin_text;   // default: /dev/null
    // Run the host through these (e.g. dbus-run-session -- timeout 120); absolute paths.
    std::vector<std::string> prefix;
  };

  explicit HostProcess(Config config);
  ~HostProcess();  // SIGKILLs a host still running

  pid_t pid() const { return pid_; }
  std::string Output() const;
  // Waits for the "ready at" line; answers the web port, or 0 when the host exited first or
  // the limit passed.
  int WaitReady(std::chrono::seconds limit = std::chrono::seconds(90));
  bool WaitOutput(const std::string& text, std::chrono::seconds limit);
  void Signal(int sig);
  // Exit status, or nullopt when it did not end in time; -signal when killed by one.
  std::optional<int> Wait(std::chrono::seconds limit);

 private:
  Config config_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};
std::optional<HttpAnswer> HttpGet(int port, const std::string& path);

// The local addresses of TCP listeners on `port` (from /proc/net/tcp and tcp6), in hex as the
// kernel writes them ("0100007F" is 127.0.0.1).
std::vector<std::string> ListeningAddresses(int port);

// Runs argv as `uid` (when given) and answers its exit status.
int RunAs(const std::vector<std::string>& argv, std::optional<uid_t> uid);

std::string ReadFile(const std::filesystem::path& p);

// The postmaster of the cluster in <data>/db, from its pid file (0 when there is none).
pid_t PostmasterPid(const std::filesystem::path& data);
// Alive and not a zombie (a postmaster orphaned by a killed host may linger as one).
bool Alive(pid_t pid);
// Waits for a process that is not our child to be gone.
bool Gone(pid_t pid, std::chrono::seconds limit);

// The processes named dorvex-desktop whose command line contains `arg` (empty: any) and whose
// environment has DORVEX_DATA_DIR=`data_dir`.
std::vector<pid_t> DesktopProcesses(const std::filesystem::path& data_dir,
                                    const std::string& arg = "");
// The postmasters running on the cluster in <data>/db.
int CountPostmasters(const std::filesystem::path& data);

}  // namespace dorvex::testing
