#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "modules/inventory/model.hpp"
#include "modules/inventory/repository.hpp"
#include "modules/inventory/rules.hpp"

namespace dorvex::inventory {

// Makes the department permission of a location, given its upper-case code.
using PermCreatorFn = std::function<Status(std::string_view code)>;
// Tells every holder of a permission about something waiting for them (subject, body).
using NotifyStaffFn = std::function<void(std::string_view permission, std::string_view subject,
                                         std::string_view body)>;
// Asks for today's automatic cashbook entries to be recomputed.
using CashbookRefreshFn = std::function<void()>;

// Which locations a caller may see: all, or those whose codes are listed (upper case).
struct LocationAccess {
  bool all = false;
  std::vector<std::string> codes;
  bool Allows(std::string_view code) const;
};

// One receipt into a location (the purchasing side writes the batch and the movement).
struct InboundReceipt {
  Uuid item_id;
  Uuid location_id;
  uint64_t user_id = 0;
  Decimal quantity;
  Decimal unit_cost;
};

struct AdjustmentResult {
  Item item;
  StockMovement movement;
};

// Items, categories, locations and the stock ledger.
//
// Lock order of every stock writer (adjustments here, and receiving, requisitions, recipes,
// adjustment tickets and the point of sale, which call the primitives below inside their own
// transactions). Two transactions that follow it can never deadlock:
//   1. the document row the change belongs to (order, requisition, ticket), if any;
//   2. the item_location_stocks rows the request touches, all in one LockStockRows call
//      (ORDER BY item_id, location_id FOR UPDATE); a missing row is first created with
//      EnsureStockRow (INSERT … ON CONFLICT DO NOTHING), only on paths allowed to create one;
//   3. the items rows, by id (LockItems);
//   4. batches, in drawing order (expiry, receipt time, id).
// A caller that touches several items or locations (a receipt of many lines, a requisition, a
// recipe) first calls LockForStockChange with every (item, location) pair it will touch, which
// takes levels 2 and 3 at once; the primitives then lock rows the transaction already holds,
// which never waits.
// Side effects that only inform (staff notices, the cashbook refresh) run after commit.
class Service {
 public:
  struct Hooks {
    PermCreatorFn perm_creator;
    NotifyStaffFn notify_staff;
    CashbookRefreshFn cashbook_refresh;
    std::string hotel_name;
  };

  explicit Service(std::shared_ptr<db::Database> db, Hooks hooks = {})
      : db_(std::move(db)), hooks_(std::move(hooks)) {}

  Repository& Repo() { return repo_; }
  const Hooks& hooks() const { return hooks_; }

  // Categories.
  Result<ItemCategory> CreateCategory(const CreateItemCategoryRequest& req);
  Result<ItemCategory> UpdateCategory(const Uuid& id, const UpdateItemCategoryRequest& req);
  Status DeleteCategory(const Uuid& id);
  Result<std::vector<ItemCategory>> ListCategories();

  // Items.
  Result<Item> CreateItem(const CreateItemRequest& req);
  Result<Item> GetItem(const Uuid& id);
  Result<Item> UpdateItem(const Uuid& id, const UpdateItemRequest& req);  // with its category
  Status DeleteItem(const Uuid& id);
  Result<std::vector<Item>> ListItems(const ItemListQuery& q);
  Result<std::vector<StockMovement>> ListMovements(const Uuid& item, const MovementListQuery& q);
  Result<std::vector<InventoryBatch>> ListBatches(const Uuid& item, int64_t limit);

  // Direct adjustment with its movement, in one transaction. `user` is the signed-in user.
  Result<AdjustmentResult> AdjustStock(uint64_t user, const StockAdjustmentRequest& req);

  // Locations.
  Result<Location> CreateLocation(const CreateLocationRequest& req);
  Result<Location> UpdateLocation(const Uuid& id, const UpdateLocationRequest& req);
  Status DeleteLocation(const Uuid& id);
  Result<Location> GetLocationByCode(std::string_view code);
  Result<std::vector<Location>> ListLocations(const LocationAccess& access, bool include_inactive);
  // Forbidden unless `access` allows the location.
  Result<std::vector<LocationStockResponse>> ListLocationItems(const LocationAccess& access,
                                                               const Uuid& location,
                                                               std::string_view search);
  Result<std::vector<StockMovement>> ListLocationMovements(const LocationAccess& access,
                                                           const Uuid& location,
                                                           int64_t limit);
  Result<ItemLocationStock> UpsertLocationStock(uint64_t user,
                                                const UpsertLocationStockRequest& req);
  Result<std::vector<ReplenishmentSuggestion>> ListSuggestions(std::optional<Uuid> location,
                                                               int64_t limit);

  // Stock primitives. Each runs inside the caller's transaction and follows the lock order
  // above; a failure leaves the transaction for the caller to roll back.
  //
  // Adds a receipt to the location's row (creating it) and the item's total, and moves the
  // moving-average cost (FIFO items keep theirs) and the last purchase cost.
  Status ApplyInbound(db::Tx& tx, const InboundReceipt& r);
  // Draws `qty` from the location's batches, earliest expiry first, undated ones last; answers
  // the weighted unit cost of what was drawn. Insufficient stock when the batches fall short.
  // Stock rows and item totals are the caller's.
  Result<Decimal> ConsumeBatches(db::Tx& tx, const Uuid& item, const Uuid& location,
                                 const Decimal& qty);
  // Moves `qty` of batches from one location to another in drawing order, merging into the
  // destination's batch of the same number, unit cost and expiry (else a new batch). A
  // remainder the batches do not cover is left.
  Status TransferBatches(db::Tx& tx, const Uuid& item, const Uuid& from, const Uuid& to,
                         const Decimal& qty);
  // The direct adjustment on its own, for callers with a transaction. The request must have
  // passed CheckAdjustment.
  Result<AdjustmentResult> ApplyAdjustment(db::Tx& tx, uint64_t user,
                                           const StockAdjustmentRequest& req);
  // Levels 2 and 3 of the lock order for a change touching several stock rows: creates the
  // missing rows of `keys` when `create_missing` (stock 0, updated_by `user`), locks the rows in
  // (item, location) order, then the items in id order. Answers the items, by id.
  Result<std::vector<Item>> LockForStockChange(db::Tx& tx, std::vector<StockKey> keys,
                                               bool create_missing, uint64_t user);
  // Validates and normalises an adjustment (type upper-cased, quantity and remarks tidied).
  static Result<StockAdjustmentRequest> CheckAdjustment(uint64_t user, StockAdjustmentRequest req);
  // The next "BCH-%05d" batch number; the batch must be inserted in the same transaction.
  static Result<std::string> NextBatchNumber(db::Tx& tx);

  static constexpr std::size_t kMaxRemarksBytes = 1000;

 private:
  Result<Location> loadLocation(const Uuid& id);
  Status checkAccess(db::Executor& ex, const LocationAccess& access, const Uuid& location);

  std::shared_ptr<db::Database> db_;
  Repository repo_;
  Hooks hooks_;
};

}  // namespace dorvex::inventory
