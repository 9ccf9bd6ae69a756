/*
 * Stores and reads adjustment tickets through PostgreSQL statements. Find and List share one
 * SELECT and one row reader, so both return tickets with the joined names filled in. Insert gives
 * back just the new id, and Reject and Apply just success or failure, so a caller that wants the
 * finished ticket calls Find afterwards. The methods keep no state and run on the executor they
 * are given, which lets a locked Find and the update that follows it share one transaction.
 */
#include "modules/adjustments/repository.hpp"

#include "core/db/instant.hpp"

namespace dorvex::adjustments {

namespace {

// The column order is a contract with readTicket, which reads by position. The joins are LEFT
// joins so that a ticket still appears when its reviewer, requester or item has no matching row.
// au.name has no COALESCE, so a ticket without a reviewer yields null rather than an empty name.
const std::string kSelect =
    "SELECT t.id, t.item_id, t.location_id, t.quantity_change, t.reason, "
    "COALESCE(t.reason_note, ''), t.status, t.requested_by, t.approved_by, "
    "COALESCE(t.approval_comment, ''), " +
    db::InstantSql("t.approved_at") + ", " + db::InstantSql("t.applied_at") + ", " +
    db::InstantSql("t.created_at") + ", " + db::InstantSql("t.updated_at") +
    ", COALESCE(ru.name, ''), au.name, COALESCE(i.name, ''), COALESCE(i.unit_type, '') "
    "FROM stock_adjustment_tickets t LEFT JOIN users ru ON ru.id = t.requested_by "
    "LEFT JOIN users au ON au.id = t.approved_by LEFT JOIN items i ON i.id = t.item_id";

// Positions 0 to 17 follow kSelect; a column added in the middle there shifts every index after it
// here.
StockAdjustmentTicket readTicket(const db::Row& row) {
  StockAdjustmentTicket t;
  t.id = row.AsUuid(0);
  t.item_id = row.AsUuid(1);
  t.location_id = row.AsOptUuid(2);
  t.quantity_change = row.AsDecimal(3);
  t.reason = row.Text(4);
  t.reason_note = row.Text(5);
  t.status = row.Text(6);
  t.requested_by = uint64_t(row.Int64(7));
  if (auto v = row.OptInt64(8)) t.approved_by = uint64_t(*v);
  t.approval_comment = row.Text(9);
  if (!row.IsNull(10)) t.approved_at = db::ReadInstant(row, 10);
  if (!row.IsNull(11)) t.applied_at = db::ReadInstant(row, 11);
  if (!row.IsNull(12)) t.created_at = db::ReadInstant(row, 12);
  if (!row.IsNull(13)) t.updated_at = db::ReadInstant(row, 13);
  t.requested_by_name = row.Text(14);
  t.approved_by_name = row.OptText(15);
  t.item_name = row.Text(16);
  t.item_unit_type = row.Text(17);
  return t;
}

// The value is pushed first, so the list's new size is its 1-based number: the third value pushed
// becomes $3.
std::string placeholder(db::Params& params, db::Param p) {
  params.push_back(std::move(p));
  return "$" + std::to_string(params.size());
}

// Builds a PostgreSQL array literal so that a list of any length binds as one parameter. Each
// element is quoted, with quotes and backslashes escaped, so a comma or brace inside a code does
// not split it. BAR and POOL give {"BAR","POOL"}; no values give {}, which matches nothing under
// ANY.
std::string textArray(const std::vector<std::string>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char ch : values[i]) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '"';
  }
  return out + "}";
}

}  // namespace

// The creation time is bound once as $8 and fills both created_at and updated_at. The review
// columns are left out of the insert.
Result<Uuid> Repository::Insert(db::Executor& ex, const StockAdjustmentTicket& t) {
  auto row = ex.QueryRow(
      "INSERT INTO stock_adjustment_tickets (item_id, location_id, quantity_change, reason, "
      "reason_note, status, requested_by, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, "
      "$6, $7, $8, $8) RETURNING id",
      {t.item_id, t.location_id, t.quantity_change, t.reason, t.reason_note, t.status,
       t.requested_by, db::InstantParam(t.created_at)});
  if (!row) return Fail(row.error());
  return row->AsUuid(0);
}

Result<std::optional<StockAdjustmentTicket>> Repository::Find(db::Executor& ex, const Uuid& id,
                                                              bool lock) {
  std::string sql = kSelect + " WHERE t.id = $1";
  // OF t limits the lock to the ticket row; PostgreSQL refuses FOR UPDATE on the nullable side of
  // an outer join, which the joined tables are.
  if (lock) sql += " FOR UPDATE OF t";
  auto row = ex.QueryOptional(sql, {id});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<StockAdjustmentTicket>{};
  return std::optional<StockAdjustmentTicket>(readTicket(**row));
}

Result<std::vector<StockAdjustmentTicket>> Repository::List(db::Executor& ex,
                                                            const TicketFilter& f) {
  db::Params params;
  std::string sql = kSelect + " WHERE TRUE";
  if (!f.status.empty()) sql += " AND t.status = " + placeholder(params, f.status);
  if (f.location) sql += " AND t.location_id = " + placeholder(params, *f.location);
  // A ticket without a location never passes this test, because its null location_id equals no
  // l.id. The codes are bound as given and compared with UPPER(l.code), so they must already be
  // upper case.
  if (f.codes) {
    sql +=
        " AND EXISTS (SELECT 1 FROM locations l WHERE l.id = t.location_id AND "
        "UPPER(l.code) = ANY(" +
        placeholder(params, textArray(*f.codes)) + "::text[]))";
  }
  // The id breaks ties between equal creation times, so pages keep a stable order. C++ does not
  // fix which placeholder call runs first, but each number still belongs to its own value.
  sql += " ORDER BY t.created_at DESC, t.id DESC LIMIT " + placeholder(params, f.paging.limit) +
         " OFFSET " + placeholder(params, f.paging.offset);
  auto rows = ex.Query(sql, params);
  if (!rows) return Fail(rows.error());
  std::vector<StockAdjustmentTicket> out;
  for (const auto& row : *rows) out.push_back(readTicket(row));
  return out;
}

// Does not look at the current status: the caller must hold the ticket's lock and have seen it
// PENDING. An id that matches no row is not reported.
Status Repository::Reject(db::Executor& ex, const Uuid& id, uint64_t reviewer,
                          std::string_view comment, Instant at) {
  auto done = ex.Exec(
      "UPDATE stock_adjustment_tickets SET status = 'REJECTED', approved_by = $2, "
      "approval_comment = $3, approved_at = $4, updated_at = $4 WHERE id = $1",
      {id, reviewer, comment, db::InstantParam(at)});
  if (!done) return Fail(done.error());
  return Ok();
}

// Has the same precondition as Reject, and sets only the ticket's columns; the stock itself must
// be changed by the caller in the same transaction.
Status Repository::Apply(db::Executor& ex, const Uuid& id, uint64_t reviewer,
                         std::string_view comment, Instant at) {
  auto done = ex.Exec(
      "UPDATE stock_adjustment_tickets SET status = 'APPLIED', approved_by = $2, "
      "approval_comment = $3, approved_at = $4, applied_at = $4, updated_at = $4 WHERE id = $1",
      {id, reviewer, comment, db::InstantParam(at)});
  if (!done) return Fail(done.error());
  return Ok();
}

Result<std::optional<std::string>> Repository::LocationCode(db::Executor& ex, const Uuid& id) {
  auto row = ex.QueryOptional("SELECT UPPER(code) FROM locations WHERE id = $1", {id});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>((*row)->Text(0));
}

}  // namespace dorvex::adjustments
