/*
 * Builds and runs the SQL of the cashbook tables and maps the rows to the model's structs. Columns
 * are read by position, so each column list and its reader form a pair that must change together.
 * An entry is read with its category's columns appended, and the category reader is reused there
 * at an offset. List filters are collected as text plus bound parameters, which the count and the
 * page statement share. Database errors are passed up with a context text, and the service gives
 * them their meaning.
 */
#include "modules/cashbook/repository.hpp"

#include "core/db/instant.hpp"
#include "core/db/sql.hpp"

namespace dorvex::cashbook {

using db::InstantSql;
using db::ReadInstant;

namespace {

// The order is the one readCategory expects. The names are qualified with c, so every statement
// using this list must give the category table that alias. It must also stay above kEntryColumns,
// which is built from it when the program starts.
const std::string kCategoryColumns = "c.id, c.name, c.type, c.code, c.is_active, c.is_system, " +
                                     InstantSql("c.created_at") + ", " + InstantSql("c.updated_at");

// `at` is the position of the category's id in the row: 0 when the category is selected alone, 16
// when it follows an entry's columns.
CashbookCategory readCategory(const db::Row& r, int at = 0) {
  CashbookCategory c;
  c.id = r.AsUuid(at);
  c.name = r.Text(at + 1);
  c.type = r.Text(at + 2);
  c.code = r.Text(at + 3);
  c.is_active = r.Bool(at + 4);
  c.is_system = r.Bool(at + 5);
  c.created_at = ReadInstant(r, at + 6);
  c.updated_at = ReadInstant(r, at + 7);
  return c;
}

// An entry's columns followed by its category's (NULLs when the category row is gone).
const std::string kEntryColumns =
    "e.id, e.entry_number, e.category_id, e.type, e.account_type, e.amount, e.description, "
    "COALESCE(e.reference, ''), e.entry_date::text, COALESCE(e.notes, ''), e.created_by, "
    "e.is_auto, e.is_transfer, COALESCE(e.scheduler_ref, ''), " +
    InstantSql("e.created_at") + ", " + InstantSql("e.updated_at") + ", " + kCategoryColumns;
// The left join keeps an entry in the results even when its category row is not there.
const std::string kEntryFrom =
    " FROM cashbook_entries e LEFT JOIN cashbook_categories c ON c.id = e.category_id";

CashbookEntry readEntry(const db::Row& r) {
  CashbookEntry e;
  e.id = r.AsUuid(0);
  e.entry_number = r.Text(1);
  e.category_id = r.AsUuid(2);
  e.type = r.Text(3);
  // Kept as an optional, unlike reference and notes, so that a NULL account stays distinguishable
  // from a stored CASH.
  e.account_type = r.OptText(4);
  e.amount = r.AsDecimal(5);
  e.description = r.Text(6);
  e.reference = r.Text(7);
  e.entry_date = *Date::Parse(r.Text(8));
  e.notes = r.Text(9);
  if (auto by = r.OptInt64(10)) e.created_by = uint64_t(*by);
  e.is_auto = r.Bool(11);
  e.is_transfer = r.Bool(12);
  e.scheduler_ref = r.Text(13);
  e.created_at = ReadInstant(r, 14);
  e.updated_at = ReadInstant(r, 15);
  // An entry's own columns take positions 0 to 15, so 16 is the category's id. It is NULL when the
  // join matched nothing, and the category is then left unset.
  if (!r.IsNull(16)) e.category = readCategory(r, 16);
  return e;
}

}  // namespace

Result<CashbookCategory> Repository::InsertCategory(db::Executor& ex, const CashbookCategory& c,
                                                    Instant now) {
  // The alias on the inserted table lets RETURNING use the shared column list, so the caller gets
  // the row as stored, including the id that the database gives it. $6 fills both stamps, which
  // makes a new category's created_at and updated_at equal.
  auto row = ex.QueryRow(
      "INSERT INTO cashbook_categories AS c (name, type, code, is_active, is_system, created_at, "
      "updated_at) VALUES ($1, $2, $3, $4, $5, $6, $6) RETURNING " +
          kCategoryColumns,
      {c.name, c.type, c.code, c.is_active, c.is_system, db::InstantArg(now)});
  if (!row) return Fail(row.error().Wrap("create cashbook category"));
  return readCategory(*row);
}

Result<Listed<CashbookCategory>> Repository::ListCategories(db::Executor& ex,
                                                            const std::optional<std::string>& type,
                                                            const kit::Paging& page) {
  db::Args args;
  // Inactive categories are left out of both the items and the total.
  std::string where = " WHERE c.is_active = TRUE";
  if (type) where += " AND c.type = " + args.Add(*type);
  // Runs before the limit and offset are added to args, so the parameters match exactly the
  // placeholders in the filter. With a type, limit 20 and offset 40, the count binds one value and
  // the page statement three.
  auto count = ex.QueryRow("SELECT COUNT(*) FROM cashbook_categories c" + where, args.params);
  if (!count) return Fail(count.error().Wrap("count cashbook categories"));
  std::string sql = "SELECT " + kCategoryColumns + " FROM cashbook_categories c" + where +
                    " ORDER BY c.type ASC, c.name ASC";
  if (page.limit > 0) sql += " LIMIT " + args.Add(page.limit);
  if (page.offset > 0) sql += " OFFSET " + args.Add(page.offset);
  auto rows = ex.Query(sql, args.params);
  if (!rows) return Fail(rows.error().Wrap("list cashbook categories"));
  Listed<CashbookCategory> out;
  out.total = count->Int64(0);
  for (const auto& r : *rows) out.items.push_back(readCategory(r));
  return out;
}

// Unlike the list, this look-up does not ask for is_active, so a category that was switched off is
// still found. A failed query is an error, while an unknown code is a success holding an empty
// optional.
Result<std::optional<CashbookCategory>> Repository::FindCategoryByCode(db::Executor& ex,
                                                                       std::string_view code) {
  auto row = ex.QueryOptional(
      "SELECT " + kCategoryColumns + " FROM cashbook_categories c WHERE c.code = $1 LIMIT 1",
      {code});
  if (!row) return Fail(row.error().Wrap("get cashbook category by code"));
  if (!*row) return std::optional<CashbookCategory>();
  return std::optional<CashbookCategory>(readCategory(**row));
}

Result<Uuid> Repository::InsertEntry(db::Executor& ex, std::string_view number, const NewEntry& e) {
  // The amount travels as text with two decimals and is cast to numeric, so it never passes
  // through floating point. An empty scheduler_ref is stored as NULL and read back as empty text.
  // Without a stamp both time columns take now(), which PostgreSQL fixes at the start of the
  // transaction, so they are equal in that case too.
  auto row = ex.QueryRow(
      "INSERT INTO cashbook_entries (entry_number, category_id, type, account_type, amount, "
      "description, reference, entry_date, notes, created_by, is_auto, is_transfer, "
      "scheduler_ref, created_at, updated_at) VALUES ($1, $2, $3, $4, $5::numeric, $6, $7, "
      "$8::date, $9, $10, $11, $12, NULLIF($13, ''), COALESCE($14::timestamptz, now()), "
      "COALESCE($14::timestamptz, now())) RETURNING id",
      {number, e.category_id, e.type, e.account_type, e.amount.ToString(2), e.description,
       e.reference, e.entry_date, e.notes, e.created_by, e.is_auto, e.is_transfer,
       e.scheduler_ref, db::InstantArg(e.at)});
  if (!row) return Fail(row.error().Wrap("create cashbook entry"));
  return row->AsUuid(0);
}

Result<std::optional<CashbookEntry>> Repository::FindEntry(db::Executor& ex, const Uuid& id) {
  auto row = ex.QueryOptional("SELECT " + kEntryColumns + kEntryFrom + " WHERE e.id = $1", {id});
  if (!row) return Fail(row.error().Wrap("get cashbook entry"));
  if (!*row) return std::optional<CashbookEntry>();
  return std::optional<CashbookEntry>(readEntry(**row));
}

Result<Listed<CashbookEntry>> Repository::ListEntries(db::Executor& ex, const EntryFilter& f) {
  db::Args args;
  // A condition that is true for every row, so each filter below can simply append its own AND.
  std::string where = " WHERE 1=1";
  if (f.type) where += " AND e.type = " + args.Add(*f.type);
  // Rows with no account count as cash, so a CASH filter must also accept NULL; a plain comparison
  // with NULL would drop them.
  if (f.account_type) {
    std::string p = args.Add(*f.account_type);
    where += f.account_type == kCash ? " AND (e.account_type = " + p + " OR e.account_type IS NULL)"
                                     : " AND e.account_type = " + p;
  }
  if (f.category_id) where += " AND e.category_id = " + args.Add(*f.category_id);
  if (f.from) where += " AND e.entry_date >= " + args.Add(*f.from) + "::date";
  if (f.to) where += " AND e.entry_date <= " + args.Add(*f.to) + "::date";

  // Needs no join, because each filter is on the entry's own columns and the left join does not
  // remove entries.
  auto count = ex.QueryRow("SELECT COUNT(*) FROM cashbook_entries e" + where, args.params);
  if (!count) return Fail(count.error().Wrap("count cashbook entries"));
  // The entry number settles ties. The two legs of a transfer share their date and stamp, so
  // without it their order could differ between pages.
  std::string sql = "SELECT " + kEntryColumns + kEntryFrom + where +
                    " ORDER BY e.entry_date DESC, e.created_at DESC, e.entry_number DESC";
  if (f.page.limit > 0) sql += " LIMIT " + args.Add(f.page.limit);
  if (f.page.offset > 0) sql += " OFFSET " + args.Add(f.page.offset);
  auto rows = ex.Query(sql, args.params);
  if (!rows) return Fail(rows.error().Wrap("list cashbook entries"));
  Listed<CashbookEntry> out;
  out.total = count->Int64(0);
  for (const auto& r : *rows) out.items.push_back(readEntry(r));
  return out;
}

Result<CashbookSummary> Repository::Summary(db::Executor& ex, const std::optional<Date>& from,
                                            const std::optional<Date>& to) {
  db::Args args;
  std::string where = "1=1";
  if (from) where += " AND entry_date >= " + args.Add(*from) + "::date";
  if (to) where += " AND entry_date <= " + args.Add(*to) + "::date";
  // Income and expense leave transfers out; balances keep them, so a transfer moves money
  // between accounts without changing the totals. An entry without an account is cash.
  auto sums = [](std::string_view account) {
    // The account is written into the SQL as a literal, which is acceptable only because the
    // lambda is called with the three account constants. Text from a request must go through args
    // instead.
    const std::string on = account == kCash ? "(account_type = 'CASH' OR account_type IS NULL)"
                                            : "account_type = '" + std::string(account) + "'";
    // Gives three columns for one account: income, expense, balance. With cash income of 100, cash
    // expense of 30 and a transfer of 50 from cash to bank, cash reads 100, 30 and 20, and bank
    // reads 0, 0 and 50.
    return "COALESCE(SUM(amount) FILTER (WHERE type = 'INCOME' AND NOT is_transfer AND " + on +
           "), 0), COALESCE(SUM(amount) FILTER (WHERE type = 'EXPENSE' AND NOT is_transfer AND " +
           on +
           "), 0), COALESCE(SUM(CASE WHEN type = 'INCOME' THEN amount WHEN type = 'EXPENSE' "
           "THEN -amount ELSE 0 END) FILTER (WHERE " +
           on + "), 0)";
  };
  // SUM over no rows is NULL, so COALESCE makes an empty range read as zeros. COUNT(*) has no
  // transfer filter, so a transfer adds 2 to the entry count while adding nothing to the totals.
  auto row = ex.QueryRow(
      "SELECT COALESCE(SUM(amount) FILTER (WHERE type = 'INCOME' AND NOT is_transfer), 0), "
      "COALESCE(SUM(amount) FILTER (WHERE type = 'EXPENSE' AND NOT is_transfer), 0), "
      "COUNT(*), " +
          sums(kCash) + ", " + sums(kBank) + ", " + sums(kPettyCash) +
          " FROM cashbook_entries WHERE " + where,
      args.params);
  if (!row) return Fail(row.error().Wrap("cashbook summary"));
  CashbookSummary s;
  s.total_income = row->AsDecimal(0);
  s.total_expense = row->AsDecimal(1);
  // In the example above this is 100 - 30 = 70, the same as the balances 20 + 50.
  s.net_balance = s.total_income - s.total_expense;
  s.entry_count = row->Int64(2);
  // From here the positions follow the order of the sums() calls: cash at 3 to 5, bank at 6 to 8,
  // petty cash at 9 to 11.
  s.cash_income = row->AsDecimal(3);
  s.cash_expense = row->AsDecimal(4);
  s.cash_balance = row->AsDecimal(5);
  s.bank_income = row->AsDecimal(6);
  s.bank_expense = row->AsDecimal(7);
  s.bank_balance = row->AsDecimal(8);
  s.petty_cash_income = row->AsDecimal(9);
  s.petty_cash_expense = row->AsDecimal(10);
  s.petty_cash_balance = row->AsDecimal(11);
  return s;
}

}  // namespace dorvex::cashbook
