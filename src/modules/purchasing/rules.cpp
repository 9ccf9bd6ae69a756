/*
 * Works out receipt totals, open-quantity tests and document numbers from the arguments alone,
 * with no state kept between calls. Receiving calls WithinRemaining before it writes and LineOpen
 * afterwards, both with the same tolerance, so they agree on when a line is full.
 */
#include "modules/purchasing/rules.hpp"

#include <cctype>
#include <chrono>
#include <cstdio>

namespace dorvex::purchasing {

Decimal ReceiptValue(const std::vector<std::pair<Decimal, Decimal>>& qty_and_cost) {
  // Units are millionths, so each product is in 1e-12 and the sum is exact.
  __int128 sum = 0;
  // For 1.5 at 0.01 the sum is 15,000,000,000: one whole cent with 5,000,000,000 left over, which
  // doubled reaches kPerCent, so the result is 0.02.
  for (const auto& [qty, cost] : qty_and_cost) sum += qty.Units() * cost.Units();
  constexpr __int128 kPerCent = static_cast<__int128>(10'000'000'000);  // 1e-12 → 1e-2
  __int128 cents = sum / kPerCent;
  __int128 rest = sum % kPerCent;
  // The remainder takes the sign of the sum, so it is made positive before the half-cent test.
  if (rest < 0) rest = -rest;
  if (rest * 2 >= kPerCent) cents += sum < 0 ? -1 : 1;
  return Decimal::FromUnits(cents * 10'000);
}

bool WithinRemaining(const Decimal& ordered, const Decimal& received, const Decimal& qty) {
  return qty <= ordered - received + kQtyTolerance;
}

bool LineOpen(const Decimal& ordered, const Decimal& received) {
  return ordered > received + kQtyTolerance;
}

std::string TimeStampedNumber(std::string_view prefix, Instant now, const Uuid& random) {
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  auto days = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day ymd{days};
  std::chrono::hh_mm_ss hms{secs - days};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02d%02d%02d", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()));
  std::string suffix = random.ToString().substr(0, 6);
  // The cast to unsigned char matters because toupper is undefined for negative char values.
  for (char& ch : suffix) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return std::string(prefix) + "-" + stamp + "-" + suffix;
}

Decimal NonNegative(const Decimal& v, int places) {
  return v.IsNegative() ? Decimal() : v.Round(places);
}

}  // namespace dorvex::purchasing
