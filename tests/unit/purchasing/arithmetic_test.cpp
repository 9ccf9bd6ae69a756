/*
 * Fixes the arithmetic of purchasing and supplier payments: receipt values, quantity tolerances,
 * document numbers, and balances with their status. Amounts are built from decimal text, so the
 * expected values are exact and a changed rounding step shows up. The functions are called
 * directly with plain values and share no state.
 */
#include <gtest/gtest.h>

#include "modules/payables/service.hpp"
#include "modules/purchasing/rules.hpp"

namespace dorvex {
namespace {

using purchasing::ReceiptValue;

TEST(ReceiptValue, EachProductIsExactAndTheSumIsRoundedOnce) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> lines;
    const char* want;
  };
  const Case cases[] = {
      {{{"4", "50.5"}}, "202"},
      {{{"6", "50.5"}}, "303"},
      {{{"3", "33.3333"}}, "100"},                         // 99.9999
      {{{"0.001", "0.0049"}, {"0.001", "0.0001"}}, "0"},   // 0.000005
      {{{"1", "0.005"}}, "0.01"},                          // half a cent rounds away from zero
      {{{"0.001", "4.9999"}}, "0"},  // 0.0049999: rounded once, never through 0.005
      {{{"9999999.999", "99999999.9999"}}, "999999999899000"},
  };
  // Rounding each line, or going through four decimals first, would change results: 0.0049999
  // would become 0.005 and then 0.01 instead of 0.
  for (const auto& c : cases) {
    std::vector<std::pair<Decimal, Decimal>> lines;
    for (const auto& [q, p] : c.lines) lines.push_back({Decimal(q), Decimal(p)});
    EXPECT_EQ(ReceiptValue(lines), Decimal(c.want)) << c.want;
  }
}

// Ordered 10 with 4 received leaves 6. Taking 6.0001 is over by just the tolerance and passes;
// 6.001 is over by ten times as much and fails.
TEST(Remaining, ToleranceIsATenThousandth) {
  EXPECT_TRUE(purchasing::WithinRemaining(Decimal(10), Decimal(4), Decimal(6)));
  EXPECT_TRUE(purchasing::WithinRemaining(Decimal(10), Decimal(4), Decimal("6.0001")));
  EXPECT_FALSE(purchasing::WithinRemaining(Decimal(10), Decimal(4), Decimal("6.001")));
  EXPECT_FALSE(purchasing::WithinRemaining(Decimal(10), Decimal(0), Decimal("10.001")));
  // The same tolerance closes a line: 0.001 left keeps it open, 0.0001 left does not.
  EXPECT_TRUE(purchasing::LineOpen(Decimal(10), Decimal("9.999")));
  EXPECT_FALSE(purchasing::LineOpen(Decimal(10), Decimal("9.9999")));
}

TEST(Numbers, TimeStampedNumbersCarryUtcTimeAndSixCharacters) {
  auto t = *ParseRfc3339("2026-03-01T09:05:07Z");
  auto u = *Uuid::Parse("1a2b3c4d-0000-4000-8000-000000000000");
  // The suffix is the first six hex digits of the id in upper case, which keeps apart numbers made
  // within the same second.
  EXPECT_EQ(purchasing::TimeStampedNumber("PO", t, u), "PO-20260301-090507-1A2B3C");
  EXPECT_EQ(purchasing::TimeStampedNumber("GRN", t, u), "GRN-20260301-090507-1A2B3C");
}

TEST(Payments, BalanceAndStatusAfterAPayment) {
  // The arguments are the total, what was paid before, and this payment: 1000 - 0 - 400 leaves
  // 600.
  auto a = payables::ApplyPayment(Decimal(1000), Decimal(0), Decimal(400));
  EXPECT_EQ(a.balance, Decimal(600));
  EXPECT_EQ(a.status, "PARTIAL");
  auto b = payables::ApplyPayment(Decimal(1000), Decimal(400), Decimal(600));
  EXPECT_EQ(b.balance, Decimal(0));
  EXPECT_EQ(b.status, "PAID");
  // Cents must cancel out exactly for the status to reach PAID.
  auto c = payables::ApplyPayment(Decimal("100.01"), Decimal(0), Decimal("100.01"));
  EXPECT_EQ(c.status, "PAID");
  EXPECT_EQ(payables::AccountFor("CHEQUE"), "BANK");
  EXPECT_EQ(payables::AccountFor("BANK_TRANSFER"), "BANK");
  EXPECT_EQ(payables::AccountFor("CASH"), "CASH");
  // Without an invoice number the dash is left out too.
  EXPECT_EQ(payables::PaymentDescription("Mills", ""), "AP Payment: Mills");
  EXPECT_EQ(payables::PaymentDescription("Mills", "INV-1"), "AP Payment: Mills \u2014 INV-1");
}

}  // namespace
}  // namespace dorvex
