#include "platform/signals.hpp"

#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace dorvex::platform {

namespace {
std::mutex g_mu;  // guards g_handler and g_pending
std::function<void(int)> g_handler;
int g_pending = 0;  // a signal that arrived while no handler was set
std::atomic<bool> g_received{false};
std::once_flag g_once;
}  // namespace

void InterruptSignals::Install() {
  std::call_once(g_once, [] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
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
