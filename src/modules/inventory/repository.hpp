#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/kit/values.hpp"
#include "modules/inventory/model.hpp"
#include "modules/inventory/rules.hpp"

namespace dorvex::inventory {

struct ItemFilter {
  bool low_stock = false;
  bool include_inactive = false;
  std::optional<Uuid> category_id;
  std::string search;  // trimmed; empty: no filter
  kit::Paging paging;
};

// The columns an item update changes; absent ones keep their value.
struct ItemPatch {
  std::optional<std::string> name, sku, unit_type, cost_method;
  std::optional<Decimal> reorder_level;
  std::optional<Uuid> category_id;
};

struct CategoryPatch {
  std::optional<std::string> name, description;
  std::optional<int64_t> sort_order;
};

struct LocationPatch {
  std::optional<std::string> name, type, description;
};

// The values of a location-stock write; absent ones are 0 on a new row and kept on an old one.
struct LocationStockValues {
  std::optional<Decimal> current_stock, par_level, reorder_level;
};

using StockKey = std::pair<Uuid, Uuid>;  // item, location

// SQL of the inventory tables; it holds no state. Every method runs where its caller says (a
// transaction or the pool). Failures are the database's errors classified by SQLSTATE; look-ups that may find
// nothing answer an empty optional; updates answer the number of rows they touched.
class Repository {
 public:
  // Categories.
  Result<ItemCategory> InsertCategory(db::Executor& ex, const ItemCategory& c);
  Result<std::optional<ItemCategory>> FindCategory(db::Executor& ex, const Uuid& id);
  Result<int64_t> UpdateCategory(db::Executor& ex, const Uuid& id, const CategoryPatch& p);
  Result<int64_t> DeactivateCategory(db::Executor& ex, const Uuid& id);
  Result<std::vector<ItemCategory>> ListActiveCategories(db::Executor& ex);

  // Items.
  Result<Uuid> InsertItem(db::Executor& ex, const Item& i);
  Result<std::optional<Item>> FindItem(db::Executor& ex, const Uuid& id, bool with_category);
  Result<bool> ItemIsActive(db::Executor& ex, const Uuid& id);
  Result<std::vector<Item>> ListItems(db::Executor& ex, const ItemFilter& f);  // with category
  Result<int64_t> UpdateItem(db::Executor& ex, const Uuid& id, const ItemPatch& p);
  Result<int64_t> DeactivateItem(db::Executor& ex, const Uuid& id);

  // Locations.
  Result<Location> InsertLocation(db::Executor& ex, const Location& l);
  Result<std::optional<Location>> FindLocation(db::Executor& ex, const Uuid& id);
  Result<std::optional<Location>> FindLocationByCode(db::Executor& ex, std::string_view code);
  Result<std::vector<Location>> ListLocations(db::Executor& ex, bool include_inactive);
  Result<int64_t> UpdateLocation(db::Executor& ex, const Uuid& id, const LocationPatch& p);
  Result<int64_t> DeactivateLocation(db::Executor& ex, const Uuid& id);
  Result<bool> LocationIsActive(db::Executor& ex, const Uuid& id);

  // Stock rows.
  // Creates the row with stock 0 unless it exists; never waits on or changes an existing row.
  Status EnsureStockRow(db::Executor& ex, const Uuid& item, const Uuid& location, uint64_t user);
  // Locks the rows that exist among `keys`, in (item_id, location_id) order.
  Result<std::vector<ItemLocationStock>> LockStockRows(db::Executor& ex,
                                                       const std::vector<StockKey>& keys);
  Status AddToStockRow(db::Executor& ex, const Uuid& item, const Uuid& location,
                       const Decimal& delta, uint64_t user);
  // Insert, or on (item, location) update only the present values.
  Status UpsertStockRow(db::Executor& ex, const Uuid& item, const Uuid& location,
                        const LocationStockValues& v, uint64_t user);
  Result<std::optional<ItemLocationStock>> FindStockRow(db::Executor& ex, const Uuid& item,
                                                        const Uuid& location);
  // Item total := sum of its location rows, 3 decimals.
  Status SyncItemStockFromLocations(db::Executor& ex, const Uuid& item);

  // Item rows of the ledger, locked in id order.
  Result<std::vector<Item>> LockItems(db::Executor& ex, std::vector<Uuid> ids, bool active_only);
  Status AddToItemStock(db::Executor& ex, const Uuid& id, const Decimal& delta);
  Status SetItemCosts(db::Executor& ex, const Uuid& id, const Decimal& last_cost,
                      const Decimal& average);
  Status SetItemTotals(db::Executor& ex, const Uuid& id, const Decimal& stock,
                       const Decimal& last_cost, const Decimal& average);

  // Batches, locked in drawing order: dated ones by expiry, then undated ones, each by receipt
  // time, id breaking ties.
  Result<std::vector<InventoryBatch>> LockBatchesForDraw(db::Executor& ex, const Uuid& item,
                                                         const Uuid& location);
  // The source's batches with stock and the destination's batches of the same numbers, in one
  // statement so two transfers lock shared batches in the same order.
  Result<std::vector<InventoryBatch>> LockBatchesForTransfer(db::Executor& ex, const Uuid& item,
                                                             const Uuid& from, const Uuid& to);
  Result<std::optional<InventoryBatch>> LockBatchByNumber(db::Executor& ex, const Uuid& item,
                                                          const Uuid& location,
                                                          std::string_view batch_no);
  // The location's batch a transfer merges into: same number, unit cost and expiry (a later
  // delivery may reuse a number at another cost). Locked; none when no batch matches.
  Result<std::optional<Uuid>> LockMatchingBatch(db::Executor& ex, const Uuid& location,
                                                const InventoryBatch& like);
  Status AddToBatch(db::Executor& ex, const Uuid& id, const Decimal& delta);
  Result<Uuid> InsertBatch(db::Executor& ex, const InventoryBatch& b);
  Result<std::vector<InventoryBatch>> ListBatchesByItem(db::Executor& ex, const Uuid& item,
                                                        int64_t limit);

  // Movements.
  Result<StockMovement> InsertMovement(db::Executor& ex, const StockMovement& m);
  Result<std::vector<StockMovement>> ListMovements(db::Executor& ex, const Uuid& item,
                                                   const std::optional<Uuid>& location,
                                                   const kit::Paging& paging);
  Result<std::vector<StockMovement>> ListLocationMovements(db::Executor& ex, const Uuid& location,
                                                           int64_t limit);

  // Department stock.
  Result<std::vector<LocationStockResponse>> ListLocationItems(db::Executor& ex,
                                                               const Uuid& location,
                                                               std::string_view search);
  Result<std::vector<ReplenishmentSuggestion>> ListSuggestions(
      db::Executor& ex, const std::optional<Uuid>& location, int64_t limit);
};

}  // namespace dorvex::inventory
