/*
 * Parses and prints signed durations such as "1h30m" in whole nanoseconds. Parsing strips one
 * leading sign, then adds up number and unit pairs as an unsigned magnitude, and applies the sign
 * at the end. Formatting fills a buffer from right to left, smallest unit first, with each helper
 * returning the new start. Both directions work on unsigned magnitudes because the most negative
 * 64-bit value has no positive counterpart.
 */
#include "core/values/duration.hpp"

#include <cstdint>

namespace dorvex {
namespace {

Error invalid(std::string_view what, std::string_view text) {
  return Error(ErrorKind::kInvalidInput,
               "time: " + std::string(what) + " duration \"" + std::string(text) + "\"");
}

std::uint64_t unitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1'000;  // µ as micro sign or mu
  if (u == "ms") return 1'000'000;
  if (u == "s") return 1'000'000'000ULL;
  if (u == "m") return 60'000'000'000ULL;
  if (u == "h") return 3'600'000'000'000ULL;
  // Zero marks an unknown unit; ParseDuration tests for it before dividing by the multiplier.
  return 0;
}

// Writes v's fraction of `prec` digits into the tail of buf[0..w), omitting trailing zeros and the
// point when the fraction is zero. Returns the new start and v with the fraction removed.
size_t fmtFrac(char* buf, size_t w, std::uint64_t v, int prec, std::uint64_t& rest) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    // Digits arrive from the right, so nothing is written until the first nonzero one. For 1500
    // with prec 3 this writes ".5" and leaves 1 in `rest`.
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  rest = v;
  return w;
}

size_t fmtInt(char* buf, size_t w, std::uint64_t v) {
  // The loop would write nothing for zero, yet "1m0s" needs its 0.
  if (v == 0) {
    buf[--w] = '0';
  } else {
    while (v > 0) {
      buf[--w] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
  }
  return w;
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  bool neg = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  // The sign is already gone, so "+0" and "-0" are accepted as well.
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return std::unexpected(invalid("invalid", orig));
  constexpr std::uint64_t kMax = 1ULL << 63;  // magnitude of the most negative value
  std::uint64_t total = 0;
  while (!text.empty()) {
    if (!(text[0] == '.' || (text[0] >= '0' && text[0] <= '9')))
      return std::unexpected(invalid("invalid", orig));
    std::uint64_t v = 0;
    size_t i = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // Up to this bound v * 10 + 9 stays within kMax. Once the flag is set v may wrap, which is
      // harmless as the text is refused after the loop.
      if (v > (kMax - 9) / 10) overflow = true;
      v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (overflow) return std::unexpected(invalid("invalid", orig));
    bool pre = i > 0;
    std::uint64_t frac = 0, scale = 1;
    bool post = false;
    if (i < text.size() && text[i] == '.') {
      ++i;
      size_t start = i;
      for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (scale < 1'000'000'000'000'000ULL) {  // further digits cannot change the result
          frac = frac * 10 + static_cast<std::uint64_t>(text[i] - '0');
          scale *= 10;
        }
      }
      post = i > start;
    }
    // Digits on one side of the point are enough: "1.h" and ".5h" pass, ".h" does not.
    if (!pre && !post) return std::unexpected(invalid("invalid", orig));
    // The unit runs up to the next digit or point, which is how "1h30m" splits. A sign in the
    // middle becomes part of the unit, so "1h-30m" fails as an unknown unit.
    size_t u = i;
    while (u < text.size() && text[u] != '.' && !(text[u] >= '0' && text[u] <= '9')) ++u;
    if (u == i) {
      return Fail(ErrorKind::kInvalidInput,
                  "time: missing unit in duration \"" + std::string(orig) + "\"");
    }
    std::string_view unit = text.substr(i, u - i);
    std::uint64_t mult = unitNanos(unit);
    if (mult == 0) {
      return Fail(ErrorKind::kInvalidInput, "time: unknown unit \"" + std::string(unit) +
                                                "\" in duration \"" + std::string(orig) + "\"");
    }
    // Tested by division beforehand, since the product itself could wrap.
    if (v > kMax / mult) return std::unexpected(invalid("invalid", orig));
    v *= mult;
    if (frac > 0) {
      // frac/scale of a unit, truncated to whole nanoseconds as the reference behaviour does.
      unsigned __int128 add = static_cast<unsigned __int128>(frac) * mult / scale;
      v += static_cast<std::uint64_t>(add);
      if (v > kMax) return std::unexpected(invalid("invalid", orig));
    }
    total += v;
    if (total > kMax) return std::unexpected(invalid("invalid", orig));
    text.remove_prefix(u);
  }
  // A magnitude of exactly 2^63 is representable only with a minus sign.
  if (!neg && total > kMax - 1) return std::unexpected(invalid("invalid", orig));
  std::int64_t signed_total =
      neg ? static_cast<std::int64_t>(0 - total) : static_cast<std::int64_t>(total);
  return std::chrono::nanoseconds(signed_total);
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  char buf[32];
  size_t w = sizeof buf;
  std::int64_t n = d.count();
  bool neg = n < 0;
  // Negates in unsigned arithmetic, so the most negative count yields 2^63 without signed
  // overflow.
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  if (u < 1'000'000'000ULL) {
    // `prec` is the number of decimal digits between a nanosecond and the chosen unit: 1234000
    // uses 6 and prints "1.234ms".
    int prec = 0;
    if (u == 0) return "0s";
    if (u < 1'000ULL) {
      buf[--w] = 's';
      buf[--w] = 'n';
    } else if (u < 1'000'000ULL) {
      prec = 3;
      w -= 3;  // "µs" is three bytes in UTF-8
      buf[w] = '\xC2';
      buf[w + 1] = '\xB5';
      buf[w + 2] = 's';
    } else {
      prec = 6;
      buf[--w] = 's';
      buf[--w] = 'm';
    }
    w = fmtFrac(buf, w, u, prec, u);
    w = fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = fmtFrac(buf, w, u, 9, u);
    // After the fraction is removed u counts whole seconds. 7200 writes "0s", then "0m", then
    // "2h", so lower units stay even when zero.
    w = fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace dorvex
