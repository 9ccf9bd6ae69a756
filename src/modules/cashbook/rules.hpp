#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/kit/query.hpp"
#include "core/kit/values.hpp"
#include "core/values/date.hpp"
#include "core/values/decimal.hpp"
#include "core/values/uuid.hpp"

// The cashbook's rules that need no database: normalisation, accounts, dates, paging and the
// texts of a transfer's two legs. Failures are the module's invalid-input errors.
namespace dorvex::cashbook {

// "INCOME" or "EXPENSE" after normalisation, else "type must be INCOME or EXPENSE".
Result<std::string> ParseEntryType(std::string_view type);

// The account an entry is stored on: BANK and PETTY_CASH as named, anything else (empty or
// unknown) is CASH.
std::string EntryAccount(std::string_view account_type);
// A transfer account must be named exactly; nothing when it is not one of the three.
std::optional<std::string> TransferAccount(std::string_view account);
// "Bank", "Petty Cash", otherwise "Cash".
std::string AccountLabel(std::string_view account);

// The largest amount an entry's NUMERIC(12,2) column holds.
inline constexpr Decimal kMaxAmount =
    Decimal::FromUnits(static_cast<__int128>(999'999'999'999) * 10'000);  // 9999999999.99

// A positive amount kept to the cent. An amount that is zero, negative, or rounds to zero is
// "amount must be positive": a zero entry would move no money and break the sign-by-type rule.
// One the column cannot hold is "amount cannot exceed 9999999999.99", refused before the
// database rather than failing the insert.
Result<Decimal> PositiveAmount(const Decimal& amount);

// A business date "YYYY-MM-DD" after trimming; nothing when it is not a real day.
std::optional<Date> ParseBusinessDate(std::string_view text);

// The cashbook's lists never refuse a window: a limit or offset that is not a positive number is
// read as none. A limit of 0 means every row.
inline constexpr int64_t kMaxPage = 200;
inline constexpr int64_t kEntryPageDefault = 50;
// Categories: no limit unless a positive one is given (at most 200).
inline constexpr kit::LenientPage kCategoryPage{0, 0, kMaxPage};
// Entries: 50 unless a positive limit is given (at most 200).
inline constexpr kit::LenientPage kEntryPage{kEntryPageDefault, kEntryPageDefault, kMaxPage};

// The lists' and the summary's query parameters. A type is kept as its code, whatever it is; an
// account other than CASH, BANK and PETTY_CASH is no filter. A date bound is optional; anything
// else than a business date is "invalid input: invalid <from|to> date".
struct CategoryListQuery {
  std::optional<std::string> type;
  kit::Paging paging;
};
struct EntryListQuery {
  std::optional<std::string> type, account_type;
  std::optional<Uuid> category_id;
  std::optional<Date> from, to;
  kit::Paging paging;
};
struct SummaryQuery {
  std::optional<Date> from, to;
};
const kit::QueryRecord<CategoryListQuery>& CategoryListQueryRecord();
const kit::QueryRecord<EntryListQuery>& EntryListQueryRecord();
const kit::QueryRecord<SummaryQuery>& SummaryQueryRecord();

// "TRF-" and the first eight hexadecimal digits of `id`, upper-cased.
std::string TransferReference(const Uuid& id);
// "Transfer to Bank: float" on the paying leg, "Transfer from Cash: float" on the receiving one.
std::string DebitDescription(std::string_view to_account, std::string_view description);
std::string CreditDescription(std::string_view from_account, std::string_view description);

}  // namespace dorvex::cashbook
