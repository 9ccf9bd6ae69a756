/*
 * Carries out the cashbook's operations: it checks and normalises a request, then runs the
 * repository inside a transaction. Entries from both CreateEntry and Transfer go through the free
 * function InsertEntry, which draws the number, inserts the row and reads it back. A transfer is
 * two such entries, an expense on the paying account and an income on the receiving one, posted in
 * one transaction with a shared reference. Reads use a read transaction, so that a list's count
 * and its page belong together.
 */
#include "modules/cashbook/service.hpp"

#include "core/db/document_number_max.hpp"

#include <algorithm>

#include "core/db/errors.hpp"
#include "core/values/text.hpp"
#include "modules/cashbook/rules.hpp"

namespace dorvex::cashbook {

namespace {

// Column widths of cashbook_entries.
constexpr size_t kMaxDescription = 250;
// Counted with text::Length after trimming.
constexpr size_t kMaxReference = 100;

Error errReferenceTooLong() { return ErrInvalid("reference must be at most 100 characters"); }

using text::NormalizeCode;
using text::Trim;

// The creator is a signed-in user or nobody, so a broken reference of an entry is its category.
db::Meaning entryWrite() {
  db::Meaning m;
  m.foreign_key = ErrInvalid("category_id is invalid");
  return m;
}
// A unique violation while inserting a category is reported as a conflict.
db::Meaning categoryWrite() {
  db::Meaning m;
  m.unique = ErrConflict();
  return m;
}
const db::Meaning kEntryWrite = entryWrite();
const db::Meaning kCategoryWrite = categoryWrite();

// Separates a failed query, whose error is passed on, from a query that found nothing, which
// becomes not-found. Otherwise the entry is moved out of its two wrappers.
Result<CashbookEntry> loaded(Result<std::optional<CashbookEntry>> found) {
  if (!found) return Fail(found.error());
  if (!*found) return Fail(ErrNotFound());
  return std::move(**found);
}

Result<CashbookCategory> systemCategory(db::Executor& ex, Repository& repo, std::string_view code,
                                        std::string_view leg) {
  auto c = repo.FindCategoryByCode(ex, code);
  if (!c) return Fail(c.error());
  // Transfers depend on both system categories being present. The leg's name in the error tells
  // which of them has to be restored.
  if (!*c) return Fail(ErrNotFound().Wrap(std::string(leg) + " system category missing"));
  return std::move(**c);
}

}  // namespace

Result<Uuid> ParseID(std::string_view text) {
  return kit::ParseUuid(text, ErrInvalid("invalid uuid"));
}

// Runs in the caller's transaction, so a caller can post several entries together. The entry is
// taken by value, so rounding it leaves the caller's copy as it was. On numbering: with entries 1
// to 5 and number 3 removed, a row count of 4 would lead to 5, which is taken, while the highest
// leads to 6.
Result<CashbookEntry> InsertEntry(db::Tx& tx, NewEntry entry) {
  entry.amount = entry.amount.Money();
  // Automatic entries can be removed (a day whose sum fell to 0), so numbers continue from the
  // highest one rather than the row count.
  auto number = db::NextDocumentNumberAfterHighest(tx, kEntrySeries, "entry_number");
  if (!number) return Fail(number.error());
  Repository repo;
  auto id = repo.InsertEntry(tx, *number, entry);
  // A foreign key violation becomes "category_id is invalid" here, so callers need no translation
  // of their own.
  if (!id) return Fail(db::Translate(id.error(), kEntryWrite));
  // Reads back within the same transaction, where the new row is already visible, to return it
  // with its category and the stamps as stored.
  return loaded(repo.FindEntry(tx, *id));
}

Result<CashbookCategory> Service::CreateCategory(const CreateCategoryRequest& req) {
  CashbookCategory c;
  c.name = Trim(req.Name);
  c.code = NormalizeCode(req.Code);
  // Checked after trimming, so a name made only of blanks is refused.
  if (c.name.empty() || c.code.empty()) return Fail(ErrInvalid("name and code are required"));
  auto type = ParseEntryType(req.Type);
  if (!type) return Fail(type.error());
  c.type = *type;
  // is_active and is_system keep the struct's defaults, true and false, so a request cannot create
  // a system category.
  auto created = deps_.db->InTx([&](db::Tx& tx) { return repo_.InsertCategory(tx, c, now()); });
  if (!created) return Fail(db::Translate(created.error(), kCategoryWrite));
  return created;
}

Result<Listed<CashbookCategory>> Service::ListCategories(const CategoryListQuery& q) {
  return deps_.db->ReadTx([&](db::Tx& tx) { return repo_.ListCategories(tx, q.type, q.paging); });
}

Result<CashbookEntry> Service::CreateEntry(uint64_t user_id, const CreateEntryRequest& req) {
  // 0 stands for no user. Entries without a creator are meant for automatic posting, so a manual
  // entry must name one.
  if (user_id == 0) return Fail(ErrInvalid("created_by is required"));
  auto type = ParseEntryType(req.Type);
  if (!type) return Fail(type.error());
  auto amount = PositiveAmount(req.Amount);
  if (!amount) return Fail(amount.error());
  auto date = ParseBusinessDate(req.EntryDate);
  if (!date) return Fail(ErrInvalid("invalid entry_date format (use YYYY-MM-DD)"));

  NewEntry e;
  e.category_id = req.CategoryID;
  e.type = *type;
  e.account_type = EntryAccount(req.AccountType);
  e.amount = *amount;
  e.description = Trim(req.Description);
  e.reference = Trim(req.Reference);
  if (text::Length(e.reference) > kMaxReference) return Fail(errReferenceTooLong());
  e.entry_date = *date;
  e.notes = Trim(req.Notes);
  e.created_by = user_id;
  // Taken before the transaction starts, so a repeated attempt writes the same stamp.
  e.at = now();
  return deps_.db->InTx([&](db::Tx& tx) { return InsertEntry(tx, e); });
}

Result<CashbookEntry> Service::GetEntry(const Uuid& id) {
  // The repository reports an unknown id as an empty optional; loaded turns that into the
  // not-found error.
  return loaded(deps_.db->ReadTx([&](db::Tx& tx) { return repo_.FindEntry(tx, id); }));
}

Result<Listed<CashbookEntry>> Service::ListEntries(const EntryListQuery& q) {
  EntryFilter f;
  f.type = q.type;
  f.account_type = q.account_type;
  f.category_id = q.category_id;
  f.from = q.from;
  f.to = q.to;
  f.page = q.paging;
  return deps_.db->ReadTx([&](db::Tx& tx) { return repo_.ListEntries(tx, f); });
}

Result<CashbookSummary> Service::Summary(const SummaryQuery& q) {
  return deps_.db->ReadTx([&](db::Tx& tx) { return repo_.Summary(tx, q.from, q.to); });
}

Result<TransferResult> Service::Transfer(uint64_t user_id, const TransferRequest& req) {
  if (user_id == 0) return Fail(ErrInvalid("created_by is required"));
  auto from = TransferAccount(req.FromAccount);
  if (!from) return Fail(ErrInvalid("invalid from_account (use CASH, BANK, or PETTY_CASH)"));
  auto to = TransferAccount(req.ToAccount);
  if (!to) return Fail(ErrInvalid("invalid to_account (use CASH, BANK, or PETTY_CASH)"));
  // Compared after normalisation, so "cash" and "CASH" count as the same account.
  if (*from == *to) return Fail(ErrInvalid("from_account and to_account must be different"));
  auto amount = PositiveAmount(req.Amount);
  if (!amount) return Fail(amount.error());
  auto date = ParseBusinessDate(req.TransferDate);
  if (!date) return Fail(ErrInvalid("invalid transfer_date format (use YYYY-MM-DD)"));

  // Drawn once, outside the transaction, so a retried attempt keeps the same reference.
  const std::string ref = TransferReference(Uuid::NewV4());
  const std::string description = Trim(req.Description);

  NewEntry debit;
  debit.type = std::string(kExpense);
  debit.account_type = *from;
  debit.description = DebitDescription(*to, description);
  NewEntry credit;
  credit.type = std::string(kIncome);
  credit.account_type = *to;
  credit.description = CreditDescription(*from, description);
  // Each leg's description is the given text behind a "Transfer to/from …" prefix; the column
  // holds 250 characters, so the text must leave room for the longer prefix.
  size_t prefix = 0;
  // Measures the prefix on the finished text instead of repeating its wording. From CASH to BANK
  // the prefixes are "Transfer to Bank: " with 18 characters and "Transfer from Cash: " with 20,
  // so the longer leaves 250 - 20 = 230. From PETTY_CASH to BANK it is 26, which leaves 224.
  for (const NewEntry* leg : {&debit, &credit}) {
    prefix = std::max(prefix, text::Length(leg->description) - text::Length(description));
  }
  if (text::Length(description) + prefix > kMaxDescription) {
    return Fail(ErrInvalid("description of a transfer must be at most " +
                           std::to_string(kMaxDescription - prefix) + " characters"));
  }

  const Instant at = now();
  // Both legs must agree on these fields. The shared reference ties them together, and is_transfer
  // keeps them out of the income and expense totals.
  for (NewEntry* leg : {&debit, &credit}) {
    leg->at = at;
    leg->amount = *amount;
    leg->reference = ref;
    leg->entry_date = *date;
    leg->notes = Trim(req.Notes);
    leg->created_by = user_id;
    leg->is_transfer = true;
  }

  // The return type is spelled out because the lambda returns both failures and a TransferResult,
  // from which no single type could be deduced.
  return deps_.db->InTx([&](db::Tx& tx) -> Result<TransferResult> {
    auto out_category = systemCategory(tx, repo_, kTransferOutCode, "transfer-out");
    if (!out_category) return Fail(out_category.error());
    auto in_category = systemCategory(tx, repo_, kTransferInCode, "transfer-in");
    if (!in_category) return Fail(in_category.error());
    // The legs are captured by reference, and the ids are set again on each attempt from the
    // categories that attempt has read.
    debit.category_id = out_category->id;
    credit.category_id = in_category->id;

    TransferResult result;
    result.transfer_ref = ref;
    // The debit goes first, so its row is already visible when the credit's number is drawn, and
    // the credit continues from it.
    auto d = InsertEntry(tx, debit);
    if (!d) return Fail(d.error().Wrap("create debit entry"));
    result.debit_entry = std::move(*d);
    auto c = InsertEntry(tx, credit);
    if (!c) return Fail(c.error().Wrap("create credit entry"));
    result.credit_entry = std::move(*c);
    return result;
  });
}

}  // namespace dorvex::cashbook
