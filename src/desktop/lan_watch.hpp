#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "desktop/power.hpp"

namespace dorvex::desktop {

// What the LAN service reports: whether any LAN listener is open, and how many other
// devices (distinct remote addresses) are connected through it.
struct LanSummary {
  bool listening = false;
  int devices = 0;
};
using LanSummaryFn = std::function<LanSummary()>;

// The summary of a host without a LAN service: serving this computer only.
LanSummary lanOff();

inline constexpr std::string_view kKeepAwakeReason = "Serving Dorvex Hotel to other computers";

// The tray's status line for a LAN summary.
std::string lanStatusLine(bool on, int devices);

// The quit confirmation's message for `devices` other devices (1 or more).
std::string quitQuestion(int devices);

// At once and then every `every` until `stop`: read the summary, hold or release sleep to
// match it (logging the change), and report (on, devices) to `status`.
void watchLAN(std::stop_token stop, const LanSummaryFn& summary, Keeper& keeper,
              const std::function<void(bool on, int devices)>& status,
              std::chrono::milliseconds every = std::chrono::seconds(5));

}  // namespace dorvex::desktop
