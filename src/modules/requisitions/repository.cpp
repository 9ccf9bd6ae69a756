/*
 * Runs the SQL for requisitions, their lines and the stock rows that fulfilment touches. Each
 * statement goes through the executor the caller passes in, so calls given the same transaction
 * succeed or fail together. Rows become structs by column position, and a database error is handed
 * back unchanged for the caller to wrap. The status updates match on the id alone, so the caller
 * must first lock the row and check its status.
 */
#include "modules/requisitions/repository.hpp"

#include "core/db/instant.hpp"

namespace dorvex::requisitions {

namespace {

// The order here is the order of indexes in readRequisition, and the statement must use the alias
// r. COALESCE turns NULL notes into an empty text, so index 8 can be read without a null check.
const std::string kColumns =
    "r.id, r.requisition_no, r.from_location_id, r.to_location_id, r.status, r.requested_by, "
    "r.approved_by, r.fulfilled_by, COALESCE(r.notes, ''), " +
    db::InstantSql("r.created_at") + ", " + db::InstantSql("r.approved_at") + ", " +
    db::InstantSql("r.fulfilled_at");

// Fills the header only: lines and both location objects stay at their defaults. A column added in
// the middle of kColumns shifts the indexes after it. NULL approval and fulfilment columns stay as
// empty optionals.
InternalRequisition readRequisition(const db::Row& row) {
  InternalRequisition r;
  r.id = row.AsUuid(0);
  r.requisition_no = row.Text(1);
  r.from_location_id = row.AsUuid(2);
  r.to_location_id = row.AsUuid(3);
  r.status = row.Text(4);
  r.requested_by = uint64_t(row.Int64(5));
  if (auto v = row.OptInt64(6)) r.approved_by = uint64_t(*v);
  if (auto v = row.OptInt64(7)) r.fulfilled_by = uint64_t(*v);
  r.notes = row.Text(8);
  if (!row.IsNull(9)) r.created_at = db::ReadInstant(row, 9);
  if (!row.IsNull(10)) r.approved_at = db::ReadInstant(row, 10);
  if (!row.IsNull(11)) r.fulfilled_at = db::ReadInstant(row, 11);
  return r;
}

// Appends the value and returns its marker. PostgreSQL numbers parameters from 1, so the size
// after the push is the right number: the first call gives $1.
std::string placeholder(db::Params& params, db::Param p) {
  params.push_back(std::move(p));
  return "$" + std::to_string(params.size());
}

// Quoting each element keeps commas, braces and the word NULL as plain text. The two values A,1
// and B"2 become {"A,1","B\"2"}; an empty vector becomes {}, which ANY matches with nothing.
std::string textArray(const std::vector<std::string>& values) {
  // A PostgreSQL array literal of quoted texts; quotes and backslashes escaped.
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

// Writes the header without its lines. InsertLines belongs in the same transaction, or a failure
// there would leave a requisition with no lines.
Status Repository::Insert(db::Executor& ex, const InternalRequisition& r) {
  auto done = ex.Exec(
      "INSERT INTO internal_requisitions (id, requisition_no, from_location_id, to_location_id, "
      "status, requested_by, notes, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
      {r.id, r.requisition_no, r.from_location_id, r.to_location_id, r.status, r.requested_by,
       r.notes, db::InstantParam(r.created_at)});
  if (!done) return Fail(done.error());
  return Ok();
}

// fulfilled_qty starts at 0 whatever the struct holds, and $5 serves as both timestamps. The loop
// stops at the first failing row and relies on the caller's transaction to undo the earlier ones.
Status Repository::InsertLines(db::Executor& ex, const std::vector<RequisitionLine>& lines) {
  for (const auto& l : lines) {
    auto done = ex.Exec(
        "INSERT INTO requisition_lines (id, requisition_id, item_id, requested_qty, "
        "fulfilled_qty, created_at, updated_at) VALUES ($1, $2, $3, $4, 0, $5, $5)",
        {l.id, l.requisition_id, l.item_id, l.requested_qty, db::InstantParam(l.created_at)});
    if (!done) return Fail(done.error());
  }
  return Ok();
}

Result<std::optional<InternalRequisition>> Repository::Find(db::Executor& ex, const Uuid& id,
                                                            bool lock) {
  // A row lock lasts until the transaction ends, so `lock` is useful only when ex is a transaction
  // that also does the later update.
  std::string sql = "SELECT " + kColumns + " FROM internal_requisitions r WHERE r.id = $1";
  if (lock) sql += " FOR UPDATE";
  auto row = ex.QueryOptional(sql, {id});
  if (!row) return Fail(row.error());
  // A missing row is an empty optional, not an error; the caller decides what it means.
  if (!*row) return std::optional<InternalRequisition>{};
  return std::optional<InternalRequisition>(readRequisition(**row));
}

Result<std::vector<InternalRequisition>> Repository::List(db::Executor& ex,
                                                          const RequisitionFilter& f) {
  db::Params params;
  // WHERE TRUE lets each optional filter start with AND. With status and location set but no
  // codes, status is $1, location $2, limit $3 and offset $4.
  std::string sql = "SELECT " + kColumns + " FROM internal_requisitions r WHERE TRUE";
  if (!f.status.empty()) sql += " AND r.status = " + placeholder(params, f.status);
  if (f.location) {
    // One parameter is used twice, so a requisition matches when the location is at either end.
    std::string p = placeholder(params, *f.location);
    sql += " AND (r.from_location_id = " + p + " OR r.to_location_id = " + p + ")";
  }
  // The codes are compared with UPPER(l.code) as they are, so they must arrive in upper case. A
  // present but empty list matches no requisition, while an absent one sets no limit.
  if (f.codes) {
    sql +=
        " AND EXISTS (SELECT 1 FROM locations l WHERE l.id IN (r.from_location_id, "
        "r.to_location_id) AND UPPER(l.code) = ANY(" +
        placeholder(params, textArray(*f.codes)) + "::text[]))";
  }
  // The id breaks ties between equal creation times, so pages keep a steady order. Either
  // placeholder call may be evaluated first, since each returns the number of the value it has
  // just added.
  sql += " ORDER BY r.created_at DESC, r.id DESC LIMIT " + placeholder(params, f.paging.limit) +
         " OFFSET " + placeholder(params, f.paging.offset);
  auto rows = ex.Query(sql, params);
  if (!rows) return Fail(rows.error());
  std::vector<InternalRequisition> out;
  for (const auto& row : *rows) out.push_back(readRequisition(row));
  return out;
}

Result<std::vector<RequisitionLine>> Repository::Lines(db::Executor& ex,
                                                       const std::vector<Uuid>& ids) {
  // Skips the query when there is nothing to look up. Otherwise one query serves a whole page of
  // requisitions, and the caller sorts the lines back to their owners.
  if (ids.empty()) return std::vector<RequisitionLine>{};
  auto rows =
      ex.Query("SELECT l.id, l.requisition_id, l.item_id, l.requested_qty, l.fulfilled_qty, " +
                   db::InstantSql("l.created_at") + ", " + db::InstantSql("l.updated_at") +
                   " FROM requisition_lines l WHERE l.requisition_id = ANY($1::uuid[]) "
                   "ORDER BY l.requisition_id, l.created_at, l.id",
               {db::UuidArray(ids)});
  if (!rows) return Fail(rows.error());
  std::vector<RequisitionLine> out;
  for (const auto& row : *rows) {
    RequisitionLine l;
    l.id = row.AsUuid(0);
    l.requisition_id = row.AsUuid(1);
    l.item_id = row.AsUuid(2);
    l.requested_qty = row.AsDecimal(3);
    l.fulfilled_qty = row.AsDecimal(4);
    if (!row.IsNull(5)) l.created_at = db::ReadInstant(row, 5);
    if (!row.IsNull(6)) l.updated_at = db::ReadInstant(row, 6);
    out.push_back(std::move(l));
  }
  return out;
}

// Expects the caller to hold the row lock and to have seen PENDING.
Status Repository::Approve(db::Executor& ex, const Uuid& id, uint64_t user, Instant at) {
  auto done = ex.Exec(
      "UPDATE internal_requisitions SET status = 'APPROVED', approved_by = $2, approved_at = $3 "
      "WHERE id = $1",
      {id, user, db::InstantParam(at)});
  if (!done) return Fail(done.error());
  return Ok();
}

// Changes the status alone: no user or time is stored for a rejection.
Status Repository::Reject(db::Executor& ex, const Uuid& id) {
  auto done = ex.Exec("UPDATE internal_requisitions SET status = 'REJECTED' WHERE id = $1", {id});
  if (!done) return Fail(done.error());
  return Ok();
}

// Closes the header; the quantities of the lines are stored one by one through SetFulfilled.
Status Repository::Finalize(db::Executor& ex, const Uuid& id, uint64_t user, Instant at) {
  auto done = ex.Exec(
      "UPDATE internal_requisitions SET status = 'FULFILLED', fulfilled_by = $2, "
      "fulfilled_at = $3 WHERE id = $1",
      {id, user, db::InstantParam(at)});
  if (!done) return Fail(done.error());
  return Ok();
}

// Replaces the stored quantity rather than adding to it.
Status Repository::SetFulfilled(db::Executor& ex, const Uuid& line, const Decimal& qty,
                                Instant at) {
  auto done =
      ex.Exec("UPDATE requisition_lines SET fulfilled_qty = $2, updated_at = $3 WHERE id = $1",
              {line, qty, db::InstantParam(at)});
  if (!done) return Fail(done.error());
  return Ok();
}

Result<std::vector<inventory::StockKey>> Repository::CreateMissingStockRows(
    db::Executor& ex, const std::vector<inventory::StockKey>& keys, uint64_t user) {
  std::vector<inventory::StockKey> created;
  // One row at a time in key order, so two requests waiting on each other's new rows wait in
  // the same order.
  for (const auto& [item, location] : keys) {
    // RETURNING yields a row only when the insert took place; on a conflict DO NOTHING gives none.
    // That is how new keys are told from existing ones. The keys are used in the order given, so
    // the caller must sort them.
    auto row = ex.QueryOptional(
        "INSERT INTO item_location_stocks (item_id, location_id, current_stock, par_level, "
        "reorder_level, updated_by, created_at, updated_at) VALUES ($1, $2, 0, 0, 0, $3, NOW(), "
        "NOW()) ON CONFLICT (item_id, location_id) DO NOTHING RETURNING id",
        {item, location, user});
    if (!row) return Fail(row.error());
    if (*row) created.emplace_back(item, location);
  }
  return created;
}

// Gives 0 when the item has no rows. Rows just created with stock 0 leave the sum unchanged.
Result<Decimal> Repository::AllocatedStock(db::Executor& ex, const Uuid& item) {
  auto row = ex.QueryRow(
      "SELECT COALESCE(SUM(current_stock), 0) FROM item_location_stocks WHERE item_id = $1",
      {item});
  if (!row) return Fail(row.error());
  return row->AsDecimal(0);
}

// Overwrites the stock instead of adding to it, and changes nothing if the row is missing, so the
// row must be created first.
Status Repository::SetStockRow(db::Executor& ex, const Uuid& item, const Uuid& location,
                               const Decimal& stock, uint64_t user) {
  auto done = ex.Exec(
      "UPDATE item_location_stocks SET current_stock = $3, updated_by = $4, updated_at = NOW() "
      "WHERE item_id = $1 AND location_id = $2",
      {item, location, stock, user});
  if (!done) return Fail(done.error());
  return Ok();
}

}  // namespace dorvex::requisitions
