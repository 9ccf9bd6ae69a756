/*
 * Implements decimal arithmetic on a 128-bit count of millionths. Parsing gathers digits and a
 * power of ten, then scales them to millionths; the constructor and Parse share that path and
 * differ only in how they report bad text. Rounding goes through divRound, so Round, MulRound,
 * DivRound and parsing treat halves alike. Sums and raw products are checked for overflow and
 * throw instead of wrapping.
 */
#include "core/values/decimal.hpp"

#include <stdexcept>

namespace dorvex {
namespace {

constexpr __int128 kUnitsLimit = static_cast<__int128>(1'000'000'000'000'000'000LL) *
                                 1'000'000'000'000LL;  // 1e30 millionths = 1e24

// The result fits in 128 bits up to n = 38, and callers must stay within that.
constexpr __int128 pow10(int n) {
  __int128 r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

// n / d rounded half away from zero; d != 0.
__int128 divRound(__int128 n, __int128 d) {
  __int128 q = n / d;
  __int128 r = n % d;
  if (r != 0) {
    __int128 ar = r < 0 ? -r : r;
    __int128 ad = d < 0 ? -d : d;
    // Tests whether twice the remainder reaches the divisor, without doubling it and risking
    // overflow. The sign comes from the operands because q may be 0: -5 / 10 has q 0 and remainder
    // -5, and rounds to -1.
    if (ar >= ad - ar) q += ((n < 0) != (d < 0)) ? -1 : 1;
  }
  return q;
}

__int128 mulChecked(__int128 a, __int128 b) {
  __int128 r;
  if (__builtin_mul_overflow(a, b, &r)) throw std::overflow_error("decimal overflow");
  return r;
}

void checkPlaces(int places) {
  if (places < 0 || places > Decimal::kScale)
    throw std::out_of_range("decimal places out of range");
}

std::string digitsOf(__int128 v) {  // v >= 0
  if (v == 0) return "0";
  std::string s;
  while (v > 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return std::string(s.rbegin(), s.rend());
}

Result<Decimal> parseImpl(std::string_view text) {
  auto bad = [&] {
    return Fail(ErrorKind::kInvalidInput, "invalid decimal: " + std::string(text));
  };
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Significant digits go into `mantissa` (capped far above any representable value); `exp10`
  // is the power of ten it is scaled by.
  __int128 mantissa = 0;
  int exp10 = 0;
  int digits = 0;
  bool overflow = false;
  auto addDigit = [&](char c, bool fraction) {
    ++digits;
    // Below 1e36 one more digit still fits easily. Leading zeros leave the mantissa at 0 and so do
    // not use up the cap; fraction digits beyond it are dropped.
    if (mantissa < pow10(36)) {
      mantissa = mantissa * 10 + (c - '0');
      if (fraction) --exp10;
    } else if (!fraction) {
      ++exp10;  // drop integer digits beyond the cap but keep their magnitude
      overflow = true;
    }
  };
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') addDigit(text[i++], false);
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') addDigit(text[i++], true);
  }
  if (digits == 0) return bad();
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) eneg = text[i++] == '-';
    long e = 0;
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Stops growing after at most 999999, so an absurdly long exponent cannot overflow but is
      // still far out of range.
      if (e < 100000) e = e * 10 + (text[i] - '0');
      ++i;
    }
    if (i == start) return bad();
    exp10 += static_cast<int>(eneg ? -e : e);
  }
  if (i != text.size()) return bad();
  // An integer part of more than 37 significant digits is refused, whatever exponent follows.
  if (overflow && mantissa != 0) return bad();
  // Value = mantissa * 10^exp10; convert to millionths.
  int shift = exp10 + Decimal::kScale;
  __int128 units;
  if (mantissa == 0) {
    units = 0;
  } else if (shift >= 0) {
    // A nonzero mantissa times 10^31 already exceeds the limit. For "12.5" the mantissa is 125 and
    // the shift 5, giving 12500000 units.
    if (shift > 30) return bad();
    units = mantissa;
    for (int k = 0; k < shift; ++k) {
      // Checking before each multiplication keeps the product within 128 bits.
      if (units >= kUnitsLimit) return bad();
      units *= 10;
    }
  } else if (-shift > 38) {
    // The mantissa is below 1e37, so dividing by 10^39 or more rounds to 0, and pow10 could not
    // hold that divisor.
    units = 0;
  } else {
    units = divRound(mantissa, pow10(-shift));
  }
  // Rounding and the limit apply to the magnitude, and the sign is added last, so both signs
  // behave alike.
  if (units >= kUnitsLimit) return bad();
  return Decimal::FromUnits(negative ? -units : units);
}

}  // namespace

Decimal::Decimal(std::string_view text) {
  auto r = parseImpl(text);
  if (!r) throw std::invalid_argument(r.error().message);
  units_ = r->units_;
}

Result<Decimal> Decimal::Parse(std::string_view text) { return parseImpl(text); }

Decimal Decimal::Round(int places) const {
  checkPlaces(places);
  // For 1.005 at two places, 1005000 / 10000 rounds to 101, and multiplying back gives 1010000, or
  // 1.01.
  __int128 step = pow10(kScale - places);
  return FromUnits(divRound(units_, step) * step);
}

Decimal Decimal::Truncate() const { return FromUnits(units_ / kOne * kOne); }

Decimal Decimal::MulRound(const Decimal& o, int places) const {
  checkPlaces(places);
  // The exact product has 12 decimals.
  __int128 p = mulChecked(units_, o.units_);
  // Divides down to the wanted places, then scales back to millionths. 0.15 * 0.5 at two places is
  // 75000000000 / 10^10, which rounds to 8 and becomes 80000 units, or 0.08.
  return FromUnits(divRound(p, pow10(2 * kScale - places)) * pow10(kScale - places));
}

Decimal Decimal::DivRound(const Decimal& o, int places) const {
  checkPlaces(places);
  if (o.units_ == 0) throw std::domain_error("decimal division by zero");
  // The millionths of both operands cancel, so scaling by 10^places leaves a quotient in the
  // wanted places: 1 / 3 at two places gives 33, stored as 330000.
  __int128 n = mulChecked(units_, pow10(places));
  return FromUnits(divRound(n, o.units_) * pow10(kScale - places));
}

Decimal Decimal::operator+(const Decimal& o) const {
  __int128 r;
  if (__builtin_add_overflow(units_, o.units_, &r)) throw std::overflow_error("decimal overflow");
  return FromUnits(r);
}

Decimal Decimal::operator-(const Decimal& o) const {
  __int128 r;
  if (__builtin_sub_overflow(units_, o.units_, &r)) throw std::overflow_error("decimal overflow");
  return FromUnits(r);
}

Decimal Decimal::operator*(const Decimal& o) const { return MulRound(o, kScale); }
Decimal Decimal::operator/(const Decimal& o) const { return DivRound(o, kScale); }

std::string Decimal::ToString(int places) const {
  checkPlaces(places);
  __int128 v = Round(places).units_ / pow10(kScale - places);
  // The sign is taken after rounding, so -0.004 at two places prints "0.00" without a minus.
  bool neg = v < 0;
  std::string d = digitsOf(neg ? -v : v);
  if (places > 0) {
    // Pads so that a digit stands before the point: 5 at two places becomes "005", then "0.05".
    if (d.size() <= static_cast<size_t>(places)) d.insert(0, places + 1 - d.size(), '0');
    d.insert(d.size() - places, ".");
  }
  return neg ? "-" + d : d;
}

std::string Decimal::ToString() const {
  std::string s = ToString(kScale);
  // Zeros are stripped only behind a point, so "100.000000" ends as "100" and keeps its own zeros.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

std::int64_t Decimal::ToInt64() const {
  // Drops the fraction first, then checks the range in 128 bits, so the cast keeps the value.
  __int128 w = units_ / kOne;
  if (w > INT64_MAX || w < INT64_MIN) throw std::overflow_error("decimal out of int64 range");
  return static_cast<std::int64_t>(w);
}

}  // namespace dorvex
