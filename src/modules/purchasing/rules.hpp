#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/values/date.hpp"
#include "core/values/decimal.hpp"
#include "core/values/uuid.hpp"

// Purchasing arithmetic and numbering that need no database.
namespace dorvex::purchasing {

// A receipt may take this much more than what is left of a line (rounding of client arithmetic).
inline const Decimal kQtyTolerance = Decimal::FromUnits(100);  // 0.0001

// Σ quantity × unit cost over the lines, each product exact, the sum rounded once to cents
// (half away from zero).
Decimal ReceiptValue(const std::vector<std::pair<Decimal, Decimal>>& qty_and_cost);

// Whether `qty` more fits on a line ordered `ordered` of which `received` already arrived.
bool WithinRemaining(const Decimal& ordered, const Decimal& received, const Decimal& qty);

// Whether a line still waits for stock (ordered > received + tolerance).
bool LineOpen(const Decimal& ordered, const Decimal& received);

// "PO-20260301-093000-1A2B3C": the prefix, the UTC time as YYYYMMDD-HHMMSS and the first six
// characters of `random`'s text, upper-cased.
std::string TimeStampedNumber(std::string_view prefix, Instant now, const Uuid& random);

// Negative values become 0; the result is rounded to `places`.
Decimal NonNegative(const Decimal& v, int places);

}  // namespace dorvex::purchasing
