#pragma once

#include <chrono>

#include "core/values/date.hpp"

namespace dorvex {

// The one source of "now" for everything that decides by time (token expiry, rate windows, PIN
// attempts, housekeeping due times, business dates). Injected, so tests can move it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant Now() const = 0;
};

class SystemClock final : public Clock {
 public:
  Instant Now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace dorvex
