/*
 * Polls a summary source in a loop, has the keeper hold or release system sleep to match, and
 * hands the same figures to a status callback. The two text builders only word such figures and
 * keep no state.
 */
#include "desktop/lan_watch.hpp"

#include <condition_variable>
#include <mutex>

#include "core/log/logger.hpp"

namespace dorvex::desktop {

LanSummary lanOff() { return {}; }

std::string lanStatusLine(bool on, int devices) {
  if (!on) return "LAN mode: off — this computer only";
  return "LAN mode: on — " + std::to_string(devices) + " other device(s) connected";
}

std::string quitQuestion(int devices) {
  std::string who = devices == 1 ? std::string("1 other device is")
                                 : std::to_string(devices) + " other devices are";
  return who +
         " using Dorvex through this computer. Quitting disconnects them until you open Dorvex "
         "again.";
}

void watchLAN(std::stop_token stop, const LanSummaryFn& summary, Keeper& keeper,
              const std::function<void(bool, int)>& status, std::chrono::milliseconds every) {
  std::mutex mu;
  std::condition_variable_any cv;
  for (;;) {
    LanSummary s = summary ? summary() : lanOff();
    // Compared after Set, so a line is logged on a change and not on each round.
    const bool was = keeper.Awake();
    if (auto st = keeper.Set(s.listening, kKeepAwakeReason); !st) {
      log::Line("power: " + st.error().message);
    } else if (keeper.Awake() != was) {
      log::Line(keeper.Awake() ? "☕ Preventing sleep while LAN mode is on"
                               : "💤 Sleep allowed again");
    }
    if (status) status(s.listening, s.devices);
    std::unique_lock lock(mu);
    // The predicate stays false and nothing notifies, so the wait ends at the timeout or on a stop
    // request, which cuts the pause short.
    if (cv.wait_for(lock, stop, every, [] { return false; }) || stop.stop_requested()) return;
  }
}

}  // namespace dorvex::desktop
