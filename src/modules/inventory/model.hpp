/*
 * Holds the plain data of the inventory module: records filled from database rows, records for API
 * answers, and request records for what clients send. Requests are described by the json::Record
 * bindings declared near the end. The repository fills the row structs and joins some of them into
 * answers such as LocationStockResponse, and the ToJson overloads turn them into JSON. The schema
 * functions describe that same output, so a field added to a struct has to be followed through its
 * ToJson, its schema and the repository's column list and reader.
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/kit/errors.hpp"
#include "core/json/binding.hpp"
#include "core/openapi/doc.hpp"
#include "core/values/date.hpp"
#include "core/values/decimal.hpp"
#include "core/values/uuid.hpp"

namespace dorvex::inventory {

struct ItemCategory {
  Uuid id;
  std::string name;
  std::string description;
  int64_t sort_order = 0;
  bool is_active = true;
  Instant created_at{};
  Instant updated_at{};
};

// Quantities have 3 decimals, unit costs 4. `current_stock` is the total over all locations.
struct Item {
  Uuid id;
  std::string name;
  std::optional<std::string> sku;  // upper case
  std::string unit_type;
  Decimal current_stock;
  Decimal reorder_level;
  Decimal moving_average_cost;
  Decimal last_purchase_cost;
  std::optional<Uuid> last_supplier_id;
  std::optional<Uuid> category_id;
  std::string cost_method = "MOVING_AVERAGE";
  bool is_active = true;
  Instant created_at{};
  Instant updated_at{};
  std::optional<ItemCategory> category;  // serialised only when loaded
};

struct Location {
  Uuid id;
  std::string code;  // upper case, never changed after creation
  std::string name;
  std::string type;
  std::string description;
  bool is_active = true;
  Instant created_at{};
  Instant updated_at{};
};

// One row per pair of item and location; the repository's upserts rely on that pair being unique.
// Item::current_stock can be recomputed as the sum of current_stock over these rows.
struct ItemLocationStock {
  Uuid id;
  Uuid item_id;
  Uuid location_id;
  Decimal current_stock;
  Decimal par_level;
  Decimal reorder_level;
  uint64_t updated_by = 0;
  Instant updated_at{};
  Instant created_at{};
};

// Stock of one item at one location under a batch number. The number is not tied to one place: the
// transfer query matches a source batch to a destination batch by item and batch_no.
struct InventoryBatch {
  Uuid id;
  Uuid item_id;
  Uuid location_id;
  std::optional<Uuid> supplier_id;
  std::optional<Uuid> purchase_order_id;
  std::string batch_no;
  Decimal quantity_on_hand;
  Decimal unit_cost;
  // When unset, InsertBatch stores the current time.
  std::optional<Instant> received_at;
  // When unset, the batch sorts after the dated ones in the drawing order.
  std::optional<Instant> expiry_date;
  std::optional<Instant> manufacture_date;
  std::string notes;
  Instant created_at{};
  Instant updated_at{};
};

struct StockMovement {
  Uuid id;
  Uuid item_id;
  // Empty for a movement tied to no location; such rows do not appear in lists filtered by
  // location.
  std::optional<Uuid> location_id;
  Decimal quantity_change;  // positive in, negative out
  Decimal unit_cost;
  std::string movement_type;
  std::optional<Uuid> reference_id;
  std::string remarks;
  uint64_t logged_by = 0;
  Instant created_at{};
};

struct LocationStockResponse {
  Uuid item_id;
  Uuid location_id;
  Decimal current_stock;
  Decimal par_level;
  Decimal reorder_level;
  Instant updated_at{};
  Item item;  // with its category
};

struct ReplenishmentSuggestion {
  Uuid item_id;
  std::string item_name;
  Uuid location_id;
  std::string location_code;
  Decimal current_stock;
  Decimal par_level;
  Decimal reorder_level;
  // Not a stored column: the repository calculates it with SuggestedQuantity from the three
  // amounts above.
  Decimal suggested_qty;
};

nlohmann::json ToJson(const ItemCategory& c);
nlohmann::json ToJson(const Item& i);  // `category` only when loaded
nlohmann::json ToJson(const Location& l);
nlohmann::json ToJson(const ItemLocationStock& s);
nlohmann::json ToJson(const InventoryBatch& b);
nlohmann::json ToJson(const StockMovement& m);
nlohmann::json ToJson(const LocationStockResponse& r);
nlohmann::json ToJson(const ReplenishmentSuggestion& s);
// The schemas of what the ToJson functions write, for the API document.
openapi::Schema CategorySchema();
openapi::Schema ItemSchema();
openapi::Schema LocationSchema();
openapi::Schema ItemLocationStockSchema();
openapi::Schema BatchSchema();
openapi::Schema MovementSchema();
openapi::Schema LocationStockSchema();
openapi::Schema SuggestionSchema();

// Errors of the inventory module. Messages read "<sentinel>: detail".
using namespace kit::errors;  // ErrConflict, ErrInvalid, ErrNotFound and their texts
inline constexpr std::string_view kInsufficientStock = "insufficient stock";
// Builds a fresh Error on each call, with the kind for code to test and the constant text for
// people to read.
inline Error ErrInsufficientStock() {
  return Error(ErrorKind::kInsufficientStock, std::string(kInsufficientStock));
}

inline constexpr std::string_view kLocationPermissionPrefix = "inventory:location:";

// Request records with their binding rules. Members an update may leave out are optional.
struct CreateItemRequest {
  std::string Name;
  std::string Sku;
  std::string UnitType;
  Decimal ReorderLevel;
  std::string CostMethod;
  std::string CategoryID;
};

// std::optional keeps a member left out apart from one sent with an empty or zero value, such as a
// ReorderLevel of 0.
struct UpdateItemRequest {
  std::optional<std::string> Name;
  std::optional<std::string> Sku;
  std::optional<std::string> UnitType;
  std::optional<Decimal> ReorderLevel;
  std::optional<std::string> CostMethod;
  std::optional<std::string> CategoryID;
};

// Carries no active flag, because InsertCategory stores new categories as active.
struct CreateItemCategoryRequest {
  std::string Name;
  std::string Description;
  int64_t SortOrder = 0;
};

struct UpdateItemCategoryRequest {
  std::optional<std::string> Name;
  std::optional<std::string> Description;
  std::optional<int64_t> SortOrder;
};

struct StockAdjustmentRequest {
  Uuid ItemID;
  std::optional<Uuid> LocationID;
  Decimal QuantityChange;
  std::string MovementType;
  Decimal UnitCost;
  std::optional<Uuid> ReferenceID;
  std::string Remarks;
};

struct CreateLocationRequest {
  std::string Code;
  std::string Name;
  std::string Type;
  std::string Description;
};

// Has no Code, in line with UpdateLocation, which writes no code column.
struct UpdateLocationRequest {
  std::optional<std::string> Name;
  std::optional<std::string> Type;
  std::optional<std::string> Description;
};

struct UpsertLocationStockRequest {
  Uuid ItemID;
  Uuid LocationID;
  // In the repository's upsert, an amount left out becomes 0 in a new row but leaves an existing
  // row's amount alone. The two levels below follow the same rule.
  std::optional<Decimal> CurrentStock;
  std::optional<Decimal> ParLevel;
  std::optional<Decimal> ReorderLevel;
};

const json::Record<CreateItemRequest>& CreateItemRequestRecord();
const json::Record<UpdateItemRequest>& UpdateItemRequestRecord();
const json::Record<CreateItemCategoryRequest>& CreateItemCategoryRequestRecord();
const json::Record<UpdateItemCategoryRequest>& UpdateItemCategoryRequestRecord();
const json::Record<StockAdjustmentRequest>& StockAdjustmentRequestRecord();
const json::Record<CreateLocationRequest>& CreateLocationRequestRecord();
const json::Record<UpdateLocationRequest>& UpdateLocationRequestRecord();
const json::Record<UpsertLocationStockRequest>& UpsertLocationStockRequestRecord();


}  // namespace dorvex::inventory
