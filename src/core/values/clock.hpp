#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/values/date.hpp"

namespace dorvex {

// The one source of "now" for everything that decides by time (token expiry, rate windows, PIN
// attempts, housekeeping stamps, business dates). Injected, so tests can move it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant Now() const = 0;
};

class SystemClock final : public Clock {
 public:
  Instant Now() const override { return std::chrono::system_clock::now(); }
};

// The machine's time zone as an IANA name ("Asia/Colombo"): TZ when it names a zone, else
// /etc/timezone, else the target of the /etc/localtime link; "UTC" when none says.
std::string MachineTimeZone();
// Whether `name` is a zone of the system's time-zone database (a plain relative name such as
// "Europe/London"; never a path that leaves the database's folder).
bool KnownTimeZone(std::string_view name);

}  // namespace dorvex
