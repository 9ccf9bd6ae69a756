/*
 * Starts programs with fork and execve, either detached or with their output captured. The
 * argument arrays are built before the fork, because the child of a threaded process may only make
 * async-signal-safe calls until exec. Both children close descriptors from 3 up and clear the
 * signal mask.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.hpp"

// Relaunch hands this environment on unchanged, while RunCapture builds its own.
extern char** environ;

namespace dorvex::platform {

Status Relaunch(const std::vector<std::string>& args) {
  auto exe = ExecutablePath();
  if (exe.empty()) return Fail(ErrorKind::kInternal, "relaunch: the executable is not known");
  std::vector<std::string> store;
  store.push_back(exe.string());
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Double fork: the new instance is not our child, so nobody has to reap it.
  pid_t pid = ::fork();
  if (pid < 0) return Fail(ErrorKind::kInternal, "relaunch: fork: " + std::string(strerror(errno)));
  if (pid == 0) {
    // The middle process leaves at once, so the waitpid below is short. Ok from Relaunch therefore
    // means that the first fork worked, not that the new program started.
    if (::fork() != 0) _exit(0);
    ::setsid();
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    // The signal mask survives execve. Without this reset, the new program would start with SIGINT
    // and SIGTERM blocked whenever this process has them blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return Ok();
}

}  // namespace dorvex::platform

namespace dorvex::platform {

Result<CommandResult> RunCapture(const std::vector<std::string>& args) {
  if (args.empty()) return Fail(ErrorKind::kInvalidInput, "no command");
  std::vector<std::string> store = args;
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string env_path = "PATH=/usr/bin:/bin", env_lc = "LC_ALL=C";
  char* envp[] = {env_path.data(), env_lc.data(), nullptr};
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    return Fail(ErrorKind::kInternal, "pipe: " + std::string(strerror(errno)));
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(p[0]);
    ::close(p[1]);
    return Fail(ErrorKind::kInternal, "fork: " + std::string(strerror(errno)));
  }
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDONLY);
    // dup2 clears close-on-exec on the copies, so 0, 1 and 2 survive the exec while the pipe's own
    // descriptors do not.
    if (devnull < 0 || ::dup2(devnull, 0) < 0 || ::dup2(p[1], 1) < 0 || ::dup2(p[1], 2) < 0) {
      _exit(127);
    }
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp);
    // Reached only when execve failed; the caller sees it as exit code 127, not as a Fail.
    _exit(127);
  }
  ::close(p[1]);
  CommandResult r;
  char buf[4096];
  // Reads until end of file, which comes once every copy of the write end is closed. That is why
  // the parent closed its own copy first. The wait comes after the loop, since a child blocked on
  // a full pipe would never exit.
  for (;;) {
    ssize_t n = ::read(p[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(p[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace dorvex::platform
