/*
 * Holds the checks and text building that the service applies before it opens a transaction, and
 * the query records of the lists and the summary. Codes are normalised before they are compared,
 * so callers get back the stored spelling rather than what was typed. Some rules refuse bad input
 * with an error or an empty optional, while others fall back to a default.
 */
#include "modules/cashbook/rules.hpp"

#include <algorithm>

#include "core/values/text.hpp"
#include "modules/cashbook/model.hpp"

namespace dorvex::cashbook {

using text::NormalizeCode;
using text::Trim;


Result<std::string> ParseEntryType(std::string_view type) {
  std::string t = NormalizeCode(type);
  if (t != kIncome && t != kExpense) return Fail(ErrInvalid("type must be INCOME or EXPENSE"));
  return t;
}

// Never fails: an unknown account falls back to CASH. TransferAccount is strict instead, because a
// guessed account there would move money to the wrong place.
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
  // Rounds before checking, so the limits apply to the value that will be stored: 0.004 becomes
  // 0.00 and is refused as not positive.
  Decimal cents = amount.Money();
  if (!cents.IsPositive()) return Fail(ErrInvalid("amount must be positive"));
  if (cents > kMaxAmount) return Fail(ErrInvalid("amount cannot exceed " + kMaxAmount.ToString(2)));
  return cents;
}

std::optional<Date> ParseBusinessDate(std::string_view text) {
  auto d = Date::Parse(Trim(text));
  // A day that parses must also pass InPlainDateRange; both failures give the same empty result.
  if (!d || !InPlainDateRange(*d)) return std::nullopt;
  return *d;
}

const kit::QueryRecord<CategoryListQuery>& CategoryListQueryRecord() {
  // The empty list of values means that any type is accepted as a filter, so an unknown one
  // matches no rows instead of failing.
  static const auto r = kit::QueryRecord<CategoryListQuery>()
                            .Enum("type", &CategoryListQuery::type, std::vector<std::string>{})
                            .Page(&CategoryListQuery::paging, kCategoryPage);
  return r;
}

const kit::QueryRecord<EntryListQuery>& EntryListQueryRecord() {
  using Q = EntryListQuery;
  // Here account_type does list its values, and another one is dropped as if no filter had been
  // given. A bad id or date is refused with the text beside it.
  static const auto r =
      kit::QueryRecord<Q>()
          .Enum("type", &Q::type, std::vector<std::string>{})
          .Enum("account_type", &Q::account_type,
                std::vector<std::string>{std::string(kCash), std::string(kBank),
                                         std::string(kPettyCash)})
          .Id("category_id", &Q::category_id, "invalid input: invalid uuid")
          .Day("from", &Q::from, "invalid input: invalid from date")
          .Day("to", &Q::to, "invalid input: invalid to date")
          .Page(&Q::paging, kEntryPage);
  return r;
}

const kit::QueryRecord<SummaryQuery>& SummaryQueryRecord() {
  static const auto r = kit::QueryRecord<SummaryQuery>()
                            .Day("from", &SummaryQuery::from, "invalid input: invalid from date")
                            .Day("to", &SummaryQuery::to, "invalid input: invalid to date");
  return r;
}

std::string TransferReference(const Uuid& id) {
  // The first hyphen of a UUID's text comes after eight digits, so the piece taken is digits only:
  // an id starting 3fa85f64 gives TRF-3FA85F64.
  return "TRF-" + NormalizeCode(id.ToString().substr(0, 8));
}

std::string DebitDescription(std::string_view to_account, std::string_view description) {
  // Each leg names the other account: the paying leg says where the money went, and the credit
  // text says where it came from.
  return "Transfer to " + AccountLabel(to_account) + ": " + std::string(description);
}

std::string CreditDescription(std::string_view from_account, std::string_view description) {
  return "Transfer from " + AccountLabel(from_account) + ": " + std::string(description);
}

}  // namespace dorvex::cashbook
