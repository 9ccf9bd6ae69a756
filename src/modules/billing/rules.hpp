#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/values/date.hpp"
#include "core/values/decimal.hpp"

// Bill arithmetic: line amounts, totals and the payment label, free of the database.
namespace dorvex::billing {

// The largest figures the columns hold: money NUMERIC(12,2), quantities NUMERIC(10,3).
inline constexpr Decimal kMaxMoney =
    Decimal::FromUnits(static_cast<__int128>(999'999'999'999) * 10'000);  // 9999999999.99
inline constexpr Decimal kMaxQuantity =
    Decimal::FromUnits(static_cast<__int128>(9'999'999'999) * 1'000);  // 9999999.999

// A line as stored: quantity 0 or less becomes 1; the unit price is kept to cents; the amount is
// quantity × the unit price as sent, rounded once to cents (3 × 0.145 → 0.44, not 3 × 0.15).
struct LineFigures {
  Decimal quantity;
  Decimal unit_price;
  Decimal amount;
};
LineFigures LineFor(const Decimal& quantity, const Decimal& unit_price);
// The first figure of the line LineFor would store that its column cannot hold, as "quantity
// cannot exceed 9999999.999", "unit_price cannot exceed …" or "amount cannot exceed …"; empty
// when all fit. Checked before the line is computed and inserted, so such a line is the client's
// error instead of a failed write (the factors are bounded before they are multiplied).
std::string LineOverflow(const Decimal& quantity, const Decimal& unit_price);

struct LineAmount {
  bool discount = false;  // a DISCOUNT line, subtracted
  Decimal amount;
};

struct Totals {
  Decimal sub_total, discount_total, grand_total, paid_amount, balance;
};
// grand = max(sub − discount, 0) + tax; balance = grand − paid (negative when overpaid).
Totals ComputeTotals(const std::vector<LineAmount>& lines, const Decimal& tax,
                     const std::vector<Decimal>& payments);

// What the bill's columns cannot hold, as "bill total cannot exceed 9999999999.99" or "payments
// cannot exceed …"; empty when every total fits. Each line and payment fits on its own, their sum
// may not.
std::string TotalsOverflow(const Totals& t);

// The label of the unified list for a bill: "Voided", "Full Paid", "Partial Paid", "Non Paid".
std::string BillPaymentStatus(std::string_view status, const Decimal& grand_total,
                              const Decimal& paid_amount, const Decimal& balance);
// The same for a stand-alone point-of-sale order.
std::string OrderPaymentStatus(std::string_view status, bool pay_later);

// Nights of a stay: whole days rounded up from the hours between check-in and check-out, at
// least 1.
int64_t StayNights(Instant check_in, Instant check_out);
// "Room 101 — 2 night(s) @ LKR 12000.00"
std::string RoomLineDescription(std::string_view room_number, int64_t nights,
                                const Decimal& nightly_rate);

}  // namespace dorvex::billing
