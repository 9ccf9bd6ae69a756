/*
 * Runs the SQL for supplier bills and payments and turns rows into model objects. Each column list
 * fixes the order in which its reader picks values by index, and the joined query lays bill,
 * supplier and order columns side by side in one row. Methods take the executor from the caller,
 * so several calls can share one transaction. Failed queries come back as error results, while a
 * date column that cannot be parsed throws.
 */
#include "modules/payables/repository.hpp"

#include <map>

#include "core/db/instant.hpp"

namespace dorvex::payables {

namespace {

// Binds the value and returns the marker that refers to it, so number and position cannot drift
// apart. With two values already bound, the next one becomes $3.
std::string placeholder(db::Params& params, db::Param p) {
  params.push_back(std::move(p));
  return "$" + std::to_string(params.size());
}

std::optional<std::string> dateParam(const std::optional<Date>& d) {
  if (!d) return std::nullopt;
  return d->ToString();
}

// Works on text, which is why the queries format their dates with to_char. The nullable due_date
// is tested for NULL before it gets here.
Date readDate(const db::Row& r, int col) {
  auto d = Date::Parse(r.Text(col));
  if (!d) throw db::ColumnError("not a date: " + r.Text(col));
  return *d;
}

// The order here is the index order in readBill, and the number of entries is kBillWidth. A column
// added in the middle shifts the later indexes, including those of the supplier and order in the
// joined query.
const std::string kBillColumns =
    "b.id, b.bill_number, b.supplier_id, b.purchase_order_id, COALESCE(b.supplier_invoice, ''), "
    "to_char(b.bill_date, 'YYYY-MM-DD'), to_char(b.due_date, 'YYYY-MM-DD'), b.total_amount, "
    "b.paid_amount, b.balance, b.status, b.payment_type, COALESCE(b.notes, ''), b.created_by, " +
    db::InstantSql("b.created_at") + ", " + db::InstantSql("b.updated_at");
constexpr int kBillWidth = 16;

SupplierBill readBill(const db::Row& r) {
  SupplierBill b;
  b.id = r.AsUuid(0);
  b.bill_number = r.Text(1);
  b.supplier_id = r.AsUuid(2);
  b.purchase_order_id = r.AsOptUuid(3);
  b.supplier_invoice = r.Text(4);
  b.bill_date = readDate(r, 5);
  if (!r.IsNull(6)) b.due_date = readDate(r, 6);
  b.total_amount = r.AsDecimal(7);
  b.paid_amount = r.AsDecimal(8);
  b.balance = r.AsDecimal(9);
  b.status = r.Text(10);
  b.payment_type = r.Text(11);
  b.notes = r.Text(12);
  b.created_by = uint64_t(r.Int64(13));
  b.created_at = db::ReadInstant(r, 14);
  b.updated_at = db::ReadInstant(r, 15);
  return b;
}

// COALESCE gives blanks and epoch timestamps even when the join finds no supplier, so absence has
// to be tested on s.id.
const std::string kSupplierColumns =
    "s.id, s.name, COALESCE(s.contact_name, ''), COALESCE(s.contact_email, ''), "
    "COALESCE(s.contact_phone, ''), COALESCE(s.address, ''), s.is_active, " +
    db::InstantSql("COALESCE(s.created_at, 'epoch'::timestamptz)") + ", " +
    db::InstantSql("COALESCE(s.updated_at, 'epoch'::timestamptz)");
constexpr int kSupplierWidth = 9;

Supplier readSupplier(const db::Row& r, int at) {
  Supplier s;
  s.id = r.AsUuid(at);
  s.name = r.Text(at + 1);
  s.contact_name = r.Text(at + 2);
  s.contact_email = r.Text(at + 3);
  s.contact_phone = r.Text(at + 4);
  s.address = r.Text(at + 5);
  s.is_active = r.Bool(at + 6);
  s.created_at = db::ReadInstant(r, at + 7);
  s.updated_at = db::ReadInstant(r, at + 8);
  return s;
}

// Has to stay above kBillWithJoins, like the other two lists: strings at namespace scope are
// initialised in the order of their definitions, and the join text is built from them.
const std::string kOrderColumns =
    "o.id, o.order_number, o.grn_number, COALESCE(o.supplier_invoice, ''), o.supplier_id, "
    "o.destination_id, o.status, " +
    db::InstantSql("o.received_at") + ", " + db::InstantSql("o.created_at");

BillPurchaseOrder readOrder(const db::Row& r, int at) {
  BillPurchaseOrder o;
  o.id = r.AsUuid(at);
  o.order_number = r.Text(at + 1);
  o.grn_number = r.OptText(at + 2);
  o.supplier_invoice = r.Text(at + 3);
  o.supplier_id = r.AsUuid(at + 4);
  o.destination_id = r.AsUuid(at + 5);
  o.status = r.Text(at + 6);
  o.received_at = db::ReadOptInstant(r, at + 7);
  o.created_at = db::ReadInstant(r, at + 8);
  return o;
}

// A bill row followed by its supplier's and its order's columns (either may be NULL).
const std::string kBillWithJoins = "SELECT " + kBillColumns + ", " + kSupplierColumns + ", " +
                                   kOrderColumns +
                                   " FROM supplier_bills b LEFT JOIN suppliers s ON s.id = "
                                   "b.supplier_id LEFT JOIN purchase_orders o ON o.id = "
                                   "b.purchase_order_id";

// Columns 0 to 15 are the bill, 16 to 24 the supplier, and the order starts at 25. A NULL id at 16
// or 25 means the LEFT JOIN found nothing, and that part stays unset.
SupplierBill readBillWithJoins(const db::Row& r) {
  SupplierBill b = readBill(r);
  if (!r.IsNull(kBillWidth)) b.supplier = readSupplier(r, kBillWidth);
  if (!r.IsNull(kBillWidth + kSupplierWidth)) {
    b.purchase_order = readOrder(r, kBillWidth + kSupplierWidth);
  }
  return b;
}

// Ten columns, indexes 0 to 9. Both the payment query and the RETURNING clause of InsertPayment
// use this list, so both statements need the table alias p.
const std::string kPaymentColumns =
    "p.id, p.bill_id, p.amount, p.payment_method, COALESCE(p.reference, ''), "
    "to_char(p.payment_date, 'YYYY-MM-DD'), COALESCE(p.notes, ''), p.cashbook_entry_id, "
    "p.recorded_by, " +
    db::InstantSql("p.created_at");

SupplierPayment readPayment(const db::Row& r) {
  SupplierPayment p;
  p.id = r.AsUuid(0);
  p.bill_id = r.AsUuid(1);
  p.amount = r.AsDecimal(2);
  p.payment_method = r.Text(3);
  p.reference = r.Text(4);
  p.payment_date = readDate(r, 5);
  p.notes = r.Text(6);
  p.cashbook_entry_id = r.AsOptUuid(7);
  p.recorded_by = uint64_t(r.Int64(8));
  p.created_at = db::ReadInstant(r, 9);
  return p;
}

}  // namespace

Result<std::optional<Uuid>> APRepository::FindCategoryByCode(db::Executor& ex,
                                                             std::string_view code) {
  auto row = ex.QueryOptional("SELECT id FROM cashbook_categories WHERE code = $1 LIMIT 1", {code});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<Uuid>();
  return std::optional<Uuid>((*row)->AsUuid(0));
}

// The cast to date uses the time zone of the database session: 22:30 UTC falls on the next day in
// a session three hours ahead of UTC.
Result<Date> APRepository::BusinessDate(db::Executor& ex, Instant t) {
  auto row = ex.QueryRow("SELECT to_char(($1::timestamptz)::date, 'YYYY-MM-DD')",
                         {db::InstantParam(t)});
  if (!row) return Fail(row.error());
  return readDate(*row, 0);
}

// One instant, $14, fills both created_at and updated_at. The id comes from the database; an id
// set in `b` is ignored.
Result<Uuid> APRepository::InsertBill(db::Executor& ex, const SupplierBill& b, Instant now) {
  auto row = ex.QueryRow(
      "INSERT INTO supplier_bills (bill_number, supplier_id, purchase_order_id, supplier_invoice, "
      "bill_date, due_date, total_amount, paid_amount, balance, status, payment_type, notes, "
      "created_by, created_at, updated_at) VALUES ($1, $2, $3, $4, $5::date, $6::date, $7, $8, "
      "$9, $10, $11, $12, $13, $14, $14) RETURNING id",
      {b.bill_number, b.supplier_id, b.purchase_order_id, b.supplier_invoice,
       b.bill_date.ToString(), dateParam(b.due_date), b.total_amount, b.paid_amount, b.balance,
       b.status, b.payment_type, b.notes, b.created_by, db::InstantParam(now)});
  if (!row) return Fail(row.error());
  return row->AsUuid(0);
}

// PostgreSQL refuses FOR UPDATE on the nullable side of an outer join, so the lock needs this
// query without joins. It lasts until the transaction ends.
Result<std::optional<SupplierBill>> APRepository::FindBill(db::Executor& ex, const Uuid& id,
                                                           bool lock) {
  auto row = ex.QueryOptional("SELECT " + kBillColumns + " FROM supplier_bills b WHERE b.id = $1" +
                                  (lock ? " FOR UPDATE" : ""),
                              {id});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<SupplierBill>();
  return std::optional<SupplierBill>(readBill(**row));
}

// Takes only the supplier and the order from the fresh row, so amounts and status in `b` stay as
// the caller read them. If the row is gone, both are left untouched and no error is raised.
Status APRepository::LoadDetails(db::Executor& ex, SupplierBill& b, bool payments) {
  auto row = ex.QueryOptional(kBillWithJoins + " WHERE b.id = $1", {b.id});
  if (!row) return Fail(row.error());
  if (*row) {
    SupplierBill full = readBillWithJoins(**row);
    b.supplier = full.supplier;
    b.purchase_order = full.purchase_order;
  }
  if (!payments) return Ok();
  auto rows = ex.Query("SELECT " + kPaymentColumns +
                           ", e.entry_number FROM supplier_payments p LEFT JOIN cashbook_entries "
                           "e ON e.id = p.cashbook_entry_id WHERE p.bill_id = $1 ORDER BY "
                           "p.created_at, p.id",
                       {b.id});
  if (!rows) return Fail(rows.error());
  b.payments.clear();
  for (const auto& r : *rows) {
    SupplierPayment p = readPayment(r);
    // Index 10 is e.entry_number, right after the ten payment columns; it is NULL when no cashbook
    // entry matches.
    p.cashbook_entry_number = r.OptText(10);
    b.payments.push_back(std::move(p));
  }
  return Ok();
}

// The count and the page query share one condition text, so the total matches the page's filter.
// It starts as TRUE so that each condition can begin with AND. Both date bounds are inclusive.
Result<BillPage> APRepository::ListBills(db::Executor& ex, const BillFilter& f) {
  db::Params params;
  std::string where = "TRUE";
  if (!f.status.empty()) where += " AND b.status = " + placeholder(params, f.status);
  if (f.supplier_id) where += " AND b.supplier_id = " + placeholder(params, *f.supplier_id);
  if (f.purchase_order_id) {
    where += " AND b.purchase_order_id = " + placeholder(params, *f.purchase_order_id);
  }
  if (f.from) where += " AND b.bill_date >= " + placeholder(params, f.from->ToString()) + "::date";
  if (f.to) where += " AND b.bill_date <= " + placeholder(params, f.to->ToString()) + "::date";
  BillPage page;
  // Runs before limit and offset are bound, since this statement refers to the filter values only.
  // The conditions are all on table b, so no join is needed.
  auto count = ex.QueryRow("SELECT COUNT(*) FROM supplier_bills b WHERE " + where, params);
  if (!count) return Fail(count.error());
  page.total = count->Int64(0);
  auto rows = ex.Query(kBillWithJoins + " WHERE " + where +
                           " ORDER BY b.bill_date DESC, b.created_at DESC, b.bill_number DESC "
                           "LIMIT " +
                           placeholder(params, f.paging.limit) + " OFFSET " +
                           placeholder(params, f.paging.offset),
                       params);
  if (!rows) return Fail(rows.error());
  for (const auto& r : *rows) page.bills.push_back(readBillWithJoins(r));
  return page;
}

// $1 and $2 are bound up front, so a patch with only notes gives updated_at = $2, notes = $3. An
// empty patch still moves updated_at. Returns the number of rows changed, 0 for an unknown id.
Result<int64_t> APRepository::UpdateBill(db::Executor& ex, const Uuid& id, const BillPatch& p,
                                         Instant now) {
  db::Params params{id, db::InstantParam(now)};
  std::string set = "updated_at = $2";
  if (p.supplier_invoice) {
    set += ", supplier_invoice = " + placeholder(params, *p.supplier_invoice);
  }
  if (p.payment_type) set += ", payment_type = " + placeholder(params, *p.payment_type);
  if (p.notes) set += ", notes = " + placeholder(params, *p.notes);
  if (p.due_date) set += ", due_date = " + placeholder(params, dateParam(*p.due_date)) + "::date";
  return ex.Exec("UPDATE supplier_bills SET " + set + " WHERE id = $1", params);
}

// Leaves updated_at alone; when a payment supplies the invoice, SetAmounts moves it later in the
// same transaction.
Status APRepository::SetSupplierInvoice(db::Executor& ex, const Uuid& id,
                                        std::string_view invoice) {
  auto n = ex.Exec("UPDATE supplier_bills SET supplier_invoice = $2 WHERE id = $1", {id, invoice});
  if (!n) return Fail(n.error());
  return Ok();
}

// Writes the three values as given; keeping them consistent is up to the caller. An unknown id is
// not reported.
Status APRepository::SetAmounts(db::Executor& ex, const Uuid& id, const Decimal& paid,
                                const Decimal& balance, std::string_view status, Instant now) {
  auto n = ex.Exec(
      "UPDATE supplier_bills SET paid_amount = $2, balance = $3, status = $4, updated_at = $5 "
      "WHERE id = $1",
      {id, paid, balance, status, db::InstantParam(now)});
  if (!n) return Fail(n.error());
  return Ok();
}

// Leaves the amounts as they are, so a voided bill keeps its balance.
Status APRepository::SetStatus(db::Executor& ex, const Uuid& id, std::string_view status,
                               Instant now) {
  auto n = ex.Exec("UPDATE supplier_bills SET status = $2, updated_at = $3 WHERE id = $1",
                   {id, status, db::InstantParam(now)});
  if (!n) return Fail(n.error());
  return Ok();
}

Result<std::string> APRepository::SupplierName(db::Executor& ex, const Uuid& supplier) {
  auto row = ex.QueryOptional("SELECT name FROM suppliers WHERE id = $1", {supplier});
  if (!row) return Fail(row.error());
  if (!*row) return Fail(ErrNotFound());
  return (*row)->Text(0);
}

Result<SupplierPayment> APRepository::InsertPayment(db::Executor& ex, const SupplierPayment& p,
                                                    Instant now) {
  auto row = ex.QueryRow(
      "INSERT INTO supplier_payments AS p (bill_id, amount, payment_method, reference, "
      "payment_date, notes, cashbook_entry_id, recorded_by, created_at) VALUES ($1, $2, $3, $4, "
      "$5::date, $6, $7, $8, $9) RETURNING " +
          kPaymentColumns,
      {p.bill_id, p.amount, p.payment_method, p.reference, p.payment_date.ToString(), p.notes,
       p.cashbook_entry_id, p.recorded_by, db::InstantParam(now)});
  if (!row) return Fail(row.error());
  SupplierPayment out = readPayment(*row);
  // The payment row holds only the entry's id, so the number is carried over from the argument
  // instead of being read back.
  out.cashbook_entry_number = p.cashbook_entry_number;
  return out;
}

// The literal in the query has to match kVoided.
Result<bool> APRepository::OrderHasVoidedBill(db::Executor& ex, const Uuid& order) {
  auto row = ex.QueryRow(
      "SELECT EXISTS (SELECT 1 FROM supplier_bills WHERE purchase_order_id = $1 AND status = "
      "'VOIDED')",
      {order});
  if (!row) return Fail(row.error());
  return row->Bool(0);
}

}  // namespace dorvex::payables
