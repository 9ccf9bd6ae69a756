#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/kit/values.hpp"
#include "modules/cashbook/model.hpp"
#include "modules/cashbook/rules.hpp"

namespace dorvex::cashbook {

struct EntryFilter {
  std::optional<std::string> type;
  std::optional<std::string> account_type;  // CASH also matches rows with no account
  std::optional<Uuid> category_id;
  std::optional<Date> from, to;  // inclusive
  kit::Paging page;              // limit 0: every row
};

template <class T>
struct Listed {
  std::vector<T> items;
  int64_t total = 0;  // matching rows before limit and offset
};

// SQL of the cashbook tables. Every statement runs where its caller says. Failures are the
// database's errors, classified by SQLSTATE and wrapped with the statement's context; the service
// decides what a violation means for its operation. Look-ups that may find nothing answer an empty
// optional. A list's count and page are two statements: run them in one read transaction.
class Repository {
 public:
  Result<CashbookCategory> InsertCategory(db::Executor& ex, const CashbookCategory& c,
                                          Instant now);
  Result<Listed<CashbookCategory>> ListCategories(db::Executor& ex,
                                                  const std::optional<std::string>& type,
                                                  const kit::Paging& page);
  Result<std::optional<CashbookCategory>> FindCategoryByCode(db::Executor& ex,
                                                             std::string_view code);

  // Inserts with the given number; `amount` must already be in cents.
  Result<Uuid> InsertEntry(db::Executor& ex, std::string_view number, const NewEntry& e);
  // With its category.
  Result<std::optional<CashbookEntry>> FindEntry(db::Executor& ex, const Uuid& id);
  // Newest business date first, then newest created; with their categories.
  Result<Listed<CashbookEntry>> ListEntries(db::Executor& ex, const EntryFilter& f);
  // One statement over the range (bounds inclusive, each optional).
  Result<CashbookSummary> Summary(db::Executor& ex, const std::optional<Date>& from,
                                  const std::optional<Date>& to);
};

}  // namespace dorvex::cashbook
