#include "platform/signals.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace dorvex::platform {

namespace {
std::mutex g_mu;  // guards g_handler and g_pending
std::function<void(int)> g_handler;
int g_pending = 0;  // a signal that arrived while no handler was set
std::atomic<bool> g_received{false};
std::once_flag g_once;
std::atomic<pid_t> g_watcher{0};  // the thread that waits for the signals

// A library may start threads before main (the web view's script engine does), and those keep
// both signals unblocked: one delivered there is passed on to the watcher instead of ending
// the process.
void forward(int sig) {
  int saved = errno;
  if (pid_t tid = g_watcher.load(); tid != 0) ::syscall(SYS_tgkill, ::getpid(), tid, sig);
  errno = saved;
}
}  // namespace

void InterruptSignals::Install() {
  std::call_once(g_once, [] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
      g_watcher.store(static_cast<pid_t>(::syscall(SYS_gettid)));
      g_watcher.notify_all();
      for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        g_received.store(true);
        std::function<void(int)> fn;
        {
          std::lock_guard lock(g_mu);
          if (!g_handler) {
            g_pending = sig;
            continue;
          }
          fn = g_handler;
        }
        fn(sig);
      }
    }).detach();
    g_watcher.wait(0);
    struct sigaction sa {};
    sa.sa_handler = forward;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
  });
}

void InterruptSignals::SetHandler(std::function<void(int)> fn) {
  int pending = 0;
  {
    std::lock_guard lock(g_mu);
    g_handler = fn;
    if (g_handler) std::swap(pending, g_pending);
  }
  if (pending != 0 && fn) fn(pending);
}

bool InterruptSignals::Received() { return g_received.load(); }

}  // namespace dorvex::platform
