#pragma once

#include <chrono>
#include <mutex>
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

// A clock that moves only when told: for tests, and for anything that replays time.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Instant start = Instant{}) : now_(start) {}
  Instant Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Set(Instant t) {
    std::lock_guard lock(mu_);
    now_ = t;
  }
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    now_ += std::chrono::duration_cast<Instant::duration>(d);
  }

 private:
  mutable std::mutex mu_;  // guards now_: tests move it while workers read it
  Instant now_;
};

// The machine's time zone as an IANA name ("Asia/Colombo"): TZ when it names a zone, else
// /etc/timezone, else the target of the /etc/localtime link; "UTC" when none says.
std::string MachineTimeZone();
// Whether `name` is a zone of the system's time-zone database (a plain relative name such as
// "Europe/London"; never a path that leaves the database's folder).
bool KnownTimeZone(std::string_view name);

}  // namespace dorvex
