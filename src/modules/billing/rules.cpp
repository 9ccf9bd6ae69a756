/*
 * Pure functions that compute a line, add up a bill and derive its labels and texts, with no
 * shared state. The overflow checks return a message instead of failing: LineOverflow works on raw
 * input ahead of LineFor, TotalsOverflow on the result of ComputeTotals.
 */
#include "modules/billing/rules.hpp"

#include <chrono>

namespace dorvex::billing {

LineFigures LineFor(const Decimal& quantity, const Decimal& unit_price) {
  Decimal qty = quantity <= Decimal(0) ? Decimal(1) : quantity;
  return {qty, unit_price.Money(), qty.MulRound(unit_price, 2)};
}

std::string LineOverflow(const Decimal& quantity, const Decimal& unit_price) {
  // Rounded first, as the column would: 9999999.9994 passes, 9999999.9996 does not. No lower bound
  // is needed, since LineFor turns such quantities into 1.
  if (quantity.Round(3) > kMaxQuantity) {
    return "quantity cannot exceed " + kMaxQuantity.ToString(3);
  }
  if (unit_price.Money().Abs() > kMaxMoney) {
    return "unit_price cannot exceed " + kMaxMoney.ToString(2);
  }
  if (LineFor(quantity, unit_price).amount.Abs() > kMaxMoney) {
    return "amount cannot exceed " + kMaxMoney.ToString(2);
  }
  return {};
}

Totals ComputeTotals(const std::vector<LineAmount>& lines, const Decimal& tax,
                     const std::vector<Decimal>& payments) {
  Totals t;
  for (const auto& l : lines) (l.discount ? t.discount_total : t.sub_total) += l.amount;
  Decimal net = t.sub_total - t.discount_total;
  // Discounts cannot eat into the tax: 100.00 less 130.00 with tax 10.00 gives a grand total of
  // 10.00.
  if (net < Decimal(0)) net = Decimal(0);
  t.grand_total = (net + tax).Money();
  for (const auto& p : payments) t.paid_amount += p;
  t.sub_total = t.sub_total.Money();
  t.discount_total = t.discount_total.Money();
  t.paid_amount = t.paid_amount.Money();
  // Subtracts figures already rounded to cents, so the stored balance matches the stored totals
  // exactly.
  t.balance = t.grand_total - t.paid_amount;
  return t;
}

std::string TotalsOverflow(const Totals& t) {
  if (t.sub_total > kMaxMoney || t.discount_total > kMaxMoney || t.grand_total > kMaxMoney) {
    return "bill total cannot exceed " + kMaxMoney.ToString(2);
  }
  if (t.paid_amount > kMaxMoney) return "payments cannot exceed " + kMaxMoney.ToString(2);
  return {};
}

std::string BillPaymentStatus(std::string_view status, const Decimal& grand_total,
                              const Decimal& paid_amount, const Decimal& balance) {
  if (status == "VOIDED") return "Voided";
  // A bill with grand total 0 is not "Full Paid"; with nothing paid it falls through to "Non
  // Paid".
  if (grand_total > Decimal(0) && balance <= Decimal(0)) return "Full Paid";
  if (paid_amount > Decimal(0) && balance > Decimal(0)) return "Partial Paid";
  return "Non Paid";
}

std::string OrderPaymentStatus(std::string_view status, bool pay_later) {
  if (status == "CANCELLED") return "Voided";
  if (status == "COMPLETED") return pay_later ? "Partial Paid" : "Full Paid";
  return "Non Paid";
}

int64_t StayNights(Instant check_in, Instant check_out) {
  using namespace std::chrono;
  auto span = check_out - check_in;
  if (span <= decltype(span)::zero()) return 1;
  // ceil(hours / 24) with the hours themselves fractional: any part of a day counts.
  auto day = duration_cast<decltype(span)>(hours(24));
  // 48 hours give 2 nights, 49 hours give 3.
  int64_t nights = span / day + (span % day != decltype(span)::zero() ? 1 : 0);
  return nights < 1 ? 1 : nights;
}

std::string RoomLineDescription(std::string_view room_number, int64_t nights,
                                const Decimal& nightly_rate) {
  return "Room " + std::string(room_number) + " \u2014 " + std::to_string(nights) +
         " night(s) @ LKR " + nightly_rate.ToString(2);
}

}  // namespace dorvex::billing
