#pragma once

#include <functional>

namespace dorvex::platform {

// The interrupt and terminate signals, received by one watcher thread instead of asynchronous
// handlers. Install() must run first thing in main, before any other thread exists: it blocks
// both signals in the calling thread, every thread started later inherits that mask, and child
// processes get their mask reset by the spawner.
class InterruptSignals {
 public:
  static void Install();
  // Calls `fn` (on the watcher thread) for each signal from now on; when a signal already
  // arrived while no handler was set, `fn` is called at once for it. nullptr stops listening:
  // later signals are only remembered.
  static void SetHandler(std::function<void(int signal)> fn);
  // A signal has arrived since Install().
  static bool Received();
};

}  // namespace dorvex::platform
