/*
 * Runs the SQL for menu categories, menu items and orders, and turns rows into model objects.
 * Column lists and reader functions work in pairs: a list fixes the order of the SELECT columns,
 * and its reader picks them up by position. Statements run on the executor passed in, so the
 * caller decides whether several calls share a transaction. Failures come back as results; a
 * missing row is an empty optional or a row count of zero. Orders span three tables: the header is
 * written before its lines and charges, and reading attaches the lines to headers already loaded.
 */
#include "modules/pos/repository.hpp"

#include "core/db/instant.hpp"

namespace dorvex::pos {

namespace {

// A NULL timestamp becomes a default-constructed Instant, so the readers below need no separate
// case for it.
Instant stampAt(const db::Row& row, int col) {
  return db::ReadOptInstant(row, col).value_or(Instant{});
}

// Appends the value first and then uses the new size, because SQL placeholders count from 1: on an
// empty list it returns "$1", on a list already holding one value "$2". The order of calls
// therefore fixes the numbering, and the same list must be passed to the query.
std::string placeholder(db::Params& params, db::Param p) {
  params.push_back(std::move(p));
  return "$" + std::to_string(params.size());
}

// The columns are qualified with the alias c, so any statement that uses this list must name its
// table c, the INSERT included.
const std::string kCategoryColumns = "c.id, c.name, " + db::InstantSql("c.created_at");

MenuItemCategory readCategory(const db::Row& r) {
  return {r.AsUuid(0), r.Text(1), stampAt(r, 2)};
}

// The order here is the contract with readItem: m.id is column 0 and the updated_at expression is
// column 11. A column added in the middle shifts each later index. COALESCE turns a NULL
// description into an empty string, since that field is read as plain text.
const std::string kItemColumns =
    "m.id, m.name, m.code, m.category, m.price, m.recipe_id, m.inventory_location_id, "
    "COALESCE(m.description, ''), m.is_active, m.sort_order, " +
    db::InstantSql("m.created_at") + ", " + db::InstantSql("m.updated_at");

// Reads by position from kItemColumns. The recipe and the stock location may be NULL and so use
// the optional reader. Availability is not a stored column; the service works it out after the
// read.
MenuItem readItem(const db::Row& r) {
  MenuItem i;
  i.id = r.AsUuid(0);
  i.name = r.Text(1);
  i.code = r.Text(2);
  i.category = r.Text(3);
  i.price = r.AsDecimal(4);
  i.recipe_id = r.AsOptUuid(5);
  i.inventory_location_id = r.AsOptUuid(6);
  i.description = r.Text(7);
  i.is_active = r.Bool(8);
  i.sort_order = r.Int64(9);
  i.created_at = stampAt(r, 10);
  i.updated_at = stampAt(r, 11);
  return i;
}

// Must stay in step with readOrder, from o.id at 0 to updated_at at 23. The text columns wrapped
// in COALESCE may be NULL in the table but are plain strings in the model, so NULL and empty text
// look the same after reading.
const std::string kOrderColumns =
    "o.id, o.order_number, o.order_type, o.status, o.reservation_id, COALESCE(o.guest_name, ''), "
    "o.bill_id, o.sub_total, o.discount_total, o.charge_total, o.tax_amount, o.grand_total, "
    "o.pay_later, o.location_id, COALESCE(o.payment_method, ''), o.tender_amount, "
    "o.change_amount, o.is_complimentary, COALESCE(o.comp_reason, ''), "
    "COALESCE(o.booking_type, ''), COALESCE(o.notes, ''), o.created_by, " +
    db::InstantSql("o.created_at") + ", " + db::InstantSql("o.updated_at");

// Fills the header only. The items stay empty until loadLines runs, and applied_charges stays
// unset unless FindOrder fills it.
POSOrder readOrder(const db::Row& r) {
  POSOrder o;
  o.id = r.AsUuid(0);
  o.order_number = r.Text(1);
  o.order_type = r.Text(2);
  o.status = r.Text(3);
  o.reservation_id = r.AsOptUuid(4);
  o.guest_name = r.Text(5);
  o.bill_id = r.AsOptUuid(6);
  o.sub_total = r.AsDecimal(7);
  o.discount_total = r.AsDecimal(8);
  o.charge_total = r.AsDecimal(9);
  o.tax_amount = r.AsDecimal(10);
  o.grand_total = r.AsDecimal(11);
  o.pay_later = r.Bool(12);
  o.location_id = r.AsOptUuid(13);
  o.payment_method = r.Text(14);
  o.tender_amount = r.AsDecimal(15);
  o.change_amount = r.AsDecimal(16);
  o.is_complimentary = r.Bool(17);
  o.comp_reason = r.Text(18);
  o.booking_type = r.Text(19);
  o.notes = r.Text(20);
  // The id is read as a signed 64-bit integer and cast back to the unsigned type of the model.
  o.created_by = uint64_t(r.Int64(21));
  o.created_at = stampAt(r, 22);
  o.updated_at = stampAt(r, 23);
  return o;
}

const std::string kLineColumns =
    "i.id, i.order_id, i.menu_item_id, i.name, i.quantity, i.unit_price, i.amount, i.is_package, "
    "COALESCE(i.notes, ''), " +
    db::InstantSql("i.created_at");

// order_id is read as well because loadLines uses it to find the order that a line belongs to.
POSOrderItem readLine(const db::Row& r) {
  POSOrderItem i;
  i.id = r.AsUuid(0);
  i.order_id = r.AsUuid(1);
  i.menu_item_id = r.AsUuid(2);
  i.name = r.Text(3);
  i.quantity = r.AsDecimal(4);
  i.unit_price = r.AsDecimal(5);
  i.amount = r.AsDecimal(6);
  i.is_package = r.Bool(7);
  i.notes = r.Text(8);
  i.created_at = stampAt(r, 9);
  return i;
}

// Paired by position with readCharge, where created_at is column 8.
const std::string kChargeColumns =
    "a.id, a.order_id, a.charge_config_id, a.name, a.charge_type, a.amount_type, a.rate, "
    "a.amount, " +
    db::InstantSql("a.created_at");

POSAppliedCharge readCharge(const db::Row& r) {
  POSAppliedCharge a;
  a.id = r.AsUuid(0);
  a.order_id = r.AsUuid(1);
  a.charge_config_id = r.AsUuid(2);
  a.name = r.Text(3);
  a.charge_type = r.Text(4);
  a.amount_type = r.Text(5);
  a.rate = r.AsDecimal(6);
  a.amount = r.AsDecimal(7);
  a.created_at = stampAt(r, 8);
  return a;
}

// Fetches the lines of all given orders with one query instead of one per order, then hands them
// out through a map from order id to order. The map holds pointers into the vector, so the vector
// must not grow or be reordered while this runs. Sorting by created_at restores the order in which
// InsertOrder wrote the lines.
Status loadLines(db::Executor& ex, std::vector<POSOrder>& orders) {
  // With no orders there is nothing to fetch, so the query is skipped.
  if (orders.empty()) return Ok();
  std::vector<Uuid> ids;
  std::map<Uuid, POSOrder*> by_id;
  for (auto& o : orders) {
    ids.push_back(o.id);
    by_id[o.id] = &o;
  }
  auto rows = ex.Query("SELECT " + kLineColumns +
                           " FROM pos_order_items i WHERE i.order_id = ANY($1::uuid[]) "
                           "ORDER BY i.created_at, i.id",
                       {db::UuidArray(ids)});
  if (!rows) return Fail(rows.error());
  for (const auto& row : *rows) {
    POSOrderItem l = readLine(row);
    // The lookup finds an existing entry because the query returns only lines whose order_id is
    // among the ids collected above.
    by_id[l.order_id]->items.push_back(std::move(l));
  }
  return Ok();
}

}  // namespace

// The insert names its table c so that RETURNING can use the shared column list; the id is thus
// read back without a second query.
Result<MenuItemCategory> Repository::InsertCategory(db::Executor& ex, const std::string& name,
                                                    Instant now) {
  auto row = ex.QueryRow("INSERT INTO menu_item_categories AS c (name, created_at) VALUES ($1, $2) "
                         "RETURNING " + kCategoryColumns,
                         {name, db::InstantParam(now)});
  if (!row) return Fail(row.error());
  return readCategory(*row);
}

Result<std::vector<MenuItemCategory>> Repository::ListCategories(db::Executor& ex) {
  auto rows = ex.Query("SELECT " + kCategoryColumns +
                       " FROM menu_item_categories c ORDER BY c.name ASC");
  if (!rows) return Fail(rows.error());
  std::vector<MenuItemCategory> out;
  for (const auto& r : *rows) out.push_back(readCategory(r));
  return out;
}

// Two layers of result: the outer one fails when the query fails, the inner optional is empty when
// no category has this id.
Result<std::optional<MenuItemCategory>> Repository::FindCategory(db::Executor& ex, const Uuid& id) {
  auto row = ex.QueryOptional(
      "SELECT " + kCategoryColumns + " FROM menu_item_categories c WHERE c.id = $1", {id});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<MenuItemCategory>();
  return std::optional<MenuItemCategory>(readCategory(**row));
}

// EXISTS yields one row whether or not the name is found, so QueryRow fits and the answer is in
// its only column. The name is compared as given; the caller trims it first.
Result<bool> Repository::CategoryExists(db::Executor& ex, const std::string& name) {
  auto row = ex.QueryRow("SELECT EXISTS (SELECT 1 FROM menu_item_categories WHERE name = $1)",
                         {name});
  if (!row) return Fail(row.error());
  return row->Bool(0);
}

// Returns the number of rows changed; zero means that no category has this id.
Result<int64_t> Repository::RenameCategory(db::Executor& ex, const Uuid& id,
                                           const std::string& name) {
  return ex.Exec("UPDATE menu_item_categories SET name = $2 WHERE id = $1", {id, name});
}

// Menu items hold the category's name rather than its id, so the join goes through the name. An
// unknown id gives 0, the same as an unused category, so the caller has to check existence
// separately.
Result<int64_t> Repository::CountItemsInCategory(db::Executor& ex, const Uuid& id) {
  auto row = ex.QueryRow(
      "SELECT count(*) FROM menu_items m JOIN menu_item_categories c ON m.category = c.name "
      "WHERE c.id = $1",
      {id});
  if (!row) return Fail(row.error());
  return row->Int64(0);
}

// Does not look at menu items itself; the service counts them first in the same transaction.
Result<int64_t> Repository::DeleteCategory(db::Executor& ex, const Uuid& id) {
  return ex.Exec("DELETE FROM menu_item_categories WHERE id = $1", {id});
}

// Returns just the new id; the caller reads the item again to get the stored values. $10 is used
// twice, so created_at and updated_at start out equal.
Result<Uuid> Repository::InsertMenuItem(db::Executor& ex, const MenuItem& i, Instant now) {
  auto row = ex.QueryRow(
      "INSERT INTO menu_items (name, code, category, price, recipe_id, inventory_location_id, "
      "description, is_active, sort_order, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, "
      "$6, $7, $8, $9, $10, $10) RETURNING id",
      {i.name, i.code, i.category, i.price.ToString(2), i.recipe_id, i.inventory_location_id,
       i.description, i.is_active, i.sort_order, db::InstantParam(now)});
  if (!row) return Fail(row.error());
  return row->AsUuid(0);
}

Result<std::optional<MenuItem>> Repository::FindMenuItem(db::Executor& ex, const Uuid& id) {
  auto row = ex.QueryOptional("SELECT " + kItemColumns + " FROM menu_items m WHERE m.id = $1",
                              {id});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<MenuItem>();
  return std::optional<MenuItem>(readItem(**row));
}

// An empty category means no filter on category. Inactive items are left out unless asked for.
Result<std::vector<MenuItem>> Repository::ListMenuItems(db::Executor& ex,
                                                        const std::string& category,
                                                        bool include_inactive) {
  db::Params params;
  // The always-true condition lets each filter be appended with AND, whether or not another came
  // before it.
  std::string where = " WHERE 1=1";
  if (!include_inactive) where += " AND m.is_active = TRUE";
  // Names keep their case while the filter arrives upper-cased: compare both upper-cased.
  if (!category.empty()) where += " AND upper(m.category) = " + placeholder(params, category);
  // A sort_order of 0 stands for an item without a place and is sorted as 9999999: positions 0, 2
  // and 1 come out as 1, 2, 0. Ties are settled by category and then by name.
  auto rows = ex.Query("SELECT " + kItemColumns + " FROM menu_items m" + where +
                           " ORDER BY CASE WHEN m.sort_order = 0 THEN 9999999 ELSE m.sort_order "
                           "END ASC, m.category ASC, m.name ASC",
                       params);
  if (!rows) return Fail(rows.error());
  std::vector<MenuItem> out;
  for (const auto& r : *rows) out.push_back(readItem(r));
  return out;
}

// Builds the SET list from the fields present in the patch. The id is bound first and stays $1,
// updated_at takes $2, and the fields follow from $3. A patch with name and price gives
// "updated_at = $2, name = $3, price = $4" with "WHERE id = $1". An empty patch would still change
// updated_at, so the service returns before calling this.
Result<int64_t> Repository::UpdateMenuItem(db::Executor& ex, const Uuid& id,
                                           const MenuItemPatch& p, Instant now) {
  db::Params params{id};
  std::string sets = "updated_at = " + placeholder(params, db::InstantParam(now));
  // Column names go into the SQL as text and so must be literals from this function; values go
  // through placeholders.
  auto set = [&](const char* col, db::Param v) {
    sets += std::string(", ") + col + " = " + placeholder(params, std::move(v));
  };
  if (p.name) set("name", *p.name);
  if (p.code) set("code", *p.code);
  if (p.category) set("category", *p.category);
  if (p.price) set("price", p.price->ToString(2));
  if (p.description) set("description", *p.description);
  if (p.is_active) set("is_active", *p.is_active);
  if (p.sort_order) set("sort_order", *p.sort_order);
  // Clearing needs its own flag because an absent recipe_id means "leave as it is". When both are
  // given, clearing wins, which also keeps the column from being assigned twice in one statement.
  if (p.clear_recipe) {
    sets += ", recipe_id = NULL";
  } else if (p.recipe_id) {
    set("recipe_id", *p.recipe_id);
  }
  if (p.inventory_location_id) set("inventory_location_id", *p.inventory_location_id);
  return ex.Exec("UPDATE menu_items SET " + sets + " WHERE id = $1", params);
}

// Positions are expected to start at 1, since ListMenuItems puts 0 at the end.
Result<int64_t> Repository::SetSortOrder(db::Executor& ex, const Uuid& id, int64_t position) {
  return ex.Exec("UPDATE menu_items SET sort_order = $2 WHERE id = $1", {id, position});
}

// A line needs its quantity plus waste: 0.200 with 10 percent waste requires 0.220 in stock.
// bool_and makes one short line enough for false. The left join with COALESCE counts a missing
// stock row as 0, while the inner join on recipe lines means an item whose recipe has no lines
// gets no entry in the map.
Result<std::map<Uuid, bool>> Repository::Availability(db::Executor& ex,
                                                      const std::vector<Uuid>& items) {
  auto rows = ex.Query(
      "SELECT mi.id, bool_and(COALESCE(ils.current_stock, 0) >= "
      "rl.quantity * (1.0 + rl.waste_pct / 100.0)) FROM menu_items mi "
      "JOIN recipe_lines rl ON rl.recipe_id = mi.recipe_id "
      "LEFT JOIN item_location_stocks ils ON ils.item_id = rl.item_id AND "
      "ils.location_id = mi.inventory_location_id "
      "WHERE mi.id = ANY($1::uuid[]) GROUP BY mi.id",
      {db::UuidArray(items)});
  if (!rows) return Fail(rows.error());
  std::map<Uuid, bool> out;
  for (const auto& r : *rows) out[r.AsUuid(0)] = r.Bool(1);
  return out;
}

// Takes the id, number and status from the order as the caller set them. It runs one statement for
// the header and one for each line and charge and stops at the first failure, so it belongs in a
// transaction; otherwise a failure midway would leave a partial order.
Status Repository::InsertOrder(db::Executor& ex, const POSOrder& o, Instant now) {
  // One text value serves created_at and updated_at of the header and created_at of the charges.
  const std::string at = db::InstantParam(now);
  auto st = ex.Exec(
      "INSERT INTO pos_orders (id, order_number, order_type, status, reservation_id, guest_name, "
      "bill_id, sub_total, discount_total, charge_total, tax_amount, grand_total, pay_later, "
      "location_id, payment_method, tender_amount, change_amount, is_complimentary, comp_reason, "
      "booking_type, notes, created_by, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, "
      "$7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22, $23, $23)",
      {o.id, o.order_number, o.order_type, o.status, o.reservation_id, o.guest_name, o.bill_id,
       o.sub_total.ToString(2), o.discount_total.ToString(2), o.charge_total.ToString(2),
       o.tax_amount.ToString(2), o.grand_total.ToString(2), o.pay_later, o.location_id,
       o.payment_method, o.tender_amount.ToString(2), o.change_amount.ToString(2),
       o.is_complimentary, o.comp_reason, o.booking_type, o.notes, o.created_by, at});
  if (!st) return Fail(st.error());
  // Lines keep their order through created_at: each one a microsecond after the previous.
  Instant line_at = now;
  // The lines take the order's id from the header, not from their own order_id. Quantities are
  // written with three decimals, money with two.
  for (const auto& i : o.items) {
    auto in = ex.Exec(
        "INSERT INTO pos_order_items (order_id, menu_item_id, name, quantity, unit_price, amount, "
        "is_package, notes, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
        {o.id, i.menu_item_id, i.name, i.quantity.ToString(3), i.unit_price.ToString(2),
         i.amount.ToString(2), i.is_package, i.notes, db::InstantParam(line_at)});
    if (!in) return Fail(in.error());
    // PostgreSQL timestamps resolve to a microsecond, so a smaller step could be lost and with it
    // the order of the lines.
    line_at += std::chrono::microseconds(1);
  }
  // An unset charge list and an empty one both write no rows.
  if (o.applied_charges) {
    for (const auto& a : *o.applied_charges) {
      auto in = ex.Exec(
          "INSERT INTO pos_applied_charges (order_id, charge_config_id, name, charge_type, "
          "amount_type, rate, amount, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
          {o.id, a.charge_config_id, a.name, a.charge_type, a.amount_type, a.rate.ToString(2),
           a.amount.ToString(2), at});
      if (!in) return Fail(in.error());
    }
  }
  return Ok();
}

Result<int64_t> Repository::SetBill(db::Executor& ex, const Uuid& id, const Uuid& bill_id,
                                    Instant now) {
  return ex.Exec("UPDATE pos_orders SET bill_id = $2, updated_at = $3 WHERE id = $1",
                 {id, bill_id, db::InstantParam(now)});
}

// The OPEN test sits in the UPDATE itself, so checking and changing are one step, and of two
// competing calls only one changes the row. With only_open, a count of 0 means either an unknown
// id or an order no longer OPEN; the count alone cannot tell which.
Result<int64_t> Repository::SetStatus(db::Executor& ex, const Uuid& id, std::string_view to,
                                      bool only_open, Instant now) {
  std::string sql = "UPDATE pos_orders SET status = $2, updated_at = $3 WHERE id = $1";
  if (only_open) sql += " AND status = 'OPEN'";
  return ex.Exec(sql, {id, to, db::InstantParam(now)});
}

// Reads header, lines and charges with separate queries, so the caller should run it in one
// transaction.
Result<std::optional<POSOrder>> Repository::FindOrder(db::Executor& ex, const Uuid& id) {
  auto row = ex.QueryOptional("SELECT " + kOrderColumns + " FROM pos_orders o WHERE o.id = $1",
                              {id});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<POSOrder>();
  // A vector of one lets the single order go through the same loader as a list.
  std::vector<POSOrder> one{readOrder(**row)};
  if (auto st = loadLines(ex, one); !st) return Fail(st.error());
  auto charges = ex.Query("SELECT " + kChargeColumns +
                              " FROM pos_applied_charges a WHERE a.order_id = $1 "
                              "ORDER BY a.created_at, a.id",
                          {id});
  if (!charges) return Fail(charges.error());
  // Sets the list even when no charges exist, so an order read here has an empty list, whereas one
  // from ListOrders has none at all.
  one.front().applied_charges.emplace();
  for (const auto& r : *charges) one.front().applied_charges->push_back(readCharge(r));
  return std::optional<POSOrder>(std::move(one.front()));
}

// Newest orders come first, with the order number settling equal timestamps. Placeholders are
// numbered in the order the conditions are added: with both filters set, the limit is $3 and the
// offset $4; with neither, the limit is $1.
Result<std::vector<POSOrder>> Repository::ListOrders(db::Executor& ex, const OrderFilter& f) {
  db::Params params;
  std::string where = " WHERE 1=1";
  if (f.status) where += " AND o.status = " + placeholder(params, *f.status);
  if (f.order_type) where += " AND o.order_type = " + placeholder(params, *f.order_type);
  std::string sql = "SELECT " + kOrderColumns + " FROM pos_orders o" + where +
                    " ORDER BY o.created_at DESC, o.order_number DESC LIMIT " +
                    placeholder(params, f.paging.limit);
  if (f.paging.offset > 0) sql += " OFFSET " + placeholder(params, f.paging.offset);
  auto rows = ex.Query(sql, params);
  if (!rows) return Fail(rows.error());
  std::vector<POSOrder> out;
  for (const auto& r : *rows) out.push_back(readOrder(r));
  // Runs only after the vector is complete, because loadLines keeps pointers to its elements.
  if (auto st = loadLines(ex, out); !st) return Fail(st.error());
  return out;
}

}  // namespace dorvex::pos
