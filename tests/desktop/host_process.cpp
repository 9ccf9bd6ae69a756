/*
 * Runs the desktop host and helper commands as child processes and looks at their effects from
 * outside. spawn forks and executes; HostProcess wraps it with a small fixed environment and an
 * output file, and its waiting methods poll that file or waitpid. WaitReady and Wait set reaped_
 * when they collect the child, and from then on no signal goes to pid_, since the kernel may give
 * the number to another process. The other helpers read sockets, files and /proc, so they also
 * work on processes that are not children of the tests, such as a postmaster.
 */
#include "host_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace dorvex::testing {

namespace {

void becomeUser(uid_t uid) {
  passwd* pw = getpwuid(uid);
  gid_t gid = pw ? pw->pw_gid : uid;
  // The order matters: once setuid has given up root, the process may no longer change its groups.
  // _exit ends the forked child without running the test program's exit handlers.
  if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            std::optional<uid_t> uid, int out_fd, int in_fd = -1) {
  std::vector<std::string> a = args, e = env;
  std::vector<char*> argv, envp;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_fd >= 0 ? in_fd : open("/dev/null", O_RDONLY), 0);
    if (out_fd >= 0) {
      dup2(out_fd, 1);
      dup2(out_fd, 2);
    }
    // Closes the descriptors from 3 up, so the child keeps only standard input, output and error.
    // It has to follow the dup2 calls, which still need the originals.
    syscall(SYS_close_range, 3u, ~0u, 0u);
    // A process group of its own keeps signals sent to the tests' group, such as Ctrl-C in a
    // terminal, away from the child.
    setpgid(0, 0);
    if (uid) becomeUser(*uid);
    // execve does no PATH search, so argv[0] has to be a path; 127 reports that it could not be
    // executed.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

HostProcess::HostProcess(Config config) : config_(std::move(config)) {
  if (config_.output.empty()) config_.output = config_.data_dir.string() + ".out";
  // The file is appended to, so a second host given the same path would have the first one's lines
  // in its output, and WaitReady could match an old one.
  int fd = open(config_.output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  std::vector<std::string> args = config_.prefix;
  args.push_back(DORVEX_DESKTOP_BIN);
  args.insert(args.end(), config_.args.begin(), config_.args.end());
  std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                  "DORVEX_DATA_DIR=" + config_.data_dir.string()};
  for (const auto& [k, v] : config_.env) env.push_back(k + "=" + v);
  int in = -1;
  if (config_.stdin_text) {
    const std::string path = config_.output.string() + ".in";
    { std::ofstream(path, std::ios::binary) << *config_.stdin_text; }
    in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  pid_ = spawn(args, env, config_.uid, fd, in);
  close(fd);
  if (in >= 0) close(in);
}

HostProcess::~HostProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string HostProcess::Output() const {
  std::ifstream in(config_.output, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool HostProcess::WaitOutput(const std::string& text, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Output().find(text) != std::string::npos;
}

int HostProcess::WaitReady(std::chrono::seconds limit) {
  static const std::regex kReady("Dorvex Hotel is ready at http://127\\.0\\.0\\.1:(\\d+)/");
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string out = Output();
    std::smatch m;
    if (std::regex_search(out, m, kReady)) return std::stoi(m[1]);
    int status;
    // An exit before the ready line ends the wait early with 0 instead of using up the whole
    // limit. WNOHANG keeps the loop from blocking while the host still runs.
    if (!reaped_ && waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      return 0;
    }
    if (reaped_) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

void HostProcess::Signal(int sig) {
  if (!reaped_) kill(pid_, sig);
}

std::optional<int> HostProcess::Wait(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      // A normal end gives the exit status, 0 or more; death by a signal gives a negative number,
      // for example -9 for SIGKILL.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::optional<HttpAnswer> HttpGet(int port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A read that gets nothing for 5 seconds fails, which ends the loop below. Otherwise the loop
  // ends when the server closes the connection, as the request asks.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return std::nullopt;
  }
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)!write(fd, req.data(), req.size());
  std::string raw;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) raw.append(buf, static_cast<std::size_t>(n));
  close(fd);
  auto end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return std::nullopt;
  HttpAnswer ans;
  // In "HTTP/1.1 200 OK" the status begins at index 9 and has three digits.
  ans.status = std::stoi(raw.substr(9, 3));
  std::istringstream head(raw.substr(0, end));
  std::string line;
  std::getline(head, line);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ans.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  ans.body = raw.substr(end + 4);
  return ans;
}

std::vector<std::string> ListeningAddresses(int port) {
  std::vector<std::string> out;
  char want[8];
  std::snprintf(want, sizeof want, "%04X", port);
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream ss(line);
      std::string sl, local, remote, state;
      ss >> sl >> local >> remote >> state;
      if (state != "0A") continue;  // LISTEN
      auto colon = local.find(':');
      if (local.substr(colon + 1) == want) out.push_back(local.substr(0, colon));
    }
  }
  return out;
}

int RunAs(const std::vector<std::string>& argv, std::optional<uid_t> uid) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  pid_t pid = spawn(argv, env, uid, -1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

pid_t PostmasterPid(const std::filesystem::path& data) {
  std::ifstream in(data / "db" / "postmaster.pid");
  // Stays 0 when the file cannot be opened, and Alive answers false for 0.
  pid_t pid = 0;
  in >> pid;
  return pid;
}

bool Alive(pid_t pid) {
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The process name in parentheses may itself hold spaces or brackets, so the search is for the
  // last one. In "42 (a) b) S 1" the state letter S stands two places after it; Z marks a zombie.
  auto close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) != "Z";
}

bool Gone(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (Alive(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return !Alive(pid);
}

namespace {
// NUL-separated /proc texts as a list.
std::vector<std::string> procList(pid_t pid, const char* what) {
  std::string raw = ReadFile("/proc/" + std::to_string(pid) + "/" + what);
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Each entry ends with a NUL, so -D NUL /x/db NUL gives two entries. Text after the last NUL
    // is dropped, and a file that cannot be read gives an empty list.
    if (raw[i] == '\0') {
      out.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

template <class F>
void eachProcess(F f) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    pid_t pid = std::stoi(name);
    if (Alive(pid)) f(pid);
  }
}
}  // namespace

std::vector<pid_t> DesktopProcesses(const std::filesystem::path& data_dir, const std::string& arg) {
  std::vector<pid_t> out;
  const std::string want_env = "DORVEX_DATA_DIR=" + data_dir.string();
  eachProcess([&](pid_t pid) {
    std::string comm = ReadFile("/proc/" + std::to_string(pid) + "/comm");
    // The kernel cuts comm to 15 characters, and the 14 of dorvex-desktop fit. Comparing it leaves
    // out a wrapper given as prefix, whose command line also names the binary.
    if (comm != "dorvex-desktop\n") return;
    auto args = procList(pid, "cmdline");
    if (!arg.empty() && std::find(args.begin(), args.end(), arg) == args.end()) return;
    auto env = procList(pid, "environ");
    // Whole entries are compared, so a folder data2 is not taken for data.
    if (std::find(env.begin(), env.end(), want_env) == env.end()) return;
    out.push_back(pid);
  });
  return out;
}

int CountPostmasters(const std::filesystem::path& data) {
  int n = 0;
  const std::string cluster = (data / "db").string();
  eachProcess([&](pid_t pid) {
    auto args = procList(pid, "cmdline");
    // Needs -D and the folder as two neighbouring arguments. PostgreSQL's own child processes
    // replace their command line with a title, so they are not counted.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "-D" && args[i + 1] == cluster) ++n;
    }
  });
  return n;
}

}  // namespace dorvex::testing
