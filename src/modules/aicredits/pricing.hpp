#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace dorvex::aicredits {

// A positive decimal number kept exactly: digits × 10^exponent.
struct ExactNumber {
  std::string digits;  // decimal digits, no sign, no leading zeros
  int exponent = 0;
};

// Reads a setting's text as a finite decimal number greater than 0: an optional '+', digits
// with an optional fraction, an optional exponent ("2", "0.5", "1e3"). Anything else (empty,
// zero, negative, "inf", "nan", hexadecimal, more than 40 significant digits or an exponent
// beyond ±40) is no number, and the caller's default applies.
std::optional<ExactNumber> ParseSetting(std::string_view text);

// The price of an assistant run in credits. Built once from the settings; the arithmetic is
// exact (no floating point), so a price is never off by one credit at a boundary and no token
// count can overflow it.
class Pricing {
 public:
  static constexpr std::string_view kTokensPerCreditVar = "AI_CREDITS_TOKENS_PER_CREDIT";
  static constexpr std::string_view kInputWeightVar = "AI_CREDITS_INPUT_WEIGHT";
  static constexpr std::string_view kOutputWeightVar = "AI_CREDITS_OUTPUT_WEIGHT";

  // The defaults: 1000 weighted tokens per credit, input weight 1, output weight 3.
  Pricing();
  // Each variable read through `env`; one that is set but not a number greater than 0 keeps its
  // default and is named in `ignored` (when given).
  static Pricing FromSettings(const std::function<std::string(std::string_view)>& env,
                              std::vector<std::string>* ignored = nullptr);

  // ⌈(input × input weight + output × output weight) ÷ tokens per credit⌉, at least 1.
  // Negative counts: "invalid input: token counts must be non-negative"; a price beyond a
  // 64-bit integer: "invalid input: token counts are too large".
  Result<int64_t> Credits(int64_t input_tokens, int64_t output_tokens) const;

 private:
  ExactNumber tokens_per_credit_, input_weight_, output_weight_;
};

}  // namespace dorvex::aicredits
