/*
 * Checks and normalises inventory requests, then reads or writes categories, items, locations and
 * stock through one repository, turning empty look-ups and database errors into the module's own
 * errors. Plain edits run directly on the shared database handle, while stock changes run in a
 * transaction, either opened here or handed in by the caller. A stock change locks the location
 * row, then the item, tests the new amounts against the locked values, and only then writes. An
 * adjustment passes through CheckAdjustment before ApplyAdjustment, and a change over several item
 * and location pairs starts with LockForStockChange.
 */
#include "modules/inventory/service.hpp"

#include <algorithm>

#include "core/db/document_number.hpp"
#include "core/db/errors.hpp"
#include "core/log/logger.hpp"
#include "core/values/text.hpp"

namespace dorvex::inventory {

namespace {

using text::Trim;
using text::Upper;

// A unique violation is the operation's conflict; anything else passes on, wrapped.
Error uniqueIsConflict(const Error& e, std::string_view context) {
  static const db::Meaning kMeaning{
      .unique = ErrConflict(), .foreign_key = {}, .check = {}, .exclusion = {}};
  Error out = db::Translate(e, kMeaning);
  // An empty sqlstate marks an error already turned into a module error, which goes back without
  // the context so the caller meets it as it is. One that still carries a sqlstate gets the
  // context for tracing.
  return out.sqlstate.empty() ? out : out.Wrap(context);
}

Result<Uuid> parseUuid(std::string_view text, std::string_view what) {
  return kit::ParseUuid(Trim(text), ErrInvalid(what));
}

// An item's write can also name a category that does not exist (or was just removed).
Error itemWriteError(const Error& e, std::string_view context) {
  static const db::Meaning kMeaning{.unique = ErrConflict(),
                                    .foreign_key = ErrInvalid("category_id is invalid"),
                                    .check = {},
                                    .exclusion = {}};
  Error out = db::Translate(e, kMeaning);
  return out.sqlstate.empty() ? out : out.Wrap(context);
}

// More stock than an item or a location row can hold.
Error ErrStockTooLarge() { return ErrInvalid("stock cannot exceed " + kMaxStock.ToString(3)); }


// The pattern pads to five digits, so 42 becomes BCH-00042; a number above 99999 simply grows
// longer.
const db::DocumentSeries kBatchSeries{"BCH", "inventory_batches", "BCH-%05d"};

}  // namespace

// Only the argument is upper-cased, so the listed codes must be upper case already: with BAR
// listed, "bar" is allowed, but a listed "bar" would match nothing. An empty list without `all`
// allows no location.
bool LocationAccess::Allows(std::string_view code) const {
  if (all) return true;
  std::string c = Upper(code);
  return std::find(codes.begin(), codes.end(), c) != codes.end();
}

// Categories.

Result<ItemCategory> Service::CreateCategory(const CreateItemCategoryRequest& req) {
  ItemCategory c;
  c.name = Trim(req.Name);
  if (c.name.empty()) return Fail(ErrInvalid("category name is required"));
  c.description = Trim(req.Description);
  c.sort_order = req.SortOrder;
  auto created = repo_.InsertCategory(*db_, c);
  if (!created) return Fail(uniqueIsConflict(created.error(), "create item category"));
  return created;
}

Result<ItemCategory> Service::UpdateCategory(const Uuid& id, const UpdateItemCategoryRequest& req) {
  // The patch is built and checked before the database is touched, so a blank name is refused
  // without a query. Fields absent from the request stay unset in the patch.
  CategoryPatch p;
  if (req.Name) {
    p.name = Trim(*req.Name);
    if (p.name->empty()) return Fail(ErrInvalid("category name cannot be empty"));
  }
  p.description = req.Description;
  p.sort_order = req.SortOrder;
  auto& db = *db_;
  auto found = repo_.FindCategory(db, id);
  if (!found) return Fail(found.error().Wrap("load item category"));
  if (!*found) return Fail(ErrNotFound());
  auto n = repo_.UpdateCategory(db, id, p);
  if (!n) return Fail(uniqueIsConflict(n.error(), "update item category"));
  // The row is read again so the answer shows what was stored. A category that has gone since the
  // first look-up is answered as not found here, which is why the update's row count is not
  // tested.
  auto again = repo_.FindCategory(db, id);
  if (!again) return Fail(again.error().Wrap("load item category"));
  if (!*again) return Fail(ErrNotFound());
  // The double dereference names an object inside the result, which a plain return would copy;
  // std::move hands its contents over instead.
  return std::move(**again);
}

Status Service::DeleteCategory(const Uuid& id) {
  auto n = repo_.DeactivateCategory(*db_, id);
  if (!n) return Fail(n.error().Wrap("deactivate item category"));
  // Zero rows changed means there was nothing to deactivate under this id, and that is reported as
  // not found instead of passing as success.
  if (*n == 0) return Fail(ErrNotFound());
  return Ok();
}

Result<std::vector<ItemCategory>> Service::ListCategories() {
  auto list = repo_.ListActiveCategories(*db_);
  if (!list) return Fail(list.error().Wrap("list item categories"));
  return list;
}

// Items.

Result<Item> Service::CreateItem(const CreateItemRequest& req) {
  Item i;
  i.name = Trim(req.Name);
  i.unit_type = NormalizeUnit(req.UnitType);
  i.cost_method = NormalizeCostMethod(req.CostMethod);
  // Both values are tested after trimming and normalising, so a name of spaces counts as missing.
  // The unit gets its own empty test first, to tell "required" from "unsupported".
  if (i.name.empty() || i.unit_type.empty()) {
    return Fail(ErrInvalid("name and unit_type are required"));
  }
  if (req.ReorderLevel.IsNegative()) return Fail(ErrInvalid("reorder_level cannot be negative"));
  if (!IsUnitCode(i.unit_type)) return Fail(ErrInvalid("unsupported unit_type"));
  if (!IsCostMethod(i.cost_method)) return Fail(ErrInvalid("unsupported cost_method"));
  // A blank SKU leaves the field at its default, so a blank string is not stored as though it were
  // a code. Other SKUs are upper-cased, so "ab-1" and "AB-1" become the same key.
  if (std::string sku = Trim(req.Sku); !sku.empty()) i.sku = Upper(sku);
  if (std::string cat = Trim(req.CategoryID); !cat.empty()) {
    auto id = parseUuid(cat, "invalid category_id");
    if (!id) return Fail(id.error());
    i.category_id = *id;
  }
  i.reorder_level = req.ReorderLevel.Qty();
  auto id = repo_.InsertItem(*db_, i);
  if (!id) return Fail(itemWriteError(id.error(), "create inventory item"));
  // The insert answers only the id, so the item is read back to return the row as the database
  // holds it.
  return GetItem(*id);
}

Result<Item> Service::GetItem(const Uuid& id) {
  auto item = repo_.FindItem(*db_, id, false);
  if (!item) return Fail(item.error().Wrap("get inventory item"));
  if (!*item) return Fail(ErrNotFound());
  return std::move(**item);
}

Result<Item> Service::UpdateItem(const Uuid& id, const UpdateItemRequest& req) {
  ItemPatch p;
  if (req.Name) {
    p.name = Trim(*req.Name);
    if (p.name->empty()) return Fail(ErrInvalid("name cannot be empty"));
  }
  if (req.Sku) {
    // A blank SKU is treated as not given: the patch stays without one and the request still
    // succeeds. The category below works the same way, whereas a blank name or unit is an error.
    if (std::string sku = Upper(Trim(*req.Sku)); !sku.empty()) p.sku = sku;
  }
  if (req.UnitType) {
    p.unit_type = NormalizeUnit(*req.UnitType);
    if (p.unit_type->empty()) return Fail(ErrInvalid("unit_type cannot be empty"));
    if (!IsUnitCode(*p.unit_type)) return Fail(ErrInvalid("unsupported unit_type"));
  }
  if (req.ReorderLevel) {
    if (req.ReorderLevel->IsNegative()) {
      return Fail(ErrInvalid("reorder_level cannot be negative"));
    }
    p.reorder_level = req.ReorderLevel->Qty();
  }
  if (req.CostMethod) {
    p.cost_method = NormalizeCostMethod(*req.CostMethod);
    if (!IsCostMethod(*p.cost_method)) return Fail(ErrInvalid("unsupported cost_method"));
  }
  if (req.CategoryID) {
    if (std::string cat = Trim(*req.CategoryID); !cat.empty()) {
      auto cid = parseUuid(cat, "invalid category_id");
      if (!cid) return Fail(cid.error());
      p.category_id = *cid;
    }
  }
  auto& db = *db_;
  // Looking the item up first gives an unknown id a clear not-found answer before the update is
  // tried.
  auto found = repo_.FindItem(db, id, false);
  if (!found) return Fail(found.error().Wrap("load inventory item"));
  if (!*found) return Fail(ErrNotFound());
  auto n = repo_.UpdateItem(db, id, p);
  if (!n) return Fail(itemWriteError(n.error(), "update inventory item"));
  auto again = repo_.FindItem(db, id, true);
  if (!again) return Fail(again.error().Wrap("reload inventory item"));
  if (!*again) return Fail(ErrNotFound());
  return std::move(**again);
}

Status Service::DeleteItem(const Uuid& id) {
  auto n = repo_.DeactivateItem(*db_, id);
  if (!n) return Fail(n.error().Wrap("deactivate inventory item"));
  if (*n == 0) return Fail(ErrNotFound());
  return Ok();
}

Result<std::vector<Item>> Service::ListItems(const ItemListQuery& q) {
  ItemFilter f;
  f.low_stock = q.low_stock;
  f.include_inactive = q.include_inactive;
  f.category_id = q.category_id;
  f.search = q.search;
  f.paging = q.paging;
  auto list = repo_.ListItems(*db_, f);
  if (!list) return Fail(list.error().Wrap("list inventory items"));
  return list;
}

Result<std::vector<StockMovement>> Service::ListMovements(const Uuid& item,
                                                          const MovementListQuery& q) {
  auto list = repo_.ListMovements(*db_, item, q.location_id, q.paging);
  if (!list) return Fail(list.error().Wrap("list stock movements"));
  return list;
}

Result<std::vector<InventoryBatch>> Service::ListBatches(const Uuid& item, int64_t limit) {
  auto list = repo_.ListBatchesByItem(*db_, item, limit);
  if (!list) return Fail(list.error().Wrap("list batches by item"));
  return list;
}

// Adjustments.

Result<StockAdjustmentRequest> Service::CheckAdjustment(uint64_t user,
                                                        StockAdjustmentRequest req) {
  // The change is signed, so a decrease is a negative quantity and zero would be a movement that
  // moves nothing. User 0 stands for no user and is refused, because the movement records who made
  // it.
  if (req.QuantityChange.IsZero()) return Fail(ErrInvalid("quantity_change cannot be zero"));
  if (user == 0) return Fail(ErrInvalid("logged_by is required"));
  req.MovementType = Upper(Trim(req.MovementType));
  if (!IsMovementType(req.MovementType)) return Fail(ErrInvalid("unsupported movement_type"));
  req.QuantityChange = req.QuantityChange.Qty();
  req.Remarks = Trim(req.Remarks);
  // The limit is tested after trimming and counts bytes, not characters: 1000 bytes pass and 1001
  // fail, so text made of two-byte UTF-8 characters fits only 500 of them.
  if (req.Remarks.size() > kMaxRemarksBytes) return Fail(ErrInvalid("remarks too long"));
  return req;
}

Result<AdjustmentResult> Service::AdjustStock(uint64_t user, const StockAdjustmentRequest& req) {
  // Checking comes before the transaction, so a bad request never opens one. The lambda passes on
  // the normalised copy, not `req`, because ApplyAdjustment compares and stores the values without
  // tidying them again.
  auto checked = CheckAdjustment(user, req);
  if (!checked) return Fail(checked.error());
  return db_->InTx(
      [&](db::Tx& tx) -> Result<AdjustmentResult> { return ApplyAdjustment(tx, user, *checked); });
}

// Works in three stages: lock the location row and the item, test both new amounts, then write the
// location row, the movement, the item total and the costs. All of it shares the caller's
// transaction, so a failure half way must be rolled back by the caller or the amounts and the
// ledger would disagree.
Result<AdjustmentResult> Service::ApplyAdjustment(db::Tx& tx, uint64_t user,
                                                  const StockAdjustmentRequest& req) {
  const Uuid& item_id = req.ItemID;
  const Decimal& change = req.QuantityChange;
  // Stock row before item (the module's lock order). Only an increase may create the row, and
  // only for an item that exists, so a missing item still answers "not found".
  std::optional<ItemLocationStock> row;
  if (req.LocationID) {
    if (change.IsPositive()) {
      auto active = repo_.ItemIsActive(tx, item_id);
      if (!active) return Fail(active.error().Wrap("lock inventory item"));
      if (!*active) return Fail(ErrNotFound());
      if (auto st = repo_.EnsureStockRow(tx, item_id, *req.LocationID, user); !st) {
        // The item was just found, so the missing one is the location.
        if (db::IsForeignKeyViolation(st.error())) {
          return Fail(ErrInvalid("location_id is invalid"));
        }
        return Fail(st.error().Wrap("create location stock for adjustment"));
      }
    }
    auto rows = repo_.LockStockRows(tx, {{item_id, *req.LocationID}});
    if (!rows) return Fail(rows.error().Wrap("load location stock for adjustment"));
    // A missing row is only noted here. The refusal waits until the item has been looked up, so a
    // decrease for an unknown item answers "not found" and not "insufficient stock".
    if (!rows->empty()) row = rows->front();
  }
  auto items = repo_.LockItems(tx, {item_id}, true);
  if (!items) return Fail(items.error().Wrap("lock inventory item"));
  if (items->empty()) return Fail(ErrNotFound());
  // These are the values from before the change, and the writes below do not alter this copy. The
  // limit tests and the average cost both depend on that.
  const Item& item = items->front();
  // The item total has no tolerance: with 5 in stock a change of -5 leaves 0 and passes, while -6
  // gives -1 and is refused. At the top, reaching kMaxStock exactly is allowed.
  if ((item.current_stock + change).IsNegative()) return Fail(ErrInsufficientStock());
  if (item.current_stock + change > kMaxStock) return Fail(ErrStockTooLarge());

  if (req.LocationID) {
    // An increase has ensured its row above, so no row here means a decrease at a location that
    // has never held the item.
    if (!row) return Fail(ErrInsufficientStock());
    // Unlike the item total, a location may fall below zero by up to kStockTolerance, so a tiny
    // rounding difference does not block drawing the last of the stock.
    if (row->current_stock + change < -kStockTolerance) return Fail(ErrInsufficientStock());
    if (row->current_stock + change > kMaxStock) return Fail(ErrStockTooLarge());
    if (auto st = repo_.AddToStockRow(tx, item_id, *req.LocationID, change, user); !st) {
      return Fail(st.error().Wrap("update location stock for adjustment"));
    }
  }

  StockMovement m;
  m.item_id = item_id;
  // Stays empty for an adjustment made without a location, which changes the item total and
  // touches no location row.
  m.location_id = req.LocationID;
  m.quantity_change = change;
  m.unit_cost = req.UnitCost.UnitCost();
  m.movement_type = req.MovementType;
  m.reference_id = req.ReferenceID;
  m.remarks = req.Remarks;
  m.logged_by = user;
  auto movement = repo_.InsertMovement(tx, m);
  if (!movement) return Fail(movement.error().Wrap("create stock movement"));

  if (auto st = repo_.AddToItemStock(tx, item_id, change); !st) {
    return Fail(st.error().Wrap("update inventory stock"));
  }
  // Costs move only when stock comes in at a known price. A decrease, or an increase at cost 0,
  // leaves both the last cost and the average as they were.
  if (change.IsPositive() && m.unit_cost.IsPositive()) {
    Decimal average = item.moving_average_cost;
    if (item.cost_method == kMovingAverage) {
      // Takes the stock from before the increase. With 10 in stock and 5 added, passing 15 would
      // count the 5 twice. Items on another cost method get their old average written back, so
      // only the last cost changes.
      average = WeightedAverageCost(item.moving_average_cost, item.current_stock, change,
                                    m.unit_cost);
    }
    if (auto st = repo_.SetItemCosts(tx, item_id, m.unit_cost, average); !st) {
      return Fail(st.error().Wrap("update inventory stock"));
    }
  }
  auto after = repo_.FindItem(tx, item_id, false);
  if (!after) return Fail(after.error().Wrap("reload updated inventory item"));
  if (!*after) return Fail(ErrNotFound());
  return AdjustmentResult{std::move(**after), std::move(*movement)};
}

// Primitives.

Status Service::ApplyInbound(db::Tx& tx, const InboundReceipt& r) {
  // A zero or negative receipt succeeds without writing or locking anything, so callers need not
  // filter such lines out.
  if (!r.quantity.IsPositive()) return Ok();
  if (auto st = repo_.EnsureStockRow(tx, r.item_id, r.location_id, r.user_id); !st) {
    return Fail(st.error().Wrap("create location stock for inbound"));
  }
  // The rows themselves are not used; the call is there to take the row lock before the item is
  // locked, which keeps the module's lock order.
  auto rows = repo_.LockStockRows(tx, {{r.item_id, r.location_id}});
  if (!rows) return Fail(rows.error().Wrap("find location stock for inbound"));
  if (auto st = repo_.AddToStockRow(tx, r.item_id, r.location_id, r.quantity, r.user_id); !st) {
    return Fail(st.error().Wrap("update location stock for inbound"));
  }
  auto items = repo_.LockItems(tx, {r.item_id}, false);
  if (!items) return Fail(items.error().Wrap("load item for inbound"));
  if (items->empty()) return Fail(ErrNotFound().Wrap("load item for inbound"));
  const Item& item = items->front();
  // The new total is worked out here and written as a whole value, which holds only because the
  // item row is locked: 10 in stock plus 4 received writes 14, and no other writer can change the
  // 10 in between.
  Decimal total = item.current_stock + r.quantity;
  Decimal average = item.moving_average_cost;
  // Every method except FIFO gets the weighted average, computed from the stock before this
  // receipt. The receipt's unit cost is written as the latest cost in both cases.
  if (Upper(item.cost_method) != kFifo) {
    average = WeightedAverageCost(item.moving_average_cost, item.current_stock, r.quantity,
                                  r.unit_cost);
  }
  if (auto st = repo_.SetItemTotals(tx, r.item_id, total.Qty(), r.unit_cost.UnitCost(),
                                     average.UnitCost());
      !st) {
    return Fail(st.error().Wrap("update item totals for inbound"));
  }
  return Ok();
}

Result<Decimal> Service::ConsumeBatches(db::Tx& tx, const Uuid& item, const Uuid& location,
                                        const Decimal& qty) {
  // Nothing to draw answers a cost of zero and locks no batch.
  if (!qty.IsPositive()) return Decimal();
  auto batches = repo_.LockBatchesForDraw(tx, item, location);
  if (!batches) return Fail(batches.error().Wrap("load batches for consumption"));
  std::vector<BatchStock> stock;
  // `stock` mirrors `batches` entry for entry, because each planned take names its batch by
  // position. Skipping or reordering an entry here would draw from the wrong batch.
  for (const auto& b : *batches) stock.push_back({b.quantity_on_hand, b.unit_cost});
  // With 6 at 2.00 followed by 5 at 4.00, drawing 8 takes 6 and 2, and the unit cost is (12 + 8) /
  // 8 = 2.50.
  BatchDraw draw = PlanBatchDraw(stock, qty);
  // Tested before the first batch is written, so a refused draw changes no quantity. A shortfall
  // within the tolerance is accepted, and then slightly less than `qty` leaves the batches.
  if (draw.remaining > kStockTolerance) return Fail(ErrInsufficientStock());
  for (const auto& take : draw.takes) {
    if (auto st = repo_.AddToBatch(tx, (*batches)[take.index].id, -take.qty); !st) {
      return Fail(st.error().Wrap("decrease batch stock"));
    }
  }
  return draw.unit_cost;
}

Status Service::TransferBatches(db::Tx& tx, const Uuid& item, const Uuid& from, const Uuid& to,
                                const Decimal& qty) {
  if (!qty.IsPositive()) return Ok();
  // Locks the batches of both locations in one call, so the result mixes them and the loop below
  // has to pick out the source's.
  auto locked = repo_.LockBatchesForTransfer(tx, item, from, to);
  if (!locked) return Fail(locked.error().Wrap("load batches for transfer"));
  std::vector<const InventoryBatch*> sources;
  std::vector<BatchStock> stock;
  for (const auto& b : *locked) {
    if (b.location_id == from && b.quantity_on_hand.IsPositive()) {
      // `sources` and `stock` grow together, so a take's index fits both. The pointers refer into
      // `locked`, which must stay unchanged until the last take is done.
      sources.push_back(&b);
      stock.push_back({b.quantity_on_hand, b.unit_cost});
    }
  }
  // Stock held without batches is not an error: there is nothing to move at this level, and the
  // location rows are left to the caller.
  if (sources.empty()) return Ok();
  BatchDraw draw = PlanBatchDraw(stock, qty);
  for (const auto& take : draw.takes) {
    const InventoryBatch& src = *sources[take.index];
    if (auto st = repo_.AddToBatch(tx, src.id, -take.qty); !st) {
      return Fail(st.error().Wrap("deduct source batch"));
    }
    // Looked up anew for each take, so a batch created by an earlier take in this loop can be
    // found and added to.
    auto dest = repo_.LockMatchingBatch(tx, to, src);
    if (!dest) return Fail(dest.error().Wrap("load destination batch"));
    if (*dest) {
      if (auto st = repo_.AddToBatch(tx, **dest, take.qty); !st) {
        return Fail(st.error().Wrap("increment destination batch"));
      }
      continue;
    }
    // The copy keeps the source's number, cost and expiry, so the goods stay traceable and a later
    // transfer can merge into it. Only the location and the quantity differ: moving 4 out of a
    // batch of 10 leaves 6 there and creates one of 4.
    InventoryBatch copy = src;
    copy.location_id = to;
    copy.quantity_on_hand = take.qty.Qty();
    if (auto id = repo_.InsertBatch(tx, copy); !id) {
      return Fail(id.error().Wrap("create destination batch"));
    }
  }
  return Ok();
}

Result<std::vector<Item>> Service::LockForStockChange(db::Tx& tx, std::vector<StockKey> keys,
                                                      bool create_missing, uint64_t user) {
  // Sorting gives every caller the same order however its lines were listed, and it brings
  // duplicates side by side, which std::unique needs to remove them.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (create_missing) {
    // Missing rows are created in sorted order too, since an insert can wait for another
    // transaction that is inserting the same row. Two callers creating the same rows then meet
    // them in the same order.
    for (const auto& [item, location] : keys) {
      if (auto st = repo_.EnsureStockRow(tx, item, location, user); !st) {
        return Fail(st.error().Wrap("create location stock"));
      }
    }
  }
  // Only a failed query is an error. A pair without a row is not reported, so without
  // `create_missing` the caller has to deal with absent rows itself.
  if (auto rows = repo_.LockStockRows(tx, keys); !rows) {
    return Fail(rows.error().Wrap("lock location stock"));
  }
  std::vector<Uuid> items;
  for (const auto& k : keys) items.push_back(k.first);
  // The keys are sorted by item first, so equal items are already neighbours and the ids need no
  // second sort: (A,1), (A,2), (B,1) gives A, B.
  items.erase(std::unique(items.begin(), items.end()), items.end());
  auto locked = repo_.LockItems(tx, items, false);
  if (!locked) return Fail(locked.error().Wrap("lock inventory item"));
  return locked;
}

Result<std::string> Service::NextBatchNumber(db::Tx& tx) {
  return db::NextDocumentNumber(tx, kBatchSeries);
}

// Locations.

Result<Location> Service::loadLocation(const Uuid& id) {
  auto l = repo_.FindLocation(*db_, id);
  if (!l) return Fail(l.error().Wrap("load location"));
  if (!*l) return Fail(ErrNotFound());
  return std::move(**l);
}

Status Service::checkAccess(db::Executor& ex, const LocationAccess& access,
                            const Uuid& location) {
  // A caller with full access passes without a look-up, so for them an unknown location is not
  // refused here.
  if (access.all) return Ok();
  auto l = repo_.FindLocation(ex, location);
  if (!l) return Fail(l.error().Wrap("load location"));
  // An unknown location and one outside the caller's list get the same answer, so the reply does
  // not reveal which ids exist.
  if (!*l || !access.Allows((*l)->code)) return Fail(ErrorKind::kForbidden, "forbidden");
  return Ok();
}

Result<Location> Service::CreateLocation(const CreateLocationRequest& req) {
  Location l;
  l.code = Upper(Trim(req.Code));
  l.type = Upper(Trim(req.Type));
  l.name = Trim(req.Name);
  l.description = Trim(req.Description);
  if (l.code.empty() || l.name.empty() || l.type.empty()) {
    return Fail(ErrInvalid("code, name and type are required"));
  }
  auto created = repo_.InsertLocation(*db_, l);
  if (!created) return Fail(uniqueIsConflict(created.error(), "create location"));
  // Runs once the insert has succeeded. A failing hook is only logged, so the location stays and
  // is still returned without its permission. The test is needed because calling an empty
  // std::function throws.
  if (hooks_.perm_creator) {
    if (auto st = hooks_.perm_creator(created->code); !st) {
      log::Line("⚠️ could not create the department permission of location " + created->code +
                ": " + st.error().message);
    }
  }
  return created;
}

Result<Location> Service::UpdateLocation(const Uuid& id, const UpdateLocationRequest& req) {
  LocationPatch p;
  if (req.Name) {
    p.name = Trim(*req.Name);
    if (p.name->empty()) return Fail(ErrInvalid("name cannot be empty"));
  }
  if (req.Type) p.type = Upper(Trim(*req.Type));
  if (req.Description) p.description = Trim(*req.Description);
  // Loaded only to answer "not found" before the update. The code is not among the fields patched
  // above, so the permission made from it at creation keeps matching.
  if (auto l = loadLocation(id); !l) return Fail(l.error());
  auto n = repo_.UpdateLocation(*db_, id, p);
  if (!n) return Fail(n.error().Wrap("update location"));
  return loadLocation(id);
}

Status Service::DeleteLocation(const Uuid& id) {
  auto n = repo_.DeactivateLocation(*db_, id);
  if (!n) return Fail(n.error().Wrap("deactivate location"));
  if (*n == 0) return Fail(ErrNotFound());
  return Ok();
}

Result<Location> Service::GetLocationByCode(std::string_view code) {
  auto l = repo_.FindLocationByCode(*db_, Trim(code));
  if (!l) return Fail(l.error().Wrap("get location by code"));
  if (!*l) return Fail(ErrNotFound());
  return std::move(**l);
}

Result<std::vector<Location>> Service::ListLocations(const LocationAccess& access,
                                                     bool include_inactive) {
  auto list = repo_.ListLocations(*db_, include_inactive);
  if (!list) return Fail(list.error().Wrap("list locations"));
  // Full access returns the list untouched; otherwise locations outside the caller's codes are
  // dropped silently, and a caller with no codes gets an empty list.
  if (access.all) return list;
  std::vector<Location> visible;
  for (auto& l : *list) {
    if (access.Allows(l.code)) visible.push_back(std::move(l));
  }
  return visible;
}

Result<std::vector<LocationStockResponse>> Service::ListLocationItems(const LocationAccess& access,
                                                                      const Uuid& location,
                                                                      std::string_view search) {
  return db_->ReadTx([&](db::Tx& tx) -> Result<std::vector<LocationStockResponse>> {
    // The check uses the same transaction as the listing, and comes first so that nothing is read
    // for a caller who may not see the location.
    if (auto st = checkAccess(tx, access, location); !st) return Fail(st.error());
    auto list = repo_.ListLocationItems(tx, location, search);
    if (!list) return Fail(list.error().Wrap("list location items"));
    return list;
  });
}

Result<std::vector<StockMovement>> Service::ListLocationMovements(const LocationAccess& access,
                                                                  const Uuid& location,
                                                                  int64_t limit) {
  return db_->ReadTx([&](db::Tx& tx) -> Result<std::vector<StockMovement>> {
    if (auto st = checkAccess(tx, access, location); !st) return Fail(st.error());
    auto list = repo_.ListLocationMovements(tx, location, limit);
    if (!list) return Fail(list.error().Wrap("list location movements"));
    return list;
  });
}

Result<ItemLocationStock> Service::UpsertLocationStock(uint64_t user,
                                                       const UpsertLocationStockRequest& req) {
  if (user == 0) return Fail(ErrInvalid("updated_by is required"));
  LocationStockValues v;
  // Pairs each optional request field with its target so that all three share one rule. An absent
  // field stays unset, while an explicit 0 is accepted and passed on as a value.
  for (auto [in, out] : {std::pair{&req.CurrentStock, &v.current_stock},
                         std::pair{&req.ParLevel, &v.par_level},
                         std::pair{&req.ReorderLevel, &v.reorder_level}}) {
    if (!*in) continue;
    if ((*in)->IsNegative()) return Fail(ErrInvalid("stock and level values cannot be negative"));
    *out = (*in)->Qty();
  }
  return db_->InTx([&](db::Tx& tx) -> Result<ItemLocationStock> {
    // Item and location are both checked before the write, so an unknown or inactive one answers
    // "not found" and no row is created for it.
    auto item_ok = repo_.ItemIsActive(tx, req.ItemID);
    if (!item_ok) return Fail(item_ok.error().Wrap("find item for location stock"));
    if (!*item_ok) return Fail(ErrNotFound());
    auto location_ok = repo_.LocationIsActive(tx, req.LocationID);
    if (!location_ok) return Fail(location_ok.error().Wrap("find location for stock"));
    if (!*location_ok) return Fail(ErrNotFound());
    // The row (written, so locked) comes before the item; the item is locked before its total
    // is summed, so the sum sees every location row committed before it.
    if (auto st = repo_.UpsertStockRow(tx, req.ItemID, req.LocationID, v, user); !st) {
      return Fail(st.error().Wrap("upsert location stock"));
    }
    // Read back because the request may have set only some of the values, and the answer must show
    // the whole row.
    auto row = repo_.FindStockRow(tx, req.ItemID, req.LocationID);
    if (!row) return Fail(row.error().Wrap("reload location stock"));
    if (!*row) return Fail(ErrNotFound());
    auto items = repo_.LockItems(tx, {req.ItemID}, false);
    if (!items) return Fail(items.error().Wrap("sum location stock"));
    // The item total is replaced by the sum of its location rows: 3 in one and 4 in another make
    // 7, whatever the total was before.
    if (auto st = repo_.SyncItemStockFromLocations(tx, req.ItemID); !st) {
      // Every row fits, their sum over the locations may not.
      if (st.error().sqlstate == db::kNumericOverflow) return Fail(ErrStockTooLarge());
      return Fail(st.error().Wrap("sync item stock from locations"));
    }
    return std::move(**row);
  });
}

Result<std::vector<ReplenishmentSuggestion>> Service::ListSuggestions(std::optional<Uuid> location,
                                                                      int64_t limit) {
  auto list = repo_.ListSuggestions(*db_, location, limit);
  if (!list) return Fail(list.error().Wrap("list replenishment suggestions"));
  return list;
}

}  // namespace dorvex::inventory
