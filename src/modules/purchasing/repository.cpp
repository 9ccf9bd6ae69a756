/*
 * Runs the SQL for suppliers, orders and order lines and turns rows into model structs. Selects
 * take their columns from shared constants, and a matching reader picks them up by position, so a
 * constant and its reader must change together. Every method works on the executor it is given and
 * starts no transaction itself: row locks, and writes that belong together such as an order and
 * its lines, need the caller to supply one. Updates match by id alone and don't look at an order's
 * current status, so that check belongs before the call.
 */
#include "modules/purchasing/repository.hpp"

#include <map>

#include "core/db/instant.hpp"

namespace dorvex::purchasing {

namespace {

// Keeps an absent date absent as a parameter, so the column gets NULL and not some default date.
std::optional<std::string> timeParam(const std::optional<Instant>& t) {
  if (!t) return std::nullopt;
  return db::InstantParam(*t);
}

// Binds a value and returns its marker. The push comes first because markers count from 1: with
// two parameters already bound, the new one is third and the result is "$3".
std::string placeholder(db::Params& params, db::Param p) {
  params.push_back(std::move(p));
  return "$" + std::to_string(params.size());
}

// Passes a query error on unchanged. A query that finds no rows is a success with an empty vector.
template <class T, class F>
Result<std::vector<T>> readAll(Result<db::Rows> rows, F read) {
  if (!rows) return Fail(rows.error());
  std::vector<T> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(read(r));
  return out;
}

// Nine columns in the order readSupplier expects, under the table alias s. COALESCE gives the
// plain string and Instant fields a value when the column is NULL: "" for text, the epoch for
// times.
const std::string kSupplierColumns =
    "s.id, s.name, COALESCE(s.contact_name, ''), COALESCE(s.contact_email, ''), "
    "COALESCE(s.contact_phone, ''), COALESCE(s.address, ''), s.is_active, " +
    db::InstantSql("COALESCE(s.created_at, 'epoch'::timestamptz)") + ", " +
    db::InstantSql("COALESCE(s.updated_at, 'epoch'::timestamptz)");

// `at` is the index of the first supplier column. It is 0 when a query selects suppliers alone; in
// the order list it is 17, so the name is read from column 18.
Supplier readSupplier(const db::Row& r, int at = 0) {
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

// The positions here are the indexes used in readOrder, and the query must alias the table as o.
// The four event times have no COALESCE because NULL means the event hasn't happened.
const std::string kOrderColumns =
    "o.id, o.order_number, o.grn_number, COALESCE(o.supplier_invoice, ''), o.supplier_id, "
    "o.destination_id, o.status, o.requested_by, o.approved_by, o.rejected_by, "
    "COALESCE(o.notes, ''), " +
    db::InstantSql("o.requested_at") + ", " + db::InstantSql("o.approved_at") + ", " +
    db::InstantSql("o.rejected_at") + ", " + db::InstantSql("o.received_at") + ", " +
    db::InstantSql("o.created_at") + ", " + db::InstantSql("o.updated_at");
// Index of the first column after the order's own 0 to 16. A column added to kOrderColumns must
// raise it, or the joined supplier and names are read from the wrong places.
constexpr int kOrderWidth = 17;

PurchaseOrder readOrder(const db::Row& r) {
  PurchaseOrder o;
  o.id = r.AsUuid(0);
  o.order_number = r.Text(1);
  o.grn_number = r.OptText(2);
  o.supplier_invoice = r.Text(3);
  o.supplier_id = r.AsUuid(4);
  o.destination_id = r.AsUuid(5);
  o.status = r.Text(6);
  // User ids are unsigned in the model but read as signed 64-bit integers, hence the casts.
  o.requested_by = uint64_t(r.Int64(7));
  if (auto v = r.OptInt64(8)) o.approved_by = uint64_t(*v);
  if (auto v = r.OptInt64(9)) o.rejected_by = uint64_t(*v);
  o.notes = r.Text(10);
  o.requested_at = db::ReadOptInstant(r, 11);
  o.approved_at = db::ReadOptInstant(r, 12);
  o.rejected_at = db::ReadOptInstant(r, 13);
  o.received_at = db::ReadOptInstant(r, 14);
  o.created_at = db::ReadInstant(r, 15);
  o.updated_at = db::ReadInstant(r, 16);
  return o;
}

const std::string kLineColumns =
    "l.id, l.purchase_order_id, l.item_id, l.ordered_qty, l.received_qty, l.unit_cost, " +
    db::InstantSql("l.expiry_date") + ", COALESCE(l.batch_no, ''), " +
    db::InstantSql("l.manufacture_date") + ", l.pkg_qty, l.pkg_size, l.pkg_unit_cost, " +
    db::InstantSql("l.created_at") + ", " + db::InstantSql("l.updated_at");
// Item columns, when selected, start at this index, right after the line's 0 to 13.
constexpr int kLineWidth = 14;

PurchaseOrderLine readLine(const db::Row& r) {
  PurchaseOrderLine l;
  l.id = r.AsUuid(0);
  l.purchase_order_id = r.AsUuid(1);
  l.item_id = r.AsUuid(2);
  l.ordered_qty = r.AsDecimal(3);
  l.received_qty = r.AsDecimal(4);
  l.unit_cost = r.AsDecimal(5);
  l.expiry_date = db::ReadOptInstant(r, 6);
  l.batch_no = r.Text(7);
  l.manufacture_date = db::ReadOptInstant(r, 8);
  l.pkg_qty = r.AsDecimal(9);
  l.pkg_size = r.AsDecimal(10);
  l.pkg_unit_cost = r.AsDecimal(11);
  l.created_at = db::ReadInstant(r, 12);
  l.updated_at = db::ReadInstant(r, 13);
  return l;
}

// Same order as readItem, counted from its `at`. The sku stays nullable because the model keeps it
// optional.
const std::string kItemColumns =
    "i.id, i.name, i.sku, i.unit_type, i.current_stock, i.reorder_level, i.moving_average_cost, "
    "i.last_purchase_cost, i.last_supplier_id, i.category_id, i.cost_method, i.is_active, " +
    db::InstantSql("COALESCE(i.created_at, 'epoch'::timestamptz)") + ", " +
    db::InstantSql("COALESCE(i.updated_at, 'epoch'::timestamptz)");

inventory::Item readItem(const db::Row& r, int at) {
  inventory::Item i;
  i.id = r.AsUuid(at);
  i.name = r.Text(at + 1);
  i.sku = r.OptText(at + 2);
  i.unit_type = r.Text(at + 3);
  i.current_stock = r.AsDecimal(at + 4);
  i.reorder_level = r.AsDecimal(at + 5);
  i.moving_average_cost = r.AsDecimal(at + 6);
  i.last_purchase_cost = r.AsDecimal(at + 7);
  i.last_supplier_id = r.AsOptUuid(at + 8);
  i.category_id = r.AsOptUuid(at + 9);
  i.cost_method = r.Text(at + 10);
  i.is_active = r.Bool(at + 11);
  i.created_at = db::ReadInstant(r, at + 12);
  i.updated_at = db::ReadInstant(r, at + 13);
  return i;
}

// Lines of the given orders with their items, in creation order, grouped by order.
Result<std::map<Uuid, std::vector<PurchaseOrderLine>>> linesOf(db::Executor& ex,
                                                             const std::vector<Uuid>& orders,
                                                             bool with_items) {
  std::map<Uuid, std::vector<PurchaseOrderLine>> out;
  // Without orders there is nothing to match, so the query is skipped.
  if (orders.empty()) return out;
  std::string sql = "SELECT " + kLineColumns;
  if (with_items) sql += ", " + kItemColumns;
  sql += " FROM purchase_order_lines l";
  // A LEFT JOIN keeps a line in the result even when its item row can't be found.
  if (with_items) sql += " LEFT JOIN items i ON i.id = l.item_id";
  // Lines saved together share one created_at, so l.id breaks the tie and repeated reads give the
  // same order.
  sql +=
      " WHERE l.purchase_order_id = ANY($1::uuid[]) ORDER BY l.purchase_order_id, l.created_at, "
      "l.id";
  auto rows = ex.Query(sql, {db::UuidArray(orders)});
  if (!rows) return Fail(rows.error());
  for (const auto& r : *rows) {
    PurchaseOrderLine l = readLine(r);
    // A NULL item id means the join matched nothing; l.item then stays empty and readItem isn't
    // run on NULL columns.
    if (with_items && !r.IsNull(kLineWidth)) l.item = readItem(r, kLineWidth);
    out[l.purchase_order_id].push_back(std::move(l));
  }
  return out;
}

}  // namespace

// Suppliers.

Result<Supplier> Repository::InsertSupplier(db::Executor& ex, const Supplier& s, Instant now) {
  // The alias s in the INSERT lets RETURNING reuse kSupplierColumns. The new id comes back from
  // the database, and the supplier starts active whatever s.is_active holds.
  auto row = ex.QueryRow(
      "INSERT INTO suppliers AS s (name, contact_name, contact_email, contact_phone, address, "
      "is_active, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, TRUE, $6, $6) RETURNING " +
          kSupplierColumns,
      {s.name, s.contact_name, s.contact_email, s.contact_phone, s.address,
       db::InstantParam(now)});
  if (!row) return Fail(row.error());
  return readSupplier(*row);
}

Result<std::optional<Supplier>> Repository::FindSupplier(db::Executor& ex, const Uuid& id,
                                                         bool lock) {
  // With `lock`, the row stays locked until the transaction ends, so a check followed by an update
  // can't be overtaken by another writer.
  auto row = ex.QueryOptional(
      "SELECT " + kSupplierColumns + " FROM suppliers s WHERE s.id = $1" +
          (lock ? " FOR UPDATE" : ""),
      {id});
  if (!row) return Fail(row.error());
  // No row is a success holding an empty optional, kept apart from the database error above.
  if (!*row) return std::optional<Supplier>();
  return std::optional<Supplier>(readSupplier(**row));
}

Result<std::vector<Supplier>> Repository::ListSuppliers(db::Executor& ex, bool include_inactive) {
  return readAll<Supplier>(
      ex.Query("SELECT " + kSupplierColumns + " FROM suppliers s" +
               (include_inactive ? "" : " WHERE s.is_active") + " ORDER BY s.name ASC"),
      [](const db::Row& r) { return readSupplier(r); });
}

Result<int64_t> Repository::UpdateSupplier(db::Executor& ex, const Uuid& id,
                                           const SupplierPatch& p, Instant now) {
  // The id and the time take $1 and $2 before any field is added, as the fixed parts of the
  // statement refer to them by those numbers.
  db::Params params{id, db::InstantParam(now)};
  std::string set = "updated_at = $2";
  // Adds only fields that are present; a present "" is written too. With just name and address
  // set, the clause becomes "updated_at = $2, name = $3, address = $4". The column name goes into
  // the SQL as text, so pass literals only.
  auto add = [&](const char* column, const std::optional<std::string>& v) {
    if (v) set += std::string(", ") + column + " = " + placeholder(params, *v);
  };
  add("name", p.name);
  add("contact_name", p.contact_name);
  add("contact_email", p.contact_email);
  add("contact_phone", p.contact_phone);
  add("address", p.address);
  // An empty patch is still valid SQL and just refreshes updated_at. A count of 0 means no
  // supplier has this id.
  return ex.Exec("UPDATE suppliers SET " + set + " WHERE id = $1", params);
}

Result<int64_t> Repository::DeactivateSupplier(db::Executor& ex, const Uuid& id, Instant now) {
  return ex.Exec("UPDATE suppliers SET is_active = FALSE, updated_at = $2 WHERE id = $1",
                 {id, db::InstantParam(now)});
}

// Orders.

Result<bool> Repository::InsertOrder(db::Executor& ex, const PurchaseOrder& o, Instant now) {
  // The only unique key a new order can meet besides its random id is the number; ON CONFLICT
  // names it, so a taken number is told apart without reading any error text.
  auto row = ex.QueryOptional(
      "INSERT INTO purchase_orders (id, order_number, supplier_id, destination_id, status, "
      "requested_by, notes, requested_at, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, "
      "$6, $7, $8, $8, $8) ON CONFLICT (order_number) DO NOTHING RETURNING id",
      {o.id, o.order_number, o.supplier_id, o.destination_id, o.status, o.requested_by, o.notes,
       db::InstantParam(now)});
  if (!row) return Fail(row.error());
  // RETURNING yields a row only if the insert took place, so no row means the number was taken.
  // The order's lines are not saved here; InsertLines does that once the order row exists.
  return row->has_value();
}

// Each line must already carry its own id and its order's id. received_qty starts at 0 whatever
// the struct says, since receipts add to it later.
Status Repository::InsertLines(db::Executor& ex, const std::vector<PurchaseOrderLine>& lines,
                               Instant now) {
  for (const auto& l : lines) {
    auto n = ex.Exec(
        "INSERT INTO purchase_order_lines (id, purchase_order_id, item_id, ordered_qty, "
        "received_qty, unit_cost, expiry_date, batch_no, manufacture_date, pkg_qty, pkg_size, "
        "pkg_unit_cost, created_at, updated_at) VALUES ($1, $2, $3, $4, 0, $5, $6, $7, $8, $9, "
        "$10, $11, $12, $12)",
        {l.id, l.purchase_order_id, l.item_id, l.ordered_qty, l.unit_cost,
         timeParam(l.expiry_date), l.batch_no, timeParam(l.manufacture_date), l.pkg_qty,
         l.pkg_size, l.pkg_unit_cost, db::InstantParam(now)});
    // Stops at the first failure. Lines inserted before it remain unless the caller's transaction
    // is rolled back.
    if (!n) return Fail(n.error());
  }
  return Ok();
}

Result<std::optional<PurchaseOrder>> Repository::FindOrder(db::Executor& ex, const Uuid& id,
                                                           bool lock) {
  // The lock covers the order row, not its lines. Line changes are therefore serialised only among
  // callers that lock the order first.
  auto row = ex.QueryOptional("SELECT " + kOrderColumns + " FROM purchase_orders o WHERE o.id = $1" +
                                  (lock ? " FOR UPDATE" : ""),
                              {id});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<PurchaseOrder>();
  PurchaseOrder o = readOrder(**row);
  auto lines = linesOf(ex, {o.id}, false);
  if (!lines) return Fail(lines.error());
  // For an order without lines, operator[] supplies an empty vector.
  o.lines = std::move((*lines)[o.id]);
  return std::optional<PurchaseOrder>(std::move(o));
}

// Replaces o.lines with what the database holds, so line changes made only in memory are lost. A
// supplier that isn't found leaves o.supplier empty and is no error.
Status Repository::LoadDetails(db::Executor& ex, PurchaseOrder& o) {
  auto lines = linesOf(ex, {o.id}, true);
  if (!lines) return Fail(lines.error());
  o.lines = std::move((*lines)[o.id]);
  auto s = FindSupplier(ex, o.supplier_id, false);
  if (!s) return Fail(s.error());
  o.supplier = *s;
  return Ok();
}

Result<std::vector<PurchaseOrder>> Repository::ListOrders(db::Executor& ex, const OrderFilter& f) {
  db::Params params;
  // Starting from TRUE lets each filter append its own AND. With a status and a search, they bind
  // $1 and $2, and the limit and offset take the two numbers after.
  std::string where = "TRUE";
  if (!f.status.empty()) where += " AND o.status = " + placeholder(params, f.status);
  if (f.location_id) where += " AND o.destination_id = " + placeholder(params, *f.location_id);
  if (f.supplier_id) where += " AND o.supplier_id = " + placeholder(params, *f.supplier_id);
  if (!f.search.empty()) {
    // One parameter serves all three comparisons. Only the columns are lowered in SQL, so the
    // search text must arrive in lower case.
    std::string p = placeholder(params, "%" + f.search + "%");
    where += " AND (LOWER(o.order_number) LIKE " + p + " OR LOWER(o.grn_number) LIKE " + p +
             " OR LOWER(s.name) LIKE " + p + ")";
  }
  // LEFT JOINs keep orders whose supplier or users are missing. Sorting by o.id after created_at
  // gives orders of the same instant a fixed place, so pages don't shift between requests.
  const std::string sql =
      "SELECT " + kOrderColumns + ", " + kSupplierColumns +
      ", COALESCE(ru.name, ''), au.name, ju.name FROM purchase_orders o LEFT JOIN suppliers s ON "
      "s.id = o.supplier_id LEFT JOIN users ru ON ru.id = o.requested_by LEFT JOIN users au ON "
      "au.id = o.approved_by LEFT JOIN users ju ON ju.id = o.rejected_by WHERE " +
      where + " ORDER BY o.created_at DESC, o.id DESC LIMIT " +
      placeholder(params, f.paging.limit) + " OFFSET " + placeholder(params, f.paging.offset);
  auto rows = ex.Query(sql, params);
  if (!rows) return Fail(rows.error());
  std::vector<PurchaseOrder> orders;
  std::vector<Uuid> ids;
  for (const auto& r : *rows) {
    PurchaseOrder o = readOrder(r);
    if (!r.IsNull(kOrderWidth)) o.supplier = readSupplier(r, kOrderWidth);
    // The names follow the nine supplier columns: 17 + 9 = 26 for the requester, then 27 and 28.
    o.requested_by_name = r.Text(kOrderWidth + 9);
    o.approved_by_name = r.OptText(kOrderWidth + 10);
    o.rejected_by_name = r.OptText(kOrderWidth + 11);
    // The id is copied before the order is moved into the vector. The ids let lines and bills be
    // fetched in one query each for the whole page.
    ids.push_back(o.id);
    orders.push_back(std::move(o));
  }
  auto lines = linesOf(ex, ids, true);
  if (!lines) return Fail(lines.error());
  // The first bill of each order, oldest first.
  auto bills = ex.Query(
      "SELECT DISTINCT ON (purchase_order_id) purchase_order_id, bill_number, status FROM "
      "supplier_bills WHERE purchase_order_id = ANY($1::uuid[]) ORDER BY purchase_order_id, "
      "created_at ASC, bill_number ASC",
      {db::UuidArray(ids)});
  if (!bills) return Fail(bills.error());
  std::map<Uuid, std::pair<std::string, std::string>> first;
  // DISTINCT ON leaves one row per order, so no entry is overwritten.
  for (const auto& r : *bills) first[r.AsUuid(0)] = {r.Text(1), r.Text(2)};
  for (auto& o : orders) {
    // An order appears once in the page, so its lines can be moved out of the map.
    o.lines = std::move((*lines)[o.id]);
    if (auto it = first.find(o.id); it != first.end()) {
      o.linked_bill_number = it->second.first;
      o.linked_bill_status = it->second.second;
    }
  }
  return orders;
}

Status Repository::SetDecision(db::Executor& ex, const Uuid& id, std::string_view status,
                               uint64_t user, Instant now) {
  // Any status other than kApproved fills the rejection columns, so pass only kApproved or
  // kRejected. The other pair of columns is left as it was.
  const bool approve = status == kApproved;
  auto n = ex.Exec(std::string("UPDATE purchase_orders SET status = $2, ") +
                       (approve ? "approved_by = $3, approved_at = $4"
                                : "rejected_by = $3, rejected_at = $4") +
                       ", updated_at = $4 WHERE id = $1",
                   {id, status, user, db::InstantParam(now)});
  // Only a database error fails here; an id that matches no row still gives Ok, so look the order
  // up first.
  if (!n) return Fail(n.error());
  return Ok();
}

// The quantity is added in SQL to the stored value: 4 received plus a receipt of 2.5 gives 6.5.
// Pass the amount of this receipt, not the new total. Cost, batch and dates are replaced, and an
// absent date clears the stored one.
Status Repository::ReceiveLine(db::Executor& ex, const LineReceipt& r, Instant now) {
  auto n = ex.Exec(
      "UPDATE purchase_order_lines SET received_qty = received_qty + $2, unit_cost = $3, "
      "batch_no = $4, expiry_date = $5, manufacture_date = $6, updated_at = $7 WHERE id = $1",
      {r.line_id, r.qty, r.unit_cost, r.batch_no, timeParam(r.expiry_date),
       timeParam(r.manufacture_date), db::InstantParam(now)});
  if (!n) return Fail(n.error());
  return Ok();
}

// Records only who last supplied the item; its stock and costs are not changed here.
Status Repository::SetItemLastSupplier(db::Executor& ex, const Uuid& item, const Uuid& supplier) {
  auto n = ex.Exec("UPDATE items SET last_supplier_id = $2 WHERE id = $1", {item, supplier});
  if (!n) return Fail(n.error());
  return Ok();
}

// Doesn't compare quantities, so the caller decides between partial and full receipt. A further
// call replaces the number and time, leaving those of the latest receipt.
Status Repository::SetReceived(db::Executor& ex, const Uuid& id, std::string_view status,
                               std::string_view grn, Instant now) {
  auto n = ex.Exec(
      "UPDATE purchase_orders SET status = $2, grn_number = $3, received_at = $4, updated_at = "
      "$4 WHERE id = $1",
      {id, status, grn, db::InstantParam(now)});
  if (!n) return Fail(n.error());
  return Ok();
}

}  // namespace dorvex::purchasing
