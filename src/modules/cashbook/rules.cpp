#include "modules/cashbook/rules.hpp"

#include <algorithm>
#include <charconv>

#include "core/values/text.hpp"
#include "modules/cashbook/model.hpp"

namespace dorvex::cashbook {

using text::NormalizeCode;
using text::Trim;

namespace {

// A whole number, or nothing when the text is not one.
std::optional<int64_t> integer(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

int64_t offsetOf(std::string_view text) {
  auto v = integer(text);
  return v && *v > 0 ? *v : 0;
}

}  // namespace

Result<std::string> ParseEntryType(std::string_view type) {
  std::string t = NormalizeCode(type);
  if (t != kIncome && t != kExpense) return Fail(ErrInvalid("type must be INCOME or EXPENSE"));
  return t;
}

std::string EntryAccount(std::string_view account_type) {
  std::string a = NormalizeCode(account_type);
  if (a == kBank || a == kPettyCash) return a;
  return std::string(kCash);
}

std::optional<std::string> TransferAccount(std::string_view account) {
  std::string a = NormalizeCode(account);
  if (a == kCash || a == kBank || a == kPettyCash) return a;
  return std::nullopt;
}

std::string AccountLabel(std::string_view account) {
  if (account == kBank) return "Bank";
  if (account == kPettyCash) return "Petty Cash";
  return "Cash";
}

Result<Decimal> PositiveAmount(const Decimal& amount) {
  Decimal cents = amount.Money();
  if (!cents.IsPositive()) return Fail(ErrInvalid("amount must be positive"));
  if (cents > kMaxAmount) return Fail(ErrInvalid("amount cannot exceed " + kMaxAmount.ToString(2)));
  return cents;
}

std::optional<Date> ParseBusinessDate(std::string_view text) {
  auto d = Date::Parse(Trim(text));
  if (!d || !InPlainDateRange(*d)) return std::nullopt;
  return *d;
}

kit::Paging CategoryPage(std::string_view limit, std::string_view offset) {
  kit::Paging p;
  auto l = integer(limit);
  if (l && *l > 0) p.limit = std::min(*l, kMaxPage);
  p.offset = offsetOf(offset);
  return p;
}

kit::Paging EntryPage(std::string_view limit, std::string_view offset) {
  kit::Paging p;
  auto l = integer(limit);
  p.limit = l && *l > 0 ? std::min(*l, kMaxPage) : kEntryPageDefault;
  p.offset = offsetOf(offset);
  return p;
}

Result<std::optional<Date>> ParseBound(std::string_view text, std::string_view name) {
  if (text.empty()) return std::optional<Date>();
  auto d = Date::Parse(text);
  if (!d) return Fail(ErrInvalid("invalid " + std::string(name) + " date"));
  return std::optional<Date>(*d);
}

std::string TransferReference(const Uuid& id) {
  return "TRF-" + NormalizeCode(id.ToString().substr(0, 8));
}

std::string DebitDescription(std::string_view to_account, std::string_view description) {
  return "Transfer to " + AccountLabel(to_account) + ": " + std::string(description);
}

std::string CreditDescription(std::string_view from_account, std::string_view description) {
  return "Transfer from " + AccountLabel(from_account) + ": " + std::string(description);
}

}  // namespace dorvex::cashbook
