#pragma once

#include <memory>
#include <string_view>

#include "core/error.hpp"

namespace dorvex::platform {

// One held "keep the computer awake" request; the hold ends when this is destroyed.
class SleepHold {
 public:
  virtual ~SleepHold() = default;
};

// Whether this computer has a service that can hold sleep off (logind on the system bus).
bool SleepInhibitorAvailable();

// Asks the system not to sleep or go idle until the hold is dropped; `why` is shown to the
// user by tools that list holds. Fails with kUnavailable when no such service answers.
Result<std::unique_ptr<SleepHold>> HoldSleep(std::string_view who, std::string_view why);

}  // namespace dorvex::platform
