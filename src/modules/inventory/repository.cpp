/*
 * Runs the SQL for categories, items, locations, stock per location, batches and stock movements,
 * and turns the rows into the model's structs. Each table has a column list and a reader that
 * takes the columns by position, so the two must change together. The methods keep no state of
 * their own: they work on the executor passed in, and the caller decides which calls share a
 * transaction. That matters for the Lock methods, whose row locks last only until their
 * transaction ends. A change of stock therefore locks its rows first, then writes amounts, and
 * adjusts the item total in the same transaction. Failures travel back as Result or Status values.
 */
#include "modules/inventory/repository.hpp"

#include "core/db/instant.hpp"
#include "core/db/sql.hpp"

namespace dorvex::inventory {

namespace {

// The order is fixed by readItem, which reads by offset. The i. prefix means a query using this
// list must give the items table the alias i; the other lists work the same way with their own
// letters.
const std::string kItemColumns =
    "i.id, i.name, i.sku, i.unit_type, i.current_stock, i.reorder_level, i.moving_average_cost, "
    "i.last_purchase_cost, i.last_supplier_id, i.category_id, i.cost_method, i.is_active, " +
    db::InstantSql("i.created_at") + ", " + db::InstantSql("i.updated_at");
// Number of columns in kItemColumns: twelve plain ones and two instants. It tells readItem where a
// following category starts, so a column added above must raise it too, or the category would be
// read from the wrong place.
constexpr int kItemWidth = 14;

// COALESCE turns a NULL description into empty text, because the struct field is a plain string
// and is read with Text, not OptText.
const std::string kCategoryColumns = "c.id, c.name, COALESCE(c.description, ''), c.sort_order, " +
                                     std::string("c.is_active, ") + db::InstantSql("c.created_at") + ", " +
                                     db::InstantSql("c.updated_at");

// Reads seven columns starting at `at`, so it serves both a query on categories alone (at 0) and a
// joined one, where the category follows the item's columns.
ItemCategory readCategory(const db::Row& r, int at = 0) {
  ItemCategory c;
  c.id = r.AsUuid(at);
  c.name = r.Text(at + 1);
  c.description = r.Text(at + 2);
  c.sort_order = r.Int64(at + 3);
  c.is_active = r.Bool(at + 4);
  c.created_at = db::ReadInstant(r, at + 5);
  c.updated_at = db::ReadInstant(r, at + 6);
  return c;
}

// An item row; when the category columns follow it, the category too (if there is one).
Item readItem(const db::Row& r, bool with_category = false, int at = 0) {
  Item i;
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
  // With a LEFT JOIN, an item without a category still has the category columns, all NULL. The
  // first of them is c.id, which a real category row has filled, so testing it tells the two cases
  // apart. For at = 0 that is column 14, and the category takes 14 to 20.
  if (with_category && !r.IsNull(at + kItemWidth)) i.category = readCategory(r, at + kItemWidth);
  return i;
}

const std::string kLocationColumns = "l.id, l.code, l.name, l.type, COALESCE(l.description, ''), " +
                                     std::string("l.is_active, ") + db::InstantSql("l.created_at") + ", " +
                                     db::InstantSql("l.updated_at");

Location readLocation(const db::Row& r) {
  Location l;
  l.id = r.AsUuid(0);
  l.code = r.Text(1);
  l.name = r.Text(2);
  l.type = r.Text(3);
  l.description = r.Text(4);
  l.is_active = r.Bool(5);
  l.created_at = db::ReadInstant(r, 6);
  l.updated_at = db::ReadInstant(r, 7);
  return l;
}

const std::string kStockColumns =
    "s.id, s.item_id, s.location_id, s.current_stock, s.par_level, s.reorder_level, "
    "s.updated_by, " +
    db::InstantSql("s.updated_at") + ", " + db::InstantSql("s.created_at");

// Positions follow kStockColumns, where updated_at comes before created_at, the reverse of the
// other lists. Swapping them there without swapping them here would exchange the two times
// unnoticed, as both have the same type.
ItemLocationStock readStock(const db::Row& r) {
  ItemLocationStock s;
  s.id = r.AsUuid(0);
  s.item_id = r.AsUuid(1);
  s.location_id = r.AsUuid(2);
  s.current_stock = r.AsDecimal(3);
  s.par_level = r.AsDecimal(4);
  s.reorder_level = r.AsDecimal(5);
  // PostgreSQL has no unsigned 64-bit integer, so the user number is read as signed and converted.
  s.updated_by = uint64_t(r.Int64(6));
  s.updated_at = db::ReadInstant(r, 7);
  s.created_at = db::ReadInstant(r, 8);
  return s;
}

const std::string kBatchColumns =
    "b.id, b.item_id, b.location_id, b.supplier_id, b.purchase_order_id, b.batch_no, "
    "b.quantity_on_hand, b.unit_cost, " +
    db::InstantSql("b.received_at") + ", " + db::InstantSql("b.expiry_date") + ", " + db::InstantSql("b.manufacture_date") +
    ", COALESCE(b.notes, ''), " + db::InstantSql("b.created_at") + ", " + db::InstantSql("b.updated_at");

// Drawing order of batches: dated ones first by expiry, then undated ones, each by receipt.
constexpr std::string_view kBatchOrder =
    "b.expiry_date ASC NULLS LAST, b.received_at ASC NULLS LAST, b.id ASC";

// Supplier, purchase order and the three dates may be NULL and go through the optional readers; a
// NULL in notes has already become empty text in kBatchColumns.
InventoryBatch readBatch(const db::Row& r) {
  InventoryBatch b;
  b.id = r.AsUuid(0);
  b.item_id = r.AsUuid(1);
  b.location_id = r.AsUuid(2);
  b.supplier_id = r.AsOptUuid(3);
  b.purchase_order_id = r.AsOptUuid(4);
  b.batch_no = r.Text(5);
  b.quantity_on_hand = r.AsDecimal(6);
  b.unit_cost = r.AsDecimal(7);
  b.received_at = db::ReadOptInstant(r, 8);
  b.expiry_date = db::ReadOptInstant(r, 9);
  b.manufacture_date = db::ReadOptInstant(r, 10);
  b.notes = r.Text(11);
  b.created_at = db::ReadInstant(r, 12);
  b.updated_at = db::ReadInstant(r, 13);
  return b;
}

const std::string kMovementColumns =
    "m.id, m.item_id, m.location_id, m.quantity_change, m.unit_cost, m.movement_type, "
    "m.reference_id, COALESCE(m.remarks, ''), m.logged_by, " +
    db::InstantSql("m.created_at");

StockMovement readMovement(const db::Row& r) {
  StockMovement m;
  m.id = r.AsUuid(0);
  m.item_id = r.AsUuid(1);
  m.location_id = r.AsOptUuid(2);
  m.quantity_change = r.AsDecimal(3);
  m.unit_cost = r.AsDecimal(4);
  m.movement_type = r.Text(5);
  m.reference_id = r.AsOptUuid(6);
  m.remarks = r.Text(7);
  m.logged_by = uint64_t(r.Int64(8));
  m.created_at = db::ReadInstant(r, 9);
  return m;
}

}  // namespace

// Categories.

Result<ItemCategory> Repository::InsertCategory(db::Executor& ex, const ItemCategory& c) {
  // The alias c on the INSERT lets RETURNING reuse kCategoryColumns, so the caller gets the stored
  // row with its new id and times without a second query. The id, is_active and times in the
  // argument are ignored: a new category starts active.
  auto row = ex.QueryRow(
      "INSERT INTO item_categories AS c (name, description, sort_order, is_active, created_at, "
      "updated_at) VALUES ($1, $2, $3, TRUE, NOW(), NOW()) RETURNING " +
          kCategoryColumns,
      {c.name, c.description, c.sort_order});
  if (!row) return Fail(row.error());
  return readCategory(*row);
}

Result<std::optional<ItemCategory>> Repository::FindCategory(db::Executor& ex, const Uuid& id) {
  return db::ReadOne<ItemCategory>(
      ex.QueryOptional("SELECT " + kCategoryColumns + " FROM item_categories c WHERE c.id = $1",
                       {id}),
      [](const db::Row& r) { return readCategory(r); });
}

// Builds the SET list from the members present in the patch. The id takes $1 and each Add appends
// a value and returns its placeholder, so a patch with name and sort_order gives "updated_at =
// NOW(), name = $2, sort_order = $3". Only values from the patch go through parameters; column
// names are fixed text. UpdateItem and UpdateLocation work the same way.
Result<int64_t> Repository::UpdateCategory(db::Executor& ex, const Uuid& id,
                                           const CategoryPatch& p) {
  db::Args args{id};
  // Starting with updated_at keeps the SET list valid when the patch is empty and lets each
  // further part begin with a comma. An empty patch thus still moves updated_at.
  std::string sets = "updated_at = NOW()";
  if (p.name) sets += ", name = " + args.Add(*p.name);
  if (p.description) sets += ", description = " + args.Add(*p.description);
  if (p.sort_order) sets += ", sort_order = " + args.Add(*p.sort_order);
  return ex.Exec("UPDATE item_categories SET " + sets + " WHERE id = $1", args.params);
}

// Keeps the row and clears its flag, so items that refer to the category stay valid.
// ListActiveCategories drops it, while FindCategory and the joins in the item queries still return
// it, as they do not test is_active.
Result<int64_t> Repository::DeactivateCategory(db::Executor& ex, const Uuid& id) {
  return ex.Exec("UPDATE item_categories SET is_active = FALSE, updated_at = NOW() WHERE id = $1",
                 {id});
}

Result<std::vector<ItemCategory>> Repository::ListActiveCategories(db::Executor& ex) {
  return db::ReadAll<ItemCategory>(
      ex.Query("SELECT " + kCategoryColumns +
               " FROM item_categories c WHERE c.is_active = TRUE ORDER BY c.sort_order ASC, "
               "c.name ASC"),
      [](const db::Row& r) { return readCategory(r); });
}

// Items.

Result<Uuid> Repository::InsertItem(db::Executor& ex, const Item& i) {
  // Stores the caller's is_active and amounts as given, unlike the category and location inserts.
  // last_supplier_id is not among the columns written. Only the id comes back; a caller needing
  // the full record with its times or category reads it with FindItem.
  auto row = ex.QueryRow(
      "INSERT INTO items (name, sku, unit_type, current_stock, reorder_level, "
      "moving_average_cost, last_purchase_cost, category_id, cost_method, is_active, created_at, "
      "updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, NOW(), NOW()) RETURNING id",
      {i.name, i.sku, i.unit_type, i.current_stock, i.reorder_level, i.moving_average_cost,
       i.last_purchase_cost, i.category_id, i.cost_method, i.is_active});
  if (!row) return Fail(row.error());
  return row->AsUuid(0);
}

// The category columns and the join are added under the same flag that is handed to readItem; the
// three must agree, or the reader would look for columns the query did not select. The LEFT JOIN
// keeps an item that has no category.
Result<std::optional<Item>> Repository::FindItem(db::Executor& ex, const Uuid& id,
                                                 bool with_category) {
  std::string sql = "SELECT " + kItemColumns;
  if (with_category) sql += ", " + kCategoryColumns;
  sql += " FROM items i";
  if (with_category) sql += " LEFT JOIN item_categories c ON c.id = i.category_id";
  sql += " WHERE i.id = $1";
  return db::ReadOne<Item>(ex.QueryOptional(sql, {id}), [with_category](const db::Row& r) {
    return readItem(r, with_category);
  });
}

// False for an unknown id as well as for an inactive item; the caller cannot tell the two apart
// from this result.
Result<bool> Repository::ItemIsActive(db::Executor& ex, const Uuid& id) {
  return db::Exists(ex, "SELECT 1 FROM items WHERE id = $1 AND is_active = TRUE", {id});
}

Result<std::vector<Item>> Repository::ListItems(db::Executor& ex, const ItemFilter& f) {
  db::Args args;
  // TRUE gives every filter below something to attach to, so each can start with AND and none has
  // to know whether it is the first.
  std::string where = "TRUE";
  if (!f.include_inactive) where += " AND i.is_active = TRUE";
  // An item exactly at its reorder level counts as low: with a level of 5, stock of 5 is listed
  // and 5.001 is not. An item with both at 0 is listed too.
  if (f.low_stock) where += " AND i.current_stock <= i.reorder_level";
  if (f.category_id) where += " AND i.category_id = " + args.Add(*f.category_id);
  if (!f.search.empty()) {
    // The text matches literally: a search for "50%" is not a wildcard.
    auto p = args.Add(db::ContainsPattern(f.search));
    where += " AND (i.name ILIKE " + p + " ESCAPE '\\' OR i.sku ILIKE " + p + " ESCAPE '\\')";
  }
  // Names need not be unique, so i.id settles ties; without it, items with equal names could
  // change places between two pages and be shown twice or skipped. The limit and offset are added
  // last, after the filters have taken their placeholders.
  std::string sql = "SELECT " + kItemColumns + ", " + kCategoryColumns +
                    " FROM items i LEFT JOIN item_categories c ON c.id = i.category_id WHERE " +
                    where + " ORDER BY i.name ASC, i.id ASC LIMIT " +
                    args.Add(f.paging.limit) + " OFFSET " +
                    args.Add(f.paging.offset);
  return db::ReadAll<Item>(ex.Query(sql, args.params),
                       [](const db::Row& r) { return readItem(r, true); });
}

Result<int64_t> Repository::UpdateItem(db::Executor& ex, const Uuid& id, const ItemPatch& p) {
  db::Args args{id};
  std::string sets = "updated_at = NOW()";
  if (p.name) sets += ", name = " + args.Add(*p.name);
  if (p.sku) sets += ", sku = " + args.Add(*p.sku);
  if (p.unit_type) sets += ", unit_type = " + args.Add(*p.unit_type);
  if (p.reorder_level) sets += ", reorder_level = " + args.Add(*p.reorder_level);
  if (p.cost_method) sets += ", cost_method = " + args.Add(*p.cost_method);
  if (p.category_id) sets += ", category_id = " + args.Add(*p.category_id);
  return ex.Exec("UPDATE items SET " + sets + " WHERE id = $1", args.params);
}

Result<int64_t> Repository::DeactivateItem(db::Executor& ex, const Uuid& id) {
  return ex.Exec("UPDATE items SET is_active = FALSE, updated_at = NOW() WHERE id = $1", {id});
}

// Locations.

Result<Location> Repository::InsertLocation(db::Executor& ex, const Location& l) {
  // As with categories, the new row starts active whatever l.is_active says, and the alias l lets
  // RETURNING use kLocationColumns.
  auto row = ex.QueryRow(
      "INSERT INTO locations AS l (code, name, type, description, is_active, created_at, "
      "updated_at) VALUES ($1, $2, $3, $4, TRUE, NOW(), NOW()) RETURNING " +
          kLocationColumns,
      {l.code, l.name, l.type, l.description});
  if (!row) return Fail(row.error());
  return readLocation(*row);
}

Result<std::optional<Location>> Repository::FindLocation(db::Executor& ex, const Uuid& id) {
  return db::ReadOne<Location>(
      ex.QueryOptional("SELECT " + kLocationColumns + " FROM locations l WHERE l.id = $1", {id}),
      readLocation);
}

// Compares both sides in upper case, so "bar-1" finds "BAR-1". Inactive locations are found as
// well, which lets a caller see that a code is already taken by one of them.
Result<std::optional<Location>> Repository::FindLocationByCode(db::Executor& ex,
                                                               std::string_view code) {
  return db::ReadOne<Location>(
      ex.QueryOptional("SELECT " + kLocationColumns +
                           " FROM locations l WHERE UPPER(l.code) = UPPER($1) LIMIT 1",
                       {code}),
      readLocation);
}

Result<std::vector<Location>> Repository::ListLocations(db::Executor& ex, bool include_inactive) {
  std::string sql = "SELECT " + kLocationColumns + " FROM locations l";
  if (!include_inactive) sql += " WHERE l.is_active = TRUE";
  sql += " ORDER BY l.code ASC";
  return db::ReadAll<Location>(ex.Query(sql), readLocation);
}

// There is no branch for code, so a location keeps the code it was inserted with.
Result<int64_t> Repository::UpdateLocation(db::Executor& ex, const Uuid& id,
                                           const LocationPatch& p) {
  db::Args args{id};
  std::string sets = "updated_at = NOW()";
  if (p.name) sets += ", name = " + args.Add(*p.name);
  if (p.type) sets += ", type = " + args.Add(*p.type);
  if (p.description) sets += ", description = " + args.Add(*p.description);
  return ex.Exec("UPDATE locations SET " + sets + " WHERE id = $1", args.params);
}

Result<int64_t> Repository::DeactivateLocation(db::Executor& ex, const Uuid& id) {
  return ex.Exec("UPDATE locations SET is_active = FALSE, updated_at = NOW() WHERE id = $1", {id});
}

Result<bool> Repository::LocationIsActive(db::Executor& ex, const Uuid& id) {
  return db::Exists(ex, "SELECT 1 FROM locations WHERE id = $1 AND is_active = TRUE", {id});
}

// Stock rows.

Status Repository::EnsureStockRow(db::Executor& ex, const Uuid& item, const Uuid& location,
                                  uint64_t user) {
  // Creates the row with zero amounts if the pair has none and leaves an existing row fully
  // untouched, including updated_by. Calling it before LockStockRows or AddToStockRow gives those
  // a row to work on, and repeating it does no harm.
  auto r = ex.Exec(
      "INSERT INTO item_location_stocks (item_id, location_id, current_stock, par_level, "
      "reorder_level, updated_by, created_at, updated_at) VALUES ($1, $2, 0, 0, 0, $3, NOW(), "
      "NOW()) ON CONFLICT (item_id, location_id) DO NOTHING",
      {item, location, user});
  if (!r) return Fail(r.error());
  return Ok();
}

// Locks the stock rows of the given pairs and returns them sorted by item and location, not in the
// order of the keys. A pair without a row is simply absent from the result, so the caller has to
// match rows by their ids. A pair given twice returns its row twice.
Result<std::vector<ItemLocationStock>> Repository::LockStockRows(
    db::Executor& ex, const std::vector<StockKey>& keys) {
  if (keys.empty()) return std::vector<ItemLocationStock>{};
  // Two arrays of equal length, filled in step: unnest pairs them by position, so items[n] belongs
  // to locations[n]. Filtering with two separate ANY lists would instead accept mixed pairs, such
  // as the first item at the second location.
  std::vector<Uuid> items, locations;
  for (const auto& [i, l] : keys) {
    items.push_back(i);
    locations.push_back(l);
  }
  // The fixed sort order makes transactions with overlapping keys take their locks in the same
  // order, which keeps them from waiting on each other in a circle. OF s limits the locks to the
  // stock table.
  return db::ReadAll<ItemLocationStock>(
      ex.Query("SELECT " + kStockColumns +
                   " FROM item_location_stocks s JOIN unnest($1::uuid[], $2::uuid[]) AS k(item_id, "
                   "location_id) ON k.item_id = s.item_id AND k.location_id = s.location_id "
                   "ORDER BY s.item_id, s.location_id FOR UPDATE OF s",
               {db::UuidArray(items), db::UuidArray(locations)}),
      readStock);
}

Status Repository::AddToStockRow(db::Executor& ex, const Uuid& item, const Uuid& location,
                                 const Decimal& delta, uint64_t user) {
  // The sum is worked out in the database from the current amount, so a negative delta takes stock
  // out and concurrent additions are not lost. If the pair has no row, nothing is updated and the
  // result is still Ok; EnsureStockRow has to come first.
  auto r = ex.Exec(
      "UPDATE item_location_stocks SET current_stock = current_stock + $3, updated_by = $4, "
      "updated_at = NOW() WHERE item_id = $1 AND location_id = $2",
      {item, location, delta, user});
  if (!r) return Fail(r.error());
  return Ok();
}

// Sets amounts instead of adding to them. With only par_level given as 5, a new row gets stock 0,
// par 5 and reorder 0, while an existing row gets par 5 and keeps its stock and reorder level. The
// item's own total is not changed here; SyncItemStockFromLocations does that.
Status Repository::UpsertStockRow(db::Executor& ex, const Uuid& item, const Uuid& location,
                                  const LocationStockValues& v, uint64_t user) {
  // The INSERT needs a value for each column, so members left out are passed as zero. The SET list
  // below decides which of them reach an existing row.
  db::Args args{item, location, user, v.current_stock.value_or(Decimal()),
                    v.par_level.value_or(Decimal()), v.reorder_level.value_or(Decimal())};
  // EXCLUDED is the row the INSERT tried to add, so the values are taken from there and need no
  // further placeholders.
  std::string sets = "updated_by = EXCLUDED.updated_by, updated_at = NOW()";
  if (v.current_stock) sets += ", current_stock = EXCLUDED.current_stock";
  if (v.par_level) sets += ", par_level = EXCLUDED.par_level";
  if (v.reorder_level) sets += ", reorder_level = EXCLUDED.reorder_level";
  auto r = ex.Exec(
      "INSERT INTO item_location_stocks (item_id, location_id, updated_by, current_stock, "
      "par_level, reorder_level, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, NOW(), "
      "NOW()) ON CONFLICT (item_id, location_id) DO UPDATE SET " +
          sets,
      args.params);
  if (!r) return Fail(r.error());
  return Ok();
}

Result<std::optional<ItemLocationStock>> Repository::FindStockRow(db::Executor& ex,
                                                                  const Uuid& item,
                                                                  const Uuid& location) {
  return db::ReadOne<ItemLocationStock>(
      ex.QueryOptional("SELECT " + kStockColumns +
                           " FROM item_location_stocks s WHERE s.item_id = $1 AND "
                           "s.location_id = $2",
                       {item, location}),
      readStock);
}

// Recomputes the item's total from its stock rows, so it belongs after the changes to those rows
// and in the same transaction. Rows of 2.5 and 1.25 give 3.75; an item with no stock rows gets 0
// through COALESCE, as SUM alone would be NULL. Inside the subquery, current_stock means the
// column of item_location_stocks, not that of items.
Status Repository::SyncItemStockFromLocations(db::Executor& ex, const Uuid& item) {
  auto r = ex.Exec(
      "UPDATE items SET current_stock = ROUND((SELECT COALESCE(SUM(current_stock), 0) FROM "
      "item_location_stocks WHERE item_id = $1), 3), updated_at = NOW() WHERE id = $1",
      {item});
  if (!r) return Fail(r.error());
  return Ok();
}

// Item rows of the ledger.

Result<std::vector<Item>> Repository::LockItems(db::Executor& ex, std::vector<Uuid> ids,
                                                bool active_only) {
  if (ids.empty()) return std::vector<Item>{};
  // Selects no category: PostgreSQL refuses FOR UPDATE on the optional side of an outer join, and
  // the rows returned therefore have an empty `category`.
  std::string sql = "SELECT " + kItemColumns + " FROM items i WHERE i.id = ANY($1::uuid[])";
  if (active_only) sql += " AND i.is_active = TRUE";
  sql += " ORDER BY i.id FOR UPDATE";
  return db::ReadAll<Item>(ex.Query(sql, {db::UuidArray(ids)}),
                       [](const db::Row& r) { return readItem(r); });
}

Status Repository::AddToItemStock(db::Executor& ex, const Uuid& id, const Decimal& delta) {
  // Moves the total by a difference and does not look at the stock rows. A later
  // SyncItemStockFromLocations replaces the total with the sum of those rows, so a change made
  // only here would then be gone.
  auto r = ex.Exec(
      "UPDATE items SET current_stock = current_stock + $2, updated_at = NOW() WHERE id = $1",
      {id, delta});
  if (!r) return Fail(r.error());
  return Ok();
}

// Overwrites both costs with values the caller worked out. An average computed from an earlier
// read is only right if the item stayed locked since then, so LockItems should come first in the
// same transaction.
Status Repository::SetItemCosts(db::Executor& ex, const Uuid& id, const Decimal& last_cost,
                                const Decimal& average) {
  auto r = ex.Exec(
      "UPDATE items SET last_purchase_cost = $2, moving_average_cost = $3, updated_at = NOW() "
      "WHERE id = $1",
      {id, last_cost, average});
  if (!r) return Fail(r.error());
  return Ok();
}

// Writes stock and costs in one statement. The stock is a final amount, not a difference as in
// AddToItemStock, so it too depends on the item being locked from the read to this write.
Status Repository::SetItemTotals(db::Executor& ex, const Uuid& id, const Decimal& stock,
                                 const Decimal& last_cost, const Decimal& average) {
  auto r = ex.Exec(
      "UPDATE items SET current_stock = $2, last_purchase_cost = $3, moving_average_cost = $4, "
      "updated_at = NOW() WHERE id = $1",
      {id, stock, last_cost, average});
  if (!r) return Fail(r.error());
  return Ok();
}

// Batches.

Result<std::vector<InventoryBatch>> Repository::LockBatchesForDraw(db::Executor& ex,
                                                                   const Uuid& item,
                                                                   const Uuid& location) {
  return db::ReadAll<InventoryBatch>(
      ex.Query("SELECT " + kBatchColumns +
                   " FROM inventory_batches b WHERE b.item_id = $1 AND b.location_id = $2 AND "
                   "b.quantity_on_hand > 0 ORDER BY " +
                   std::string(kBatchOrder) + " FOR UPDATE",
               {item, location}),
      readBatch);
}

// Locks both sides of a transfer in one query: source batches with stock, and destination batches
// whose number matches one of them. If the source holds 5 of A and 0 of B, the destination's A is
// returned even when empty, since it can be topped up, but its B is not. Both sides come back
// mixed in drawing order, so the caller separates them by location_id.
Result<std::vector<InventoryBatch>> Repository::LockBatchesForTransfer(db::Executor& ex,
                                                                       const Uuid& item,
                                                                       const Uuid& from,
                                                                       const Uuid& to) {
  return db::ReadAll<InventoryBatch>(
      ex.Query("SELECT " + kBatchColumns +
                   " FROM inventory_batches b WHERE b.item_id = $1 AND ((b.location_id = $2 AND "
                   "b.quantity_on_hand > 0) OR (b.location_id = $3 AND b.batch_no IN (SELECT "
                   "s.batch_no FROM inventory_batches s WHERE s.item_id = $1 AND s.location_id = "
                   "$2 AND s.quantity_on_hand > 0))) ORDER BY " +
                   std::string(kBatchOrder) + " FOR UPDATE",
               {item, from, to}),
      readBatch);
}

// Finds a batch whatever its quantity, so an emptied one can be filled again. If several rows
// share the number, the one with the lowest id is taken each time. When none matches, nothing is
// locked and the optional is empty.
Result<std::optional<InventoryBatch>> Repository::LockBatchByNumber(db::Executor& ex,
                                                                    const Uuid& item,
                                                                    const Uuid& location,
                                                                    std::string_view batch_no) {
  return db::ReadOne<InventoryBatch>(
      ex.QueryOptional("SELECT " + kBatchColumns +
                           " FROM inventory_batches b WHERE b.item_id = $1 AND b.location_id = $2 "
                           "AND b.batch_no = $3 ORDER BY b.id LIMIT 1 FOR UPDATE",
                       {item, location, batch_no}),
      readBatch);
}

// Changes the quantity by a signed amount and leaves unit_cost and the dates as they are. As in
// AddToStockRow, an id that matches no row still gives Ok.
Status Repository::AddToBatch(db::Executor& ex, const Uuid& id, const Decimal& delta) {
  auto r = ex.Exec(
      "UPDATE inventory_batches SET quantity_on_hand = quantity_on_hand + $2, updated_at = NOW() "
      "WHERE id = $1",
      {id, delta});
  if (!r) return Fail(r.error());
  return Ok();
}

Result<Uuid> Repository::InsertBatch(db::Executor& ex, const InventoryBatch& b) {
  // A missing received_at becomes the current time, which gives the batch a place in the drawing
  // order; missing expiry and manufacture dates stay NULL. The time filled in is not handed back,
  // as only the id is returned.
  auto row = ex.QueryRow(
      "INSERT INTO inventory_batches (item_id, location_id, supplier_id, purchase_order_id, "
      "batch_no, quantity_on_hand, unit_cost, received_at, expiry_date, manufacture_date, notes, "
      "created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, COALESCE($8::timestamptz, "
      "NOW()), $9, $10, $11, NOW(), NOW()) RETURNING id",
      {b.item_id, b.location_id, b.supplier_id, b.purchase_order_id, b.batch_no,
       b.quantity_on_hand, b.unit_cost, db::InstantArg(b.received_at), db::InstantArg(b.expiry_date),
       db::InstantArg(b.manufacture_date), b.notes});
  if (!row) return Fail(row.error());
  return row->AsUuid(0);
}

// Covers all locations of the item and takes no locks, so the quantities are for display and may
// have changed by the time a draw starts.
Result<std::vector<InventoryBatch>> Repository::ListBatchesByItem(db::Executor& ex,
                                                                  const Uuid& item,
                                                                  int64_t limit) {
  return db::ReadAll<InventoryBatch>(
      ex.Query("SELECT " + kBatchColumns +
                   " FROM inventory_batches b WHERE b.item_id = $1 AND b.quantity_on_hand > 0 "
                   "ORDER BY " +
                   std::string(kBatchOrder) + " LIMIT $2",
               {item, limit}),
      readBatch);
}

// Movements.

Result<StockMovement> Repository::InsertMovement(db::Executor& ex, const StockMovement& m) {
  // Returns the stored row, so the caller sees the id and time the database gave it. Writing a
  // movement changes no amounts; the stock, batch and item updates are separate calls.
  auto row = ex.QueryRow(
      "INSERT INTO stock_movements AS m (item_id, location_id, quantity_change, unit_cost, "
      "movement_type, reference_id, remarks, logged_by, created_at) VALUES ($1, $2, $3, $4, $5, "
      "$6, $7, $8, NOW()) RETURNING " +
          kMovementColumns,
      {m.item_id, m.location_id, m.quantity_change, m.unit_cost, m.movement_type, m.reference_id,
       m.remarks, m.logged_by});
  if (!row) return Fail(row.error());
  return readMovement(*row);
}

// Newest first. Without a location it covers all movements of the item, including those that have
// none. NOW() is fixed at the start of a transaction, so movements written together share one
// created_at; the id puts them in a fixed order and keeps the pages from overlapping.
Result<std::vector<StockMovement>> Repository::ListMovements(db::Executor& ex, const Uuid& item,
                                                             const std::optional<Uuid>& location,
                                                             const kit::Paging& paging) {
  db::Args args{item};
  std::string where = "m.item_id = $1";
  if (location) where += " AND m.location_id = " + args.Add(*location);
  return db::ReadAll<StockMovement>(
      ex.Query("SELECT " + kMovementColumns + " FROM stock_movements m WHERE " + where +
                   " ORDER BY m.created_at DESC, m.id DESC LIMIT " +
                   args.Add(paging.limit) + " OFFSET " +
                   args.Add(paging.offset),
               args.params),
      readMovement);
}

// The newest movements of one location across all its items; there is no offset, so older ones
// beyond the limit cannot be reached through it.
Result<std::vector<StockMovement>> Repository::ListLocationMovements(db::Executor& ex,
                                                                     const Uuid& location,
                                                                     int64_t limit) {
  return db::ReadAll<StockMovement>(
      ex.Query("SELECT " + kMovementColumns +
                   " FROM stock_movements m WHERE m.location_id = $1 ORDER BY m.created_at DESC, "
                   "m.id DESC LIMIT $2",
               {location, limit}),
      readMovement);
}

// Department stock.

Result<std::vector<LocationStockResponse>> Repository::ListLocationItems(db::Executor& ex,
                                                                         const Uuid& location,
                                                                         std::string_view search) {
  // The location holds $1, so the search pattern, when there is one, becomes $2 and is used twice.
  // An item without a sku can still match by name, because a NULL comparison does not defeat the
  // other side of the OR.
  db::Args args{location};
  std::string where = "s.location_id = $1";
  if (!search.empty()) {
    // The text matches literally: a search for "50%" is not a wildcard.
    auto p = args.Add(db::ContainsPattern(search));
    where += " AND (i.name ILIKE " + p + " ESCAPE '\\' OR i.sku ILIKE " + p + " ESCAPE '\\')";
  }
  // Starts from the stock rows, so an item appears only if it has one at this location, even at
  // zero stock. Inactive items are included, as is_active is not tested. The levels and the stock
  // are those of the location; the nested item carries its own overall figures.
  return db::ReadAll<LocationStockResponse>(
      ex.Query("SELECT s.item_id, s.location_id, s.current_stock, s.par_level, s.reorder_level, " +
                   db::InstantSql("s.updated_at") + ", " + kItemColumns + ", " + kCategoryColumns +
                   " FROM item_location_stocks s JOIN items i ON i.id = s.item_id LEFT JOIN "
                   "item_categories c ON c.id = i.category_id WHERE " +
                   where + " ORDER BY s.created_at ASC, s.id ASC",
               args.params),
      [](const db::Row& r) {
        LocationStockResponse out;
        out.item_id = r.AsUuid(0);
        out.location_id = r.AsUuid(1);
        out.current_stock = r.AsDecimal(2);
        out.par_level = r.AsDecimal(3);
        out.reorder_level = r.AsDecimal(4);
        out.updated_at = db::ReadInstant(r, 5);
        // The six stock columns take positions 0 to 5, so the item starts at 6 and its category at
        // 6 + 14 = 20. A column added before the item's list must raise this offset.
        out.item = readItem(r, true, 6);
        return out;
      });
}

Result<std::vector<ReplenishmentSuggestion>> Repository::ListSuggestions(
    db::Executor& ex, const std::optional<Uuid>& location, int64_t limit) {
  db::Args args;
  // A row qualifies when its stock is at or below the higher of the two levels. With par 10 and
  // reorder level 4, stock of 7 is listed although it is above the reorder level, and so is stock
  // of exactly 10. A row with all three amounts at 0 passes as well.
  std::string where =
      "i.is_active = TRUE AND l.is_active = TRUE AND ils.current_stock <= "
      "GREATEST(ils.par_level, ils.reorder_level)";
  if (location) where += " AND ils.location_id = " + args.Add(*location);
  return db::ReadAll<ReplenishmentSuggestion>(
      ex.Query("SELECT ils.item_id, i.name, ils.location_id, l.code, ils.current_stock, "
               "ils.par_level, ils.reorder_level FROM item_location_stocks ils JOIN items i ON "
               "i.id = ils.item_id JOIN locations l ON l.id = ils.location_id WHERE " +
                   where + " ORDER BY l.code ASC, i.name ASC, ils.id ASC LIMIT " +
                   args.Add(limit),
               args.params),
      [](const db::Row& r) {
        ReplenishmentSuggestion s;
        s.item_id = r.AsUuid(0);
        s.item_name = r.Text(1);
        s.location_id = r.AsUuid(2);
        s.location_code = r.Text(3);
        // The amounts go through Qty() before they are used, so the suggestion is calculated from
        // the same figures the caller receives and can be checked against them.
        s.current_stock = r.AsDecimal(4).Qty();
        s.par_level = r.AsDecimal(5).Qty();
        s.reorder_level = r.AsDecimal(6).Qty();
        s.suggested_qty = SuggestedQuantity(s.current_stock, s.par_level, s.reorder_level);
        return s;
      });
}

}  // namespace dorvex::inventory
