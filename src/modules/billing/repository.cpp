/*
 * Builds and runs the SQL for bills, their lines and payments, and turns rows into the model's
 * structs by column position. A bill's money columns are derived: inserting a line, a payment or
 * tax leaves the other totals alone, so a change is complete only after ReadFigures, a computation
 * of the totals and WriteTotals. The locking methods hold until the caller's transaction ends and
 * are meant to come before the reads they protect. The unified list and its count share one UNION
 * builder, so both apply the same filters.
 */
#include "modules/billing/repository.hpp"

#include "core/db/instant.hpp"

namespace dorvex::billing {

namespace {

using db::InstantParam;
using db::InstantSql;
using db::ReadOptInstant;

// First key of the two-key advisory lock that serialises work on one reservation's bill.
constexpr std::int32_t kReservationBillLockSpace = 0x42494c4c;  // "BILL"

using db::StampAt;


// Positions 0 to 18 of this list are what readBill reads, so a column added, removed or moved here
// must be matched there. FindBill appends the creator's name after it, at position 19. COALESCE
// turns null text into an empty string and null tax into 0.
const std::string kBillColumns =
    "b.id, b.bill_number, b.reservation_id, b.guest_id, COALESCE(b.guest_name, ''), "
    "COALESCE(b.guest_mobile, ''), b.bill_type, b.status, b.sub_total, "
    "COALESCE(b.tax_amount, 0), b.discount_total, b.grand_total, b.paid_amount, b.balance, "
    "COALESCE(b.notes, ''), b.created_by, " +
    InstantSql("b.finalized_at") + ", " + InstantSql("b.created_at") + ", " +
    InstantSql("b.updated_at");

// Fills the bill's own columns only: items and payments stay null and created_by_name stays empty
// until FindBill adds them.
Bill readBill(const db::Row& r) {
  Bill b;
  b.id = r.AsUuid(0);
  b.bill_number = r.Text(1);
  b.reservation_id = r.AsOptUuid(2);
  b.guest_id = r.AsOptUuid(3);
  b.guest_name = r.Text(4);
  b.guest_mobile = r.Text(5);
  b.bill_type = r.Text(6);
  b.status = r.Text(7);
  b.sub_total = r.AsDecimal(8);
  b.tax_amount = r.AsDecimal(9);
  b.discount_total = r.AsDecimal(10);
  b.grand_total = r.AsDecimal(11);
  b.paid_amount = r.AsDecimal(12);
  b.balance = r.AsDecimal(13);
  b.notes = r.Text(14);
  b.created_by = uint64_t(r.Int64(15));
  b.finalized_at = ReadOptInstant(r, 16);
  b.created_at = StampAt(r, 17);
  b.updated_at = StampAt(r, 18);
  return b;
}

// The bills of the unified list and each source's rows under the filter; the caller appends
// ordering and the window, or counts it.
Result<std::string> unionSql(db::Executor& q, const UnifiedFilter& f,
                             const std::vector<UnifiedSource>& sources, db::Args& args) {
  // The always-true condition lets every optional filter be appended with a leading AND. Filter
  // values go through args and only their placeholders enter the text.
  std::string bills = " WHERE 1=1";
  if (f.customer_type) bills += " AND b.bill_type = " + args.Add(*f.customer_type);
  if (f.date_from) bills += " AND b.created_at >= " + args.Add(*f.date_from) + "::date";
  if (f.date_to) {
    bills += " AND b.created_at <= " + args.Add(*f.date_to) + "::date + interval '23:59:59'";
  }
  // An untouched bill with grand total 0 has balance 0 but still counts as open, hence the second
  // half of the test. A bill of 100.00 with 100.00 paid has balance 0 and matches "paid" instead.
  if (f.payment_status == "open") {
    bills += " AND b.status != 'VOIDED' AND (b.balance > 0 OR b.grand_total = 0)";
  } else if (f.payment_status == "paid") {
    bills += " AND b.balance <= 0 AND b.grand_total > 0";
  }
  // UNION ALL pairs columns by position and takes their names from this first SELECT, so the order
  // and types here are the contract each source must follow. Bills have no payment method,
  // pay-later flag or comp reason of their own and supply constants. The created_at column stays a
  // timestamp so that the outer query can sort on it.
  std::string sql =
      "SELECT b.id::text AS id, b.bill_number AS number, 'BILL' AS source, "
      "COALESCE(b.guest_name, '') AS customer_name, COALESCE(b.guest_mobile, '') AS "
      "customer_phone, b.bill_type AS customer_type, b.status AS raw_status, "
      "b.grand_total::numeric AS grand_total, b.paid_amount::numeric AS paid_amount, "
      "b.balance::numeric AS balance, '' AS payment_method, false AS pay_later, "
      "'' AS comp_reason, COALESCE(b.notes, '') AS notes, b.created_at AS created_at "
      "FROM bills b" +
      bills;
  // Every source adds to the same args, which keeps its placeholders in step with those already
  // used by the bills part. One failing source fails the whole list rather than leaving its rows
  // out silently.
  for (const auto& source : sources) {
    auto more = source.select(q, f, args);
    if (!more) return Fail(more.error());
    if (!more->empty()) sql += " UNION ALL " + *more;
  }
  return sql;
}

}  // namespace

// The id comes from the database, and b.id is ignored. The totals and tax are not in the column
// list either, so a new row starts with the table's defaults for them. Both timestamps share $10
// and therefore start equal.
Result<Uuid> Repository::InsertBill(db::Executor& q, const Bill& b, Instant now) {
  auto row = q.QueryRow(
      "INSERT INTO bills (bill_number, reservation_id, guest_id, guest_name, guest_mobile, "
      "bill_type, status, notes, created_by, created_at, updated_at) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $10) RETURNING id",
      {b.bill_number, b.reservation_id, b.guest_id, b.guest_name, b.guest_mobile, b.bill_type,
       b.status, b.notes, b.created_by, InstantParam(now)});
  if (!row) return Fail(row.error());
  return row->AsUuid(0);
}

Result<std::optional<Bill>> Repository::FindBill(db::Executor& q, const Uuid& id) {
  // The LEFT JOIN keeps a bill whose creator has no user row; its name then reads as empty.
  auto row = q.QueryOptional("SELECT " + kBillColumns +
                                 ", COALESCE(u.name, '') FROM bills b "
                                 "LEFT JOIN users u ON u.id = b.created_by WHERE b.id = $1",
                             {id});
  if (!row) return Fail(row.error());
  // A missing bill is a successful, empty answer, which callers must tell apart from a failed
  // query.
  if (!*row) return std::optional<Bill>();
  Bill b = readBill(**row);
  b.created_by_name = (*row)->Text(19);

  // The id breaks ties between lines stamped with the same instant, so their order is the same on
  // each read.
  auto items = q.Query(
      "SELECT id, bill_id, item_type, description, quantity, unit_price, amount, reference_id, "
      "COALESCE(notes, ''), " +
          InstantSql("created_at") + " FROM bill_items WHERE bill_id = $1 ORDER BY created_at, id",
      {id});
  if (!items) return Fail(items.error());
  // Created before the loop so that a bill without lines carries an empty list, while null keeps
  // meaning "not loaded". The payments below follow the same rule.
  b.items.emplace();
  for (const auto& r : *items) {
    BillItem i;
    i.id = r.AsUuid(0);
    i.bill_id = r.AsUuid(1);
    i.item_type = r.Text(2);
    i.description = r.Text(3);
    i.quantity = r.AsDecimal(4);
    i.unit_price = r.AsDecimal(5);
    i.amount = r.AsDecimal(6);
    i.reference_id = r.AsOptUuid(7);
    i.notes = r.Text(8);
    i.created_at = StampAt(r, 9);
    b.items->push_back(std::move(i));
  }

  auto pays = q.Query(
      "SELECT p.id, p.bill_id, p.amount, p.payment_method, COALESCE(p.reference, ''), "
      "COALESCE(p.notes, ''), p.received_by, COALESCE(u.name, ''), " +
          InstantSql("p.created_at") +
          " FROM payments p LEFT JOIN users u ON u.id = p.received_by WHERE p.bill_id = $1 "
          "ORDER BY p.created_at, p.id",
      {id});
  if (!pays) return Fail(pays.error());
  b.payments.emplace();
  for (const auto& r : *pays) {
    Payment p;
    p.id = r.AsUuid(0);
    p.bill_id = r.AsUuid(1);
    p.amount = r.AsDecimal(2);
    p.payment_method = r.Text(3);
    p.reference = r.Text(4);
    p.notes = r.Text(5);
    p.received_by = uint64_t(r.Int64(6));
    p.received_by_name = r.Text(7);
    p.created_at = StampAt(r, 8);
    b.payments->push_back(std::move(p));
  }
  return std::optional<Bill>(std::move(b));
}

Result<std::optional<std::string>> Repository::LockBill(db::Executor& q, const Uuid& id) {
  // FOR UPDATE makes other transactions that lock or update this row wait until this one ends. The
  // status returned therefore stays true while the caller decides what to do with it.
  auto row = q.QueryOptional("SELECT status FROM bills WHERE id = $1 FOR UPDATE", {id});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>((*row)->Text(0));
}

Result<std::optional<Uuid>> Repository::FindOpenBillOfReservation(db::Executor& q,
                                                                  const Uuid& reservation_id) {
  // Takes no lock itself. A caller that creates a bill when none is found needs LockReservation
  // first, or two transactions could both find nothing and both create one.
  auto row = q.QueryOptional(
      "SELECT id FROM bills WHERE reservation_id = $1 AND status = 'OPEN' "
      "ORDER BY created_at, bill_number, id LIMIT 1",
      {reservation_id});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<Uuid>();
  return std::optional<Uuid>((*row)->AsUuid(0));
}

Status Repository::LockReservation(db::Executor& q, const Uuid& reservation_id) {
  // The lock excludes only callers that take it too, and PostgreSQL releases it at commit or
  // rollback. Two reservations whose ids hash alike merely wait for each other. An advisory lock
  // is used because there may be no bill row to lock yet.
  auto r = q.Exec("SELECT pg_advisory_xact_lock($1::int4, hashtext($2))",
                  {kReservationBillLockSpace, reservation_id});
  if (!r) return Fail(r.error());
  return Ok();
}

Result<std::vector<Bill>> Repository::ListBills(db::Executor& q, const BillFilter& f) {
  db::Args args;
  std::string where = " WHERE 1=1";
  if (f.status) where += " AND b.status = " + args.Add(*f.status);
  if (f.with_reservation) {
    where +=
        *f.with_reservation ? " AND b.reservation_id IS NOT NULL" : " AND b.reservation_id IS NULL";
  }
  // The bill number settles the order of bills created at the same instant, which keeps pages from
  // overlapping on ties.
  std::string sql = "SELECT " + kBillColumns + " FROM bills b" + where +
                    " ORDER BY b.created_at DESC, b.bill_number DESC LIMIT " +
                    args.Add(f.paging.limit) + " OFFSET " + args.Add(f.paging.offset);
  return db::ReadAll<Bill>(q.Query(sql, args.params), readBill);
}

// Stores the line's figures as given, without computing or checking them; LineFor and LineOverflow
// belong before this call.
Status Repository::InsertItem(db::Executor& q, const BillItem& i, Instant now) {
  auto r = q.Exec(
      "INSERT INTO bill_items (bill_id, item_type, description, quantity, unit_price, amount, "
      "reference_id, notes, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
      {i.bill_id, i.item_type, i.description, i.quantity, i.unit_price, i.amount, i.reference_id,
       i.notes, InstantParam(now)});
  if (!r) return Fail(r.error());
  return Ok();
}

Status Repository::InsertPayment(db::Executor& q, const Payment& p, Instant now) {
  auto r = q.Exec(
      "INSERT INTO payments (bill_id, amount, payment_method, reference, notes, received_by, "
      "created_at) VALUES ($1, $2, $3, $4, $5, $6, $7)",
      {p.bill_id, p.amount, p.payment_method, p.reference, p.notes, p.received_by,
       InstantParam(now)});
  if (!r) return Fail(r.error());
  return Ok();
}

// Adds to the stored tax instead of replacing it: 5.00 followed by 2.50 leaves 7.50, and null
// counts as 0. The grand total does not move until the totals are recalculated.
Status Repository::AddTax(db::Executor& q, const Uuid& id, const Decimal& amount, Instant now) {
  auto r = q.Exec(
      "UPDATE bills SET tax_amount = COALESCE(tax_amount, 0) + $2, updated_at = $3 WHERE id = $1",
      {id, amount, InstantParam(now)});
  if (!r) return Fail(r.error());
  // An UPDATE that matches no row is not a database error, so the row count is what reveals a
  // missing bill.
  if (*r == 0) return Fail(ErrNotFound());
  return Ok();
}

// Reads stored amounts, not quantity times price, so a recalculation never reprices a line. These
// are three separate statements; they agree with each other only while other writers are kept out,
// for which LockBill is the means.
Result<BillFigures> Repository::ReadFigures(db::Executor& q, const Uuid& id) {
  BillFigures f;
  auto items =
      q.Query("SELECT item_type = 'DISCOUNT', amount FROM bill_items WHERE bill_id = $1", {id});
  if (!items) return Fail(items.error().Wrap("load bill items"));
  for (const auto& r : *items) f.lines.push_back({r.Bool(0), r.AsDecimal(1)});
  auto tax = q.QueryRow("SELECT COALESCE(tax_amount, 0) FROM bills WHERE id = $1", {id});
  if (!tax) return Fail(tax.error().Wrap("get tax amount"));
  f.tax = tax->AsDecimal(0);
  auto pays = q.Query("SELECT amount FROM payments WHERE bill_id = $1", {id});
  if (!pays) return Fail(pays.error().Wrap("sum payments"));
  for (const auto& r : *pays) f.payments.push_back(r.AsDecimal(0));
  return f;
}

// tax_amount is left out because it is an input of the totals, changed through AddTax. Unlike
// AddTax, this answers Ok even when no row has the id.
Status Repository::WriteTotals(db::Executor& q, const Uuid& id, const Totals& t, Instant now) {
  auto r = q.Exec(
      "UPDATE bills SET sub_total = $2, discount_total = $3, grand_total = $4, paid_amount = $5, "
      "balance = $6, updated_at = $7 WHERE id = $1",
      {id, t.sub_total, t.discount_total, t.grand_total, t.paid_amount, t.balance,
       InstantParam(now)});
  if (!r) return Fail(r.error());
  return Ok();
}

// The status test sits in the UPDATE itself, so a second call changes nothing and answers 0. That
// 0 covers both a missing bill and one that is no longer OPEN.
Result<int64_t> Repository::Finalize(db::Executor& q, const Uuid& id, Instant now) {
  return q.Exec(
      "UPDATE bills SET status = 'FINALIZED', finalized_at = $2, updated_at = $2 "
      "WHERE id = $1 AND status = 'OPEN'",
      {id, InstantParam(now)});
}

// Has no status condition, so 0 means only that the bill does not exist. A caller that must refuse
// certain states has to check the status from LockBill first.
Result<int64_t> Repository::Void(db::Executor& q, const Uuid& id, Instant now) {
  return q.Exec("UPDATE bills SET status = 'VOIDED', updated_at = $2 WHERE id = $1",
                {id, InstantParam(now)});
}

Result<std::vector<UnifiedListItem>> Repository::ListUnified(
    db::Executor& q, const UnifiedFilter& f, const std::vector<UnifiedSource>& sources) {
  db::Args args;
  auto all = unionSql(q, f, sources, args);
  if (!all) return Fail(all.error());
  // The union is wrapped in a subquery so that sorting, limit and offset apply to the merged rows,
  // not to each source separately. The limit and offset are added to args last, after the filter
  // values.
  std::string sql =
      "SELECT id, number, source, customer_name, customer_phone, customer_type, "
      "raw_status, grand_total, paid_amount, balance, payment_method, pay_later, "
      "comp_reason, notes, " +
      InstantSql("created_at") + " FROM (" + *all +
      ") u ORDER BY created_at DESC, number DESC LIMIT " + args.Add(f.paging.limit) +
      " OFFSET " + args.Add(f.paging.offset);
  auto rows = q.Query(sql, args.params);
  if (!rows) return Fail(rows.error());
  std::vector<UnifiedListItem> out;
  for (const auto& r : *rows) {
    UnifiedListItem u;
    u.id = r.Text(0);
    u.number = r.Text(1);
    u.source = r.Text(2);
    u.customer_name = r.Text(3);
    u.customer_phone = r.Text(4);
    u.customer_type = r.Text(5);
    u.raw_status = r.Text(6);
    u.grand_total = r.AsDecimal(7);
    u.paid_amount = r.AsDecimal(8);
    u.balance = r.AsDecimal(9);
    u.payment_method = r.Text(10);
    bool pay_later = r.Bool(11);
    u.comp_reason = r.Text(12);
    u.notes = r.Text(13);
    u.created_at = FormatRfc3339(StampAt(r, 14));
    // The label is computed here from the raw status and is not a column. Bills are judged by
    // their figures, other sources by status and pay_later, which is read only for this purpose.
    u.payment_status = u.source == "BILL" ? BillPaymentStatus(u.raw_status, u.grand_total,
                                                              u.paid_amount, u.balance)
                                          : OrderPaymentStatus(u.raw_status, pay_later);
    out.push_back(std::move(u));
  }
  return out;
}

Result<int64_t> Repository::CountUnified(db::Executor& q, const UnifiedFilter& f,
                                         const std::vector<UnifiedSource>& sources) {
  // Starts its own args, because this is a separate statement with its own placeholders. The
  // paging is not applied, so the result is the size of the whole filtered list and not of one
  // page.
  db::Args args;
  auto all = unionSql(q, f, sources, args);
  if (!all) return Fail(all.error());
  auto row = q.QueryRow("SELECT count(*) FROM (" + *all + ") u", args.params);
  if (!row) return Fail(row.error());
  return row->Int64(0);
}

}  // namespace dorvex::billing
