#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace dorvex {

// A calendar day without time or zone (business dates, "YYYY-MM-DD").
class Date {
 public:
  constexpr Date() = default;  // 1970-01-01

  // Strict "YYYY-MM-DD" of a real calendar day (years 0000-9999).
  // Failure: kInvalidInput "invalid date: <text>".
  static Result<Date> Parse(std::string_view text);
  // Fails the same way when the day does not exist (2026-02-29).
  static Result<Date> FromYmd(int year, int month, int day);
  static constexpr Date FromDaysSinceEpoch(std::int64_t days) {
    Date d;
    d.days_ = days;
    return d;
  }
  // The UTC calendar day of an instant.
  static Date FromTimePoint(std::chrono::system_clock::time_point tp);

  std::string ToString() const;
  int Year() const;
  int Month() const;    // 1..12
  int Day() const;      // 1..31
  int Weekday() const;  // 0 = Sunday .. 6 = Saturday
  constexpr std::int64_t DaysSinceEpoch() const { return days_; }
  // Midnight UTC at the start of the day.
  std::chrono::system_clock::time_point ToTimePoint() const;

  constexpr Date AddDays(std::int64_t n) const { return FromDaysSinceEpoch(days_ + n); }
  // Whole days from `from` to `to` (negative when `to` is earlier).
  static constexpr std::int64_t DaysBetween(Date from, Date to) { return to.days_ - from.days_; }

  auto operator<=>(const Date&) const = default;

 private:
  std::int64_t days_ = 0;
};

// Whether a date lies in 1900-01-01 … 2200-12-31, the span the plain request forms
// ("YYYY-MM-DD", "YYYY-MM-DDTHH:MM") accept: well inside what an Instant holds, so such a date
// never wraps when it becomes an instant.
bool InPlainDateRange(Date d);

using Instant = std::chrono::system_clock::time_point;

// "2026-03-01T09:30:00Z": UTC, whole seconds.
std::string FormatRfc3339(Instant t);
// Fractional seconds kept with trailing zeros removed: "2026-03-01T09:30:00.25Z".
std::string FormatRfc3339Nano(Instant t);
// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", from 1677-09-21T00:12:43.145224192Z to
// 2262-04-11T23:47:16.854775807Z (what an Instant holds). Failure: kInvalidInput
// "invalid timestamp: <text>".
Result<Instant> ParseRfc3339(std::string_view text);

}  // namespace dorvex
