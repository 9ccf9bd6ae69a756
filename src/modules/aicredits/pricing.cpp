/*
 * Prices token usage in whole credits with exact integer arithmetic. ParseSetting reduces a
 * setting's text to digits and a power of ten, FromSettings lays the readable settings over the
 * defaults, and Credits brings the three numbers to one common exponent before it multiplies, sums
 * and divides.
 */
#include "modules/aicredits/pricing.hpp"

#include <algorithm>
#include <boost/multiprecision/cpp_int.hpp>
#include <cctype>
#include <limits>

#include "modules/aicredits/model.hpp"

namespace dorvex::aicredits {

namespace {

using boost::multiprecision::cpp_int;

// Exponents within ±40 differ by at most 80, so no factor built by pow10 exceeds 10^80.
constexpr size_t kMaxDigits = 40;
constexpr int kMaxExponent = 40;

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

cpp_int pow10(int n) {
  cpp_int p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// digits × 10^(exponent − base): exact, since base is the smallest exponent in play.
cpp_int scaled(const ExactNumber& n, int base) {
  // cpp_int reads a string with a leading 0 as octal, so this relies on ParseSetting having
  // stripped leading zeros.
  return cpp_int(n.digits) * pow10(n.exponent - base);
}

}  // namespace

std::optional<ExactNumber> ParseSetting(std::string_view text) {
  std::string_view s = trim(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::string digits;
  int exponent = 0;
  size_t i = 0;
  bool any = false;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    digits += s[i];
    any = true;
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && isDigit(s[i]); ++i) {
      // Fraction digits join the same string and lower the exponent: "2.50" gathers "250" with
      // exponent -2, trimmed later to "25" and -1.
      digits += s[i];
      --exponent;
      any = true;
    }
  }
  if (!any) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return std::nullopt;
    int e = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      e = e * 10 + (s[i] - '0');
      // Checked after each digit, so a long run of exponent digits cannot overflow the int.
      if (e > 1000) return std::nullopt;
    }
    exponent += negative ? -e : e;
  }
  if (i != s.size()) return std::nullopt;
  // Leading zeros carry nothing; trailing ones move into the exponent.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty()) return std::nullopt;  // zero is not greater than 0
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  // Tested after the zeros are trimmed, so a 1 followed by 40 zeros passes as "1" with exponent
  // 40.
  if (digits.size() > kMaxDigits || exponent > kMaxExponent || exponent < -kMaxExponent) {
    return std::nullopt;
  }
  return ExactNumber{std::move(digits), exponent};
}

Pricing::Pricing()
    : tokens_per_credit_{"1", 3}, input_weight_{"1", 0}, output_weight_{"3", 0} {}

Pricing Pricing::FromSettings(const std::function<std::string(std::string_view)>& env,
                              std::vector<std::string>* ignored) {
  Pricing p;
  auto read = [&](std::string_view var, ExactNumber& into) {
    std::string text = env(var);
    // Empty text keeps the default and is not reported as ignored.
    if (text.empty()) return;
    if (auto n = ParseSetting(text)) {
      into = std::move(*n);
    } else if (ignored) {
      ignored->push_back(std::string(var));
    }
  };
  read(kTokensPerCreditVar, p.tokens_per_credit_);
  read(kInputWeightVar, p.input_weight_);
  read(kOutputWeightVar, p.output_weight_);
  return p;
}

Result<int64_t> Pricing::Credits(int64_t input_tokens, int64_t output_tokens) const {
  if (input_tokens < 0 || output_tokens < 0) {
    return Fail(ErrInvalid("token counts must be non-negative"));
  }
  int base = std::min({tokens_per_credit_.exponent, input_weight_.exponent,
                       output_weight_.exponent});
  // With the defaults the base is 0, so 1000 input and 500 output tokens weigh 1000 + 1500 = 2500,
  // and one credit is 1000.
  cpp_int weighted = cpp_int(input_tokens) * scaled(input_weight_, base) +
                     cpp_int(output_tokens) * scaled(output_weight_, base);
  cpp_int per_credit = scaled(tokens_per_credit_, base);
  // The divisor is never zero, since ParseSetting refuses zero. Division truncates: 2500 / 1000
  // gives 2, and the remainder makes it 3.
  cpp_int credits = weighted / per_credit;
  if (credits * per_credit != weighted) credits += 1;  // rounded up
  // Two zero counts would come to 0 credits; they cost 1.
  if (credits < 1) credits = 1;
  if (credits > std::numeric_limits<int64_t>::max()) {
    return Fail(ErrInvalid("token counts are too large"));
  }
  return credits.convert_to<int64_t>();
}

}  // namespace dorvex::aicredits
