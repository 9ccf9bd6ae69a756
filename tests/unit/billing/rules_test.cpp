/*
 * Pins the arithmetic and wording of bills: line amounts, totals, payment labels, nights stayed
 * and the text of a room line. Each rule is a plain function of its arguments, so the cases need
 * no database and no set-up. Money is compared as Decimal built from text, which keeps values such
 * as 0.145 exact where a binary double would shift the rounding.
 */
#include "modules/billing/rules.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace dorvex::billing {
namespace {

Decimal D(const char* s) { return Decimal(std::string_view(s)); }

TEST(BillingRules, LineRoundsAmountOnceFromTheUnitPriceAsSent) {
  struct Case {
    const char *qty, *unit, *want_qty, *want_unit, *want_amount;
  };
  // A quantity of zero or less is billed as 1, so {"-2", "10"} comes to 10. The unit price is
  // rounded for display only; the amount is worked out from the price as sent.
  const Case cases[] = {
      {"3", "0.145", "3", "0.15", "0.44"},  // 0.435, not 3 × 0.15
      {"1", "1.005", "1", "1.01", "1.01"},
      {"0", "1500", "1", "1500", "1500"},
      {"-2", "10", "1", "10", "10"},
      {"2.5", "99.99", "2.5", "99.99", "249.98"},  // 249.975 half away from zero
  };
  for (const auto& c : cases) {
    auto f = LineFor(D(c.qty), D(c.unit));
    EXPECT_EQ(f.quantity, D(c.want_qty)) << c.qty << " x " << c.unit;
    EXPECT_EQ(f.unit_price, D(c.want_unit)) << c.qty << " x " << c.unit;
    EXPECT_EQ(f.amount, D(c.want_amount)) << c.qty << " x " << c.unit;
  }
}

TEST(BillingRules, TotalsSubtractDiscountsAndNeverGoBelowTheTax) {
  // The flag marks a discount line, given as a positive amount: 12500 − 3000 + 1200 tax = 10700,
  // and 5000 paid leaves 5700.
  auto t = ComputeTotals({{false, D("10000")}, {false, D("2500")}, {true, D("3000")}}, D("1200"),
                         {D("5000")});
  EXPECT_EQ(t.sub_total, D("12500"));
  EXPECT_EQ(t.discount_total, D("3000"));
  EXPECT_EQ(t.grand_total, D("10700"));
  EXPECT_EQ(t.paid_amount, D("5000"));
  EXPECT_EQ(t.balance, D("5700"));

  // Discounts beyond the charges leave the tax alone; over-payment is a negative balance.
  auto over = ComputeTotals({{false, D("100")}, {true, D("500")}}, D("12.50"), {D("20"), D("5")});
  // 100 − 500 is held at zero before the tax is added, so 12.50 remains; payments of 25 then give
  // −12.50.
  EXPECT_EQ(over.grand_total, D("12.50"));
  EXPECT_EQ(over.balance, D("-12.50"));

  auto empty = ComputeTotals({}, D("0"), {});
  EXPECT_EQ(empty.grand_total, D("0"));
  EXPECT_EQ(empty.balance, D("0"));
}

TEST(BillingRules, PaymentStatusLabels) {
  struct Case {
    const char* status;
    const char *grand, *paid, *balance;
    const char* want;
  };
  // The order of the checks matters: a voided bill stays voided even when paid in full, a zero
  // grand total comes next, and only then do the balance and the paid amount decide.
  const Case cases[] = {
      {"VOIDED", "100", "100", "0", "Voided"},
      {"OPEN", "100", "100", "0", "Full Paid"},
      {"FINALIZED", "100", "150", "-50", "Full Paid"},
      {"OPEN", "100", "40", "60", "Partial Paid"},
      {"OPEN", "100", "0", "100", "Non Paid"},
      {"OPEN", "0", "0", "0", "Non Paid"},  // nothing charged yet is not "paid"
      {"OPEN", "0", "50", "-50", "Non Paid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BillPaymentStatus(c.status, D(c.grand), D(c.paid), D(c.balance)), c.want)
        << c.status << " " << c.grand << "/" << c.paid;
  }
  EXPECT_EQ(OrderPaymentStatus("CANCELLED", false), "Voided");
  // For a completed order the flag alone separates a partial payment from a full one.
  EXPECT_EQ(OrderPaymentStatus("COMPLETED", true), "Partial Paid");
  EXPECT_EQ(OrderPaymentStatus("COMPLETED", false), "Full Paid");
  EXPECT_EQ(OrderPaymentStatus("OPEN", false), "Non Paid");
}

TEST(BillingRules, NightsRoundPartDaysUpAndRoomLinesNameTheRate) {
  using std::chrono::hours;
  using std::chrono::minutes;
  // Check-in falls at 14:00 on a whole day counted from the clock's epoch, which makes the
  // part-day cases easy to follow.
  Instant in = Instant{} + hours(24 * 20000 + 14);
  EXPECT_EQ(StayNights(in, in + hours(48)), 2);
  EXPECT_EQ(StayNights(in, in + hours(46)), 2);  // 14:00 to 12:00 two days later
  // One minute past two full days starts a third night.
  EXPECT_EQ(StayNights(in, in + hours(48) + minutes(1)), 3);
  EXPECT_EQ(StayNights(in, in + hours(2)), 1);
  EXPECT_EQ(StayNights(in, in), 1);
  // A check-out at or before check-in still counts as one night.
  EXPECT_EQ(StayNights(in, in - hours(5)), 1);
  // The rate is printed with two decimals even when it was given without any.
  EXPECT_EQ(RoomLineDescription("101", 2, D("12000")), "Room 101 \u2014 2 night(s) @ LKR 12000.00");
}

}  // namespace
}  // namespace dorvex::billing
