/*
 * Converts between calendar dates and a count of days from 1970-01-01, and reads and writes RFC
 * 3339 timestamps on top of that count. Text passes fixed-width digit checks and then the range
 * checks of FromYmd before daysFromCivil does its arithmetic; output runs the other way through
 * civilFromDays. C++ division truncates toward zero, so times before 1970 need a correction
 * wherever they are split into days or seconds.
 */
#include "core/values/date.hpp"

#include <cstdio>
#include <limits>
#include <ratio>

namespace dorvex {
namespace {

// Proleptic Gregorian conversions (H. Hinnant's days_from_civil / civil_from_days).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls at the very end of its year. 1970-01-01
  // becomes year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives
  // 0.
  y -= m <= 2;
  // Subtracting 399 first makes the division round down for negative years, which keeps yoe in
  // 0..399 and its unsigned cast valid.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t y;
  unsigned m, d;
};

constexpr Civil civilFromDays(std::int64_t z) {
  z += 719468;
  // Rounds down as in daysFromCivil, so doe stays in 0..146096 for days far before 1970 too.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of doe before dividing by 365; without the corrections the last days
  // of a cycle would spill into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula of daysFromCivil, with 0 meaning March. For doy 306 it gives mp 10,
  // so d is 1 and m is 1, and the return moves January back into the following calendar year.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

bool isLeap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Indexes the table by m - 1, so m must already be within 1..12.
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` digits at text[pos].
bool digits(std::string_view text, size_t pos, size_t n, int& out) {
  // Signs and spaces fail the digit test below. On failure `out` may be unset or partly built, so
  // callers use it only after true.
  if (pos + n > text.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// Floor division of a time point into whole seconds since the epoch and leftover nanoseconds.
void splitSeconds(Instant t, std::int64_t& secs, std::int64_t& nanos) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  secs = ns / 1'000'000'000;
  nanos = ns % 1'000'000'000;
  // One nanosecond before 1970 divides to 0 seconds and -1 nanoseconds; this turns it into second
  // -1 with 999999999 nanoseconds.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
}

std::string formatSeconds(std::int64_t secs) {
  std::int64_t days = secs / 86400, rem = secs % 86400;
  // Second -1 becomes day -1 with remainder 86399, printed as 1969-12-31T23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  Civil c = civilFromDays(days);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(c.y),
                c.m, c.d, static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
                static_cast<int>(rem % 60));
  return buf;
}

}  // namespace

Result<Date> Date::FromYmd(int year, int month, int day) {
  // The order matters: the month is checked before daysInMonth uses it as an index, and day < 1 is
  // caught before the unsigned cast could turn a negative day into a huge one.
  if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month))) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "invalid date: %04d-%02d-%02d", year, month, day);
    return Fail(ErrorKind::kInvalidInput, buf);
  }
  return FromDaysSinceEpoch(
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
}

Result<Date> Date::Parse(std::string_view text) {
  int y, m, d;
  // The length test comes first because the separator checks index the text directly.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(text, 0, 4, y) ||
      !digits(text, 5, 2, m) || !digits(text, 8, 2, d))
    return Fail(ErrorKind::kInvalidInput, "invalid date: " + std::string(text));
  auto r = FromYmd(y, m, d);
  if (!r) return Fail(ErrorKind::kInvalidInput, "invalid date: " + std::string(text));
  return r;
}

Date Date::FromTimePoint(std::chrono::system_clock::time_point tp) {
  std::int64_t secs, nanos;
  splitSeconds(tp, secs, nanos);
  std::int64_t days = secs / 86400;
  // splitSeconds has already rounded down to seconds; this does the same for days, so any moment
  // of 1969-12-31 gives day -1 and not 0.
  if (secs % 86400 < 0) --days;
  return FromDaysSinceEpoch(days);
}

std::string Date::ToString() const {
  Civil c = civilFromDays(days_);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.y), c.m, c.d);
  return buf;
}

int Date::Year() const { return static_cast<int>(civilFromDays(days_).y); }
int Date::Month() const { return static_cast<int>(civilFromDays(days_).m); }
int Date::Day() const { return static_cast<int>(civilFromDays(days_).d); }
int Date::Weekday() const {
  std::int64_t w = (days_ + 4) % 7;  // 1970-01-01 was a Thursday
  // The remainder is negative for days before 1969-12-28: day -5 gives -1, which becomes 6, a
  // Saturday.
  return static_cast<int>(w < 0 ? w + 7 : w);
}

std::chrono::system_clock::time_point Date::ToTimePoint() const {
  // The conversion to clock ticks does no range check, so the caller must keep the day within what
  // an Instant holds; year 9999 parses as a Date but does not fit.
  return std::chrono::system_clock::time_point(std::chrono::seconds(days_ * 86400));
}

std::string FormatRfc3339(Instant t) {
  std::int64_t secs, nanos;
  splitSeconds(t, secs, nanos);
  return formatSeconds(secs) + "Z";
}

std::string FormatRfc3339Nano(Instant t) {
  std::int64_t secs, nanos;
  splitSeconds(t, secs, nanos);
  std::string s = formatSeconds(secs);
  // The nonzero test also guarantees that trimming stops at a digit. 250000000 is padded to
  // ".250000000" and trimmed to ".25".
  if (nanos != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    s += frac;
  }
  return s + "Z";
}

Result<Instant> ParseRfc3339(std::string_view text) {
  auto bad = [&] {
    return Fail(ErrorKind::kInvalidInput, "invalid timestamp: " + std::string(text));
  };
  int hh, mi, ss;
  // Twenty characters is the shortest form, ending in "Z"; this makes the fixed positions up to
  // text[19] valid to read.
  if (text.size() < 20) return bad();
  auto date = Date::Parse(text.substr(0, 10));
  if (!date || text[10] != 'T' || text[13] != ':' || text[16] != ':' || !digits(text, 11, 2, hh) ||
      !digits(text, 14, 2, mi) || !digits(text, 17, 2, ss) || hh > 23 || mi > 59 || ss > 59)
    return bad();
  size_t pos = 19;
  std::int64_t nanos = 0;
  if (text[pos] == '.') {
    size_t start = ++pos;
    int n = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are read but dropped, so finer fractions are truncated, not rounded.
      if (n < 9) {
        nanos = nanos * 10 + (text[pos] - '0');
        ++n;
      }
      ++pos;
    }
    if (pos == start) return bad();
    // Scales a short fraction up to nanoseconds: ".25" leaves 25 after two digits, and seven more
    // steps make 250000000.
    for (; n < 9; ++n) nanos *= 10;
  }
  std::int64_t offset = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    // The offset must be exactly the last six characters, which also keeps text[pos + 3] in
    // bounds.
    if (pos + 6 != text.size() || text[pos + 3] != ':' || !digits(text, pos + 1, 2, oh) ||
        !digits(text, pos + 4, 2, om) || oh > 23 || om > 59)
      return bad();
    offset = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != text.size()) return bad();
  // Local time minus its offset is UTC: 09:30+02:00 becomes 07:30.
  std::int64_t secs = date->DaysSinceEpoch() * 86400 + hh * 3600 + mi * 60 + ss - offset;
  // An instant counts nanoseconds in 64 bits, about 292 years either side of 1970; a text beyond
  // that would wrap around, so it is refused instead.
  using Ticks = Instant::duration;
  static_assert(std::ratio_equal_v<Ticks::period, std::nano>);
  // Years up to 9999 fit in 64-bit seconds but not in 64-bit nanoseconds, so the product is formed
  // in 128 bits before the range test.
  const __int128 ticks = static_cast<__int128>(secs) * 1'000'000'000 + nanos;
  if (ticks < std::numeric_limits<Ticks::rep>::min() ||
      ticks > std::numeric_limits<Ticks::rep>::max())
    return bad();
  return Instant(Ticks(static_cast<Ticks::rep>(ticks)));
}

bool InPlainDateRange(Date d) {
  static constexpr std::int64_t kFirst = daysFromCivil(1900, 1, 1);
  static constexpr std::int64_t kLast = daysFromCivil(2200, 12, 31);
  return d.DaysSinceEpoch() >= kFirst && d.DaysSinceEpoch() <= kLast;
}

}  // namespace dorvex
