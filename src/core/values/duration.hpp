#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace dorvex {

// Durations written as a signed sequence of decimal numbers with units: "15m", "1h30m", "1.5h",
// "300ms", "-2h45m30s". Units: ns, us, µs, ms, s, m, h; "0" alone is allowed.
// Failure: kInvalidInput, e.g. `time: invalid duration "abc"`.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The same notation, shortest form: "0s", "12ns", "850µs", "1.234ms", "2.5s", "1m30s",
// "2h0m0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace dorvex
