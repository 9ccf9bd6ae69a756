#pragma once

#include <cstdint>
#include <memory>

#include "core/db/database.hpp"
#include "core/db/document_number.hpp"
#include "core/error.hpp"
#include "core/kit/deps.hpp"
#include "core/kit/values.hpp"
#include "modules/cashbook/model.hpp"
#include "modules/cashbook/repository.hpp"
#include "modules/cashbook/rules.hpp"

namespace dorvex::cashbook {

// The one entry-number series of the cashbook. Every writer of cashbook_entries (manual entries,
// transfers, the daily scheduler, supplier payments) numbers through it, so they all wait on the
// same lock and never draw the same number.
inline constexpr db::DocumentSeries kEntrySeries{"CB", "cashbook_entries", "CB-%05d"};

// Numbers and inserts one entry inside the caller's transaction and answers it as stored, with
// its category. The amount is rounded to cents here. For other modules that write entries as
// part of their own work (automatic daily entries, supplier payments): the entry commits or rolls
// back with the caller's transaction. A missing category is "invalid input: category_id is
// invalid".
Result<CashbookEntry> InsertEntry(db::Tx& tx, NewEntry entry);

// Categories, manual entries, transfers and the summary. Errors are the module's: invalid input
// (400), not found (404), conflict (409); anything else is a failure the handler answers with its
// fixed "failed to …" text. Writes run in one transaction (InTx), reads in one read transaction
// (ReadTx). Holds no state of its own.
class Service {
 public:
  explicit Service(kit::Deps deps) : deps_(std::move(deps)) {}

  Result<CashbookCategory> CreateCategory(const CreateCategoryRequest& req);
  Result<Listed<CashbookCategory>> ListCategories(const CategoryListQuery& q);

  // `user_id` is the signed-in user (0: none).
  Result<CashbookEntry> CreateEntry(uint64_t user_id, const CreateEntryRequest& req);
  Result<CashbookEntry> GetEntry(const Uuid& id);
  Result<Listed<CashbookEntry>> ListEntries(const EntryListQuery& q);
  Result<CashbookSummary> Summary(const SummaryQuery& q);

  // Both legs commit together or not at all. A missing system transfer category is a not-found
  // error ("transfer-out system category missing: not found").
  Result<TransferResult> Transfer(uint64_t user_id, const TransferRequest& req);

 private:
  Instant now() const { return deps_.clock->Now(); }

  kit::Deps deps_;
  Repository repo_;
};

// A query identifier: "invalid input: invalid uuid" when it is not one.
Result<Uuid> ParseID(std::string_view text);

}  // namespace dorvex::cashbook
