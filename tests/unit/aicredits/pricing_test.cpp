/*
 * Checks how token counts are priced in whole credits and how the paging text of a credit ledger
 * is read. A Pricing is either the default or built by withSettings from a map that stands for the
 * settings source, and Credits then answers (input × its weight + output × its weight) ÷ tokens
 * per credit, rounded up and at least 1. Failures come back as values whose message is compared
 * word for word. ReadLedgerPaging has no failure path here: text it cannot use turns into a
 * default.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

#include "modules/aicredits/pricing.hpp"
#include "modules/aicredits/service.hpp"

namespace dorvex::aicredits {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// A name missing from the map reads as empty text, which keeps that setting's default and is not
// reported in ignored. The lookup refers to the local map, so it is good only for the duration of
// this call.
Pricing withSettings(std::map<std::string, std::string> values,
                     std::vector<std::string>* ignored = nullptr) {
  return Pricing::FromSettings(
      [&](std::string_view name) {
        auto it = values.find(std::string(name));
        return it == values.end() ? std::string() : it->second;
      },
      ignored);
}

TEST(Pricing, DefaultsRoundUpAndChargeAtLeastOneCredit) {
  Pricing p;
  struct Case {
    int64_t in, out, credits;
  };
  // The defaults weigh input 1 and output 3 at 1000 tokens a credit: 1200 + 3 × 300 = 2100, or 2.1
  // credits, charged as 3. The rows at 1000 and 1001 pin the rounding edge, and the kMax rows show
  // that rounding up must not overflow by adding to the count first.
  for (const auto& c : std::vector<Case>{{1200, 300, 3},
                                         {0, 0, 1},
                                         {1, 0, 1},
                                         {1000, 0, 1},
                                         {1001, 0, 2},
                                         {0, 334, 2},
                                         {kMax, 0, 9223372036854776},
                                         {kMax / 3, 0, 3074457345618259}}) {
    auto r = p.Credits(c.in, c.out);
    ASSERT_TRUE(r) << c.in << "," << c.out << ": " << r.error().message;
    EXPECT_EQ(*r, c.credits) << c.in << "," << c.out;
  }
  auto negative = p.Credits(-1, 0);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message, "invalid input: token counts must be non-negative");
}

TEST(Pricing, CustomWeightsAreExact) {
  // 0.1 has no exact binary form: priced in floating point, 30 × 0.1 ÷ 3 lands just above 1.
  auto p = withSettings({{"AI_CREDITS_TOKENS_PER_CREDIT", "3"},
                         {"AI_CREDITS_INPUT_WEIGHT", "0.1"},
                         {"AI_CREDITS_OUTPUT_WEIGHT", "2.5e1"}});
  EXPECT_EQ(*p.Credits(30, 0), 1);
  // 31 × 0.1 ÷ 3 is 1.03…, so one token past the exact case costs a second credit.
  EXPECT_EQ(*p.Credits(31, 0), 2);
  EXPECT_EQ(*p.Credits(0, 6), 50);
  EXPECT_EQ(*p.Credits(3, 1), 9);  // (0.3 + 25) / 3 = 8.43…

  auto per_token = withSettings({{"AI_CREDITS_TOKENS_PER_CREDIT", "0.001"}});
  // A divisor below one multiplies: (2 + 1 × 3) ÷ 0.001 = 5000.
  EXPECT_EQ(*per_token.Credits(2, 1), 5000);
}

TEST(Pricing, PricesPastA64BitIntegerAreRefused) {
  Pricing p;
  for (auto [in, out] : std::vector<std::pair<int64_t, int64_t>>{{0, kMax}, {kMax, kMax}}) {
    // ⌈3 × (2^63 − 1) ÷ 1000⌉ still fits; per token it would not.
    EXPECT_TRUE(p.Credits(in, out));
  }
  auto cheap = withSettings({{"AI_CREDITS_TOKENS_PER_CREDIT", "1"}});
  // The largest 64-bit value is itself a valid price; only a result above it is refused.
  EXPECT_EQ(*cheap.Credits(kMax, 0), kMax);
  // Output weighs 3, and kMax leaves remainder 1 when divided by 3, so kMax / 3 + 1 tokens come to
  // kMax + 2, just out of range.
  for (auto [in, out] : std::vector<std::pair<int64_t, int64_t>>{{0, kMax}, {kMax, 1}, {0, kMax / 3 + 1}}) {
    auto r = cheap.Credits(in, out);
    ASSERT_FALSE(r) << in << "," << out;
    EXPECT_EQ(r.error().message, "invalid input: token counts are too large");
  }
  // The last output count that fits: it comes to kMax − 1.
  EXPECT_EQ(*cheap.Credits(0, kMax / 3), kMax / 3 * 3);
}

TEST(Pricing, SettingsThatAreNotPositiveNumbersKeepTheirDefault) {
  // Hexadecimal, infinities, NaN, a decimal comma and a bare exponent are refused, and so are
  // well-formed numbers that are too large, such as 1e99.
  for (const char* bad : {"0", "0.0", "-1", "abc", "inf", "+Inf", "NaN", "0x10", "1e", "1e5000",
                          "1.2.3", "1,5", "--1", "1e99"}) {
    std::vector<std::string> ignored;
    auto p = withSettings({{"AI_CREDITS_INPUT_WEIGHT", bad}}, &ignored);
    // Three credits is the default price, so the bad weight had no effect on the result.
    EXPECT_EQ(*p.Credits(1200, 300), 3) << bad;
    EXPECT_EQ(ignored, std::vector<std::string>{"AI_CREDITS_INPUT_WEIGHT"}) << bad;
  }
  std::vector<std::string> ignored;
  // Surrounding spaces, a leading plus, a missing leading zero and an upper-case exponent are all
  // accepted.
  auto p = withSettings({{"AI_CREDITS_OUTPUT_WEIGHT", " 1 "}, {"AI_CREDITS_INPUT_WEIGHT", "+.5"},
                         {"AI_CREDITS_TOKENS_PER_CREDIT", "1E2"}},
                        &ignored);
  EXPECT_TRUE(ignored.empty());
  EXPECT_EQ(*p.Credits(100, 50), 1);   // (50 + 50) / 100
  EXPECT_EQ(*p.Credits(100, 51), 2);
}

TEST(LedgerPaging, LimitOutsideItsRangeIsFiftyAndABadOffsetIsZero) {
  struct Case {
    const char *limit, *offset;
    int64_t want_limit, want_offset;
  };
  // The limit runs from 1 to 200, and a value above it falls back to 50 instead of being cut to
  // 200. An offset too long for 64 bits becomes 0 and does not saturate.
  for (const auto& c : std::vector<Case>{{"", "", 50, 0},
                                         {"1", "5", 1, 5},
                                         {"200", "0", 200, 0},
                                         {"201", "-1", 50, 0},
                                         {"0", "x", 50, 0},
                                         {"500", "9223372036854775807", 50, kMax},
                                         {"+7", "+3", 7, 3},
                                         {"7.5", "99999999999999999999", 50, 0}}) {
    auto p = ReadLedgerPaging(c.limit, c.offset);
    EXPECT_EQ(p.limit, c.want_limit) << c.limit;
    EXPECT_EQ(p.offset, c.want_offset) << c.offset;
  }
}

}  // namespace
}  // namespace dorvex::aicredits
