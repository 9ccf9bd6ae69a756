#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace dorvex {

// Exact signed fixed-point number with six decimal places, stored as a 128-bit count of
// millionths. Money, quantities and costs use it; no operation goes through double.
//
// Rounding is always half away from zero. Operators * and / round the exact result to six places;
// when a result is meant for fewer places, use MulRound/DivRound so it is rounded only once.
// Overflow (beyond about 1.7e32) and division by zero throw: both are programming faults, not
// input errors, because Parse already limits input to |value| < 1e24.
class Decimal {
 public:
  static constexpr int kScale = 6;
  static constexpr std::int64_t kOne = 1'000'000;

  constexpr Decimal() = default;
  template <std::integral I>
  requires(!std::same_as<I, bool>) constexpr Decimal(I whole)
      : units_(static_cast<__int128>(whole) * kOne) {}  // NOLINT

  // For literals in code: Decimal("12.30"). Throws std::invalid_argument on bad text.
  explicit Decimal(std::string_view text);

  // Decimal text: optional sign, digits with an optional fraction, optional exponent
  // ("12.5", "-0.005", ".5", "1e2"). More than six decimals are rounded half away from zero.
  // Failure: kInvalidInput "invalid decimal: <text>".
  static Result<Decimal> Parse(std::string_view text);
  static constexpr Decimal FromUnits(__int128 millionths) {
    Decimal d;
    d.units_ = millionths;
    return d;
  }
  constexpr __int128 Units() const { return units_; }

  // Rounded half away from zero to `places` (0..6) decimals.
  Decimal Round(int places) const;
  Decimal Money() const { return Round(2); }
  Decimal Qty() const { return Round(3); }
  Decimal UnitCost() const { return Round(4); }
  Decimal RecipeQty() const { return Round(6); }
  // Toward zero to whole units.
  Decimal Truncate() const;

  // Exact product / quotient rounded once to `places` decimals.
  Decimal MulRound(const Decimal& other, int places) const;
  Decimal DivRound(const Decimal& other, int places) const;

  // Fixed decimals after rounding: Decimal("12.5").ToString(2) == "12.50".
  std::string ToString(int places) const;
  // Shortest exact form: "12.5", "-0.005", "100", "0".
  std::string ToString() const;

  // Whole part toward zero; throws std::overflow_error outside int64.
  std::int64_t ToInt64() const;
  bool IsInteger() const { return units_ % kOne == 0; }

  constexpr bool IsZero() const { return units_ == 0; }
  constexpr bool IsNegative() const { return units_ < 0; }
  constexpr bool IsPositive() const { return units_ > 0; }
  constexpr int Sign() const { return units_ > 0 ? 1 : (units_ < 0 ? -1 : 0); }
  constexpr Decimal Abs() const { return units_ < 0 ? FromUnits(-units_) : *this; }
  constexpr Decimal operator-() const { return FromUnits(-units_); }

  Decimal operator+(const Decimal& o) const;
  Decimal operator-(const Decimal& o) const;
  Decimal operator*(const Decimal& o) const;
  Decimal operator/(const Decimal& o) const;
  Decimal& operator+=(const Decimal& o) { return *this = *this + o; }
  Decimal& operator-=(const Decimal& o) { return *this = *this - o; }
  Decimal& operator*=(const Decimal& o) { return *this = *this * o; }
  Decimal& operator/=(const Decimal& o) { return *this = *this / o; }

  constexpr bool operator==(const Decimal& o) const { return units_ == o.units_; }
  constexpr std::strong_ordering operator<=>(const Decimal& o) const {
    return units_ < o.units_
               ? std::strong_ordering::less
               : (units_ > o.units_ ? std::strong_ordering::greater : std::strong_ordering::equal);
  }

 private:
  __int128 units_ = 0;
};

}  // namespace dorvex
