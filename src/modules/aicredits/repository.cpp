/*
 * Holds the SQL for one wallet row and the ledger of credit transactions. Ledger reads and the
 * insert share one column list and one row reader, so a stored row comes back in the same shape
 * from each of them. A balance change takes three calls in one transaction: EnsureWallet,
 * AddToBalance, then Insert with the balance that the update returned. Count and List build their
 * conditions with the same helper, so the total and the page answer the same filter.
 */
#include "modules/aicredits/repository.hpp"

#include "core/db/instant.hpp"

namespace dorvex::aicredits {

namespace {

constexpr int64_t kWalletID = 1;

// The value is pushed first, so the new size is its 1-based number: the first value added to an
// empty list becomes $1. Placeholders must therefore be made with the same list that is sent with
// the statement.
std::string placeholder(db::Params& params, db::Param p) {
  params.push_back(std::move(p));
  return "$" + std::to_string(params.size());
}

// The order here is the index order in readTransaction, so change both together. COALESCE spares
// the reader nulls in the model, token and note columns. The t. prefix obliges each statement
// using the list to alias the table as t.
const std::string kColumns =
    "t.id, t.type, t.source, t.amount, t.balance_after, t.user_id, t.actor_id, t.thread_id, "
    "t.run_id, COALESCE(t.model, ''), COALESCE(t.input_tokens, 0), COALESCE(t.output_tokens, 0), "
    "COALESCE(t.note, ''), " +
    db::InstantSql("t.created_at");
// List reads its joined name and email columns from this index on, 14 to 17, so it must grow with
// kColumns.
constexpr int kColumnCount = 14;

std::optional<uint64_t> optId(const db::Row& r, int col) {
  if (auto v = r.OptInt64(col)) return static_cast<uint64_t>(*v);
  return std::nullopt;
}

CreditTransaction readTransaction(const db::Row& r) {
  CreditTransaction t;
  t.id = r.AsUuid(0);
  t.type = r.Text(1);
  t.source = r.Text(2);
  t.amount = r.Int64(3);
  t.balance_after = r.Int64(4);
  t.user_id = optId(r, 5);
  t.actor_id = optId(r, 6);
  t.thread_id = r.OptText(7);
  t.run_id = r.OptText(8);
  t.model = r.Text(9);
  t.input_tokens = r.Int64(10);
  t.output_tokens = r.Int64(11);
  t.note = r.Text(12);
  // A row written before created_at was always set reads as the epoch rather than failing.
  t.created_at = db::ReadOptInstant(r, 13).value_or(Instant{});
  return t;
}

// Starting from TRUE lets each filter add its own AND, and with no filter set the clause is still
// valid. Values travel as parameters and are not pasted into the text.
std::string where(const TransactionFilter& f, db::Params& params) {
  std::string sql = " WHERE TRUE";
  if (f.type) sql += " AND t.type = " + placeholder(params, *f.type);
  if (f.user_id) sql += " AND t.user_id = " + placeholder(params, *f.user_id);
  return sql;
}

}  // namespace

Status Repository::EnsureWallet(db::Executor& q, Instant now) {
  auto r = q.Exec(
      "INSERT INTO system_wallets (id, balance, updated_at) VALUES ($1, 0, $2) "
      "ON CONFLICT (id) DO NOTHING",
      {kWalletID, db::InstantParam(now)});
  if (!r) return Fail(r.error());
  return Ok();
}

Result<SystemWallet> Repository::GetWallet(db::Executor& q) {
  auto row = q.QueryRow(
      "SELECT id, balance, " + db::InstantSql("updated_at") + " FROM system_wallets WHERE id = $1",
      {kWalletID});
  if (!row) return Fail(row.error());
  SystemWallet w;
  w.id = static_cast<uint64_t>(row->Int64(0));
  w.balance = row->Int64(1);
  w.updated_at = db::ReadOptInstant(*row, 2);
  return w;
}

// The sum is made inside the UPDATE, not from a balance read earlier, so concurrent changes are
// not lost. The row must already exist, or there is nothing to return; hence EnsureWallet comes
// first.
Result<int64_t> Repository::AddToBalance(db::Executor& q, int64_t amount, Instant now) {
  auto row = q.QueryRow(
      "UPDATE system_wallets SET balance = balance + $1, updated_at = $2 WHERE id = $3 "
      "RETURNING balance",
      {amount, db::InstantParam(now), kWalletID});
  if (!row) return Fail(row.error());
  return row->Int64(0);
}

// An error, an empty optional for a run not yet recorded, and the found row are three separate
// outcomes.
Result<std::optional<CreditTransaction>> Repository::FindByRunID(db::Executor& q,
                                                                 const std::string& run_id) {
  auto row = q.QueryOptional(
      "SELECT " + kColumns + " FROM credit_transactions t WHERE t.run_id = $1 LIMIT 1", {run_id});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<CreditTransaction>();
  return std::optional<CreditTransaction>(readTransaction(**row));
}

Result<CreditTransaction> Repository::Insert(db::Executor& q, const CreditTransaction& t) {
  std::optional<int64_t> user_id, actor_id;
  if (t.user_id) user_id = static_cast<int64_t>(*t.user_id);
  if (t.actor_id) actor_id = static_cast<int64_t>(*t.actor_id);
  // The id is not among the inserted columns, so the caller learns it only through RETURNING. The
  // alias t lets kColumns serve here as well.
  auto row = q.QueryRow(
      "INSERT INTO credit_transactions AS t (type, source, amount, balance_after, user_id, "
      "actor_id, thread_id, run_id, model, input_tokens, output_tokens, note, created_at) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) RETURNING " +
          kColumns,
      {t.type, t.source, t.amount, t.balance_after, user_id, actor_id, t.thread_id, t.run_id,
       t.model, t.input_tokens, t.output_tokens, t.note, db::InstantParam(t.created_at)});
  if (!row) return Fail(row.error());
  return readTransaction(*row);
}

Result<int64_t> Repository::Count(db::Executor& q, const TransactionFilter& f) {
  db::Params params;
  auto row = q.QueryRow("SELECT COUNT(*) FROM credit_transactions t" + where(f, params), params);
  if (!row) return Fail(row.error());
  return row->Int64(0);
}

Result<std::vector<TransactionRow>> Repository::List(db::Executor& q,
                                                     const TransactionFilter& f) {
  db::Params params;
  // LEFT JOIN keeps ledger rows that lack a user or an actor, such as a top-up, which has no user.
  // Sorting by id after created_at gives rows with equal times a fixed order, so pages do not
  // shuffle them.
  std::string sql = "SELECT " + kColumns +
                    ", u.name, u.email, a.name, a.email FROM credit_transactions t "
                    "LEFT JOIN users u ON u.id = t.user_id "
                    "LEFT JOIN users a ON a.id = t.actor_id" +
                    where(f, params) + " ORDER BY t.created_at DESC, t.id DESC";
  // Added after the filter's placeholders: with both filters set, the limit is $3 and the offset
  // $4.
  sql += " LIMIT " + placeholder(params, f.paging.limit);
  sql += " OFFSET " + placeholder(params, f.paging.offset);
  auto rows = q.Query(sql, params);
  if (!rows) return Fail(rows.error());
  std::vector<TransactionRow> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) {
    TransactionRow row;
    row.tx = readTransaction(r);
    row.user_name = r.OptText(kColumnCount);
    row.user_email = r.OptText(kColumnCount + 1);
    row.actor_name = r.OptText(kColumnCount + 2);
    row.actor_email = r.OptText(kColumnCount + 3);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace dorvex::aicredits
