/*
 * Holds the data the module passes between its layers: records for the menu and orders, request
 * structs that the handler binds and hands to the service, and the errors the service side can
 * return. ToJson and the schema functions cover the way out, the Record functions the way in. An
 * optional member means "not set" in a record and "not sent" in an update request.
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/binding.hpp"
#include "core/openapi/doc.hpp"
#include "core/values/date.hpp"
#include "core/values/decimal.hpp"
#include "core/values/uuid.hpp"

namespace dorvex::pos {

// Menu items refer to a category by its name and not by this id, which is why renaming one leaves
// its items with the old name.
struct MenuItemCategory {
  Uuid id;
  std::string name;
  Instant created_at{};
};

struct MenuItem {
  Uuid id;
  std::string name;
  std::string code;      // upper case
  std::string category;  // the name of a menu category
  Decimal price;
  std::optional<Uuid> recipe_id;
  std::optional<Uuid> inventory_location_id;
  std::string description;
  bool is_active = true;
  int64_t sort_order = 0;
  // Filled by the menu list for items with a recipe and a location; never stored.
  std::optional<bool> is_available;
  Instant created_at{};
  Instant updated_at{};
};

// Carries its own name and unit price beside menu_item_id, so a line can be shown without looking
// up the menu item.
struct POSOrderItem {
  Uuid id;
  Uuid order_id;
  Uuid menu_item_id;
  std::string name;
  Decimal quantity;
  Decimal unit_price;
  Decimal amount;
  bool is_package = false;
  std::string notes;
  Instant created_at{};
};

// Like the order line, it keeps the name, types and rate next to the id of the configuration they
// belong to.
struct POSAppliedCharge {
  Uuid id;
  Uuid order_id;
  Uuid charge_config_id;
  std::string name;
  std::string charge_type;
  std::string amount_type;
  Decimal rate;
  Decimal amount;
  Instant created_at{};
};

// An order starts as OPEN; completing and cancelling both apply to open orders only. The optional
// ids stay empty when there is no reservation, bill or location to point to.
struct POSOrder {
  Uuid id;
  std::string order_number;
  std::string order_type;  // GUEST, WALK_IN
  std::string status = "OPEN";
  std::optional<Uuid> reservation_id;
  std::string guest_name;
  std::optional<Uuid> bill_id;
  Decimal sub_total, discount_total, charge_total, tax_amount, grand_total;
  bool pay_later = false;
  std::optional<Uuid> location_id;
  std::string payment_method;  // "" when none was given, never NULL
  Decimal tender_amount, change_amount;
  bool is_complimentary = false;
  std::string comp_reason;
  std::string booking_type;
  std::string notes;
  uint64_t created_by = 0;
  Instant created_at{};
  Instant updated_at{};
  std::vector<POSOrderItem> items;
  // Loaded on the single read and after creation; the list leaves it out (null).
  std::optional<std::vector<POSAppliedCharge>> applied_charges;
};

nlohmann::json ToJson(const MenuItemCategory& c);
nlohmann::json ToJson(const MenuItem& i);
nlohmann::json ToJson(const POSOrderItem& i);
nlohmann::json ToJson(const POSAppliedCharge& c);
nlohmann::json ToJson(const POSOrder& o);

openapi::Schema CategorySchema();
openapi::Schema MenuItemSchema();
openapi::Schema OrderSchema();

// Errors of this module. Validation failures read "invalid input: detail".
inline constexpr std::string_view kInvalidInput = "invalid input";
inline constexpr std::string_view kNotFound = "not found";
inline constexpr std::string_view kConflict = "resource conflict";

// Puts the fixed prefix before the detail: "invalid uuid" gives "invalid input: invalid uuid", the
// same text the handler uses for a malformed path id.
inline Error ErrInvalid(std::string_view detail) {
  return Error(ErrorKind::kInvalidInput, std::string(kInvalidInput) + ": " + std::string(detail));
}
inline Error ErrNotFound() { return Error(ErrorKind::kNotFound, std::string(kNotFound)); }
inline Error ErrConflict() { return Error(ErrorKind::kConflict, std::string(kConflict)); }
// Passes a kind and a message but no sqlstate, which is how the handler's category delete knows
// such a conflict from one raised by the database.
inline Error ErrConflict(std::string_view detail) {
  return Error(ErrorKind::kConflict, std::string(kConflict) + ": " + std::string(detail));
}

// Feeds both the order schema and the filter descriptions of the list route.
inline constexpr std::string_view kOrderTypes[] = {"GUEST", "WALK_IN"};
inline constexpr std::string_view kOrderStatuses[] = {"OPEN", "COMPLETED", "CANCELLED"};
// Booking types whose board includes meals: complimentary orders are allowed for them.
inline constexpr std::string_view kMealPlans[] = {"BB", "HB", "FB"};

// Serves creating and renaming alike, each through its own record.
struct CreateMenuCategoryRequest {
  std::string Name;
};

struct CreateMenuItemRequest {
  std::string Name;
  std::string Code;
  std::string Category;
  Decimal Price;
  std::optional<Uuid> RecipeID;
  std::optional<Uuid> InventoryLocationID;
  std::string Description;
};

// Every member is optional so that false, 0 or an empty text can be told from a member that was
// not sent.
struct UpdateMenuItemRequest {
  std::optional<std::string> Name;
  std::optional<std::string> Code;
  std::optional<std::string> Category;
  std::optional<Decimal> Price;
  std::optional<Uuid> RecipeID;
  std::optional<bool> ClearRecipeID;
  std::optional<Uuid> InventoryLocationID;
  std::optional<std::string> Description;
  std::optional<bool> IsActive;
  std::optional<int64_t> SortOrder;
};

// The position in the list is the position on the menu: the first id comes first.
struct ReorderMenuItemsRequest {
  std::vector<Uuid> Order;
};

struct AppliedChargeInput {
  Uuid ChargeConfigID;
  std::string Name;
  std::string ChargeType;
  std::string AmountType;
  Decimal Rate;
  Decimal Amount;
};

struct CreatePOSOrderItemRequest {
  Uuid MenuItemID;
  Decimal Quantity;
  bool IsPackage = false;
  std::string Notes;
};

// Amounts such as the discount, charges and tax come from the client, while the subtotal and grand
// total are absent here and exist only on POSOrder.
struct CreatePOSOrderRequest {
  std::string OrderType;
  std::optional<Uuid> ReservationID;
  std::string GuestName;
  std::optional<Uuid> LocationID;
  bool PayLater = false;
  std::string PaymentMethod;
  Decimal DiscountTotal, ChargeTotal, TaxAmount, TenderAmount, ChangeAmount;
  bool IsComplimentary = false;
  std::string CompReason;
  bool CompOverride = false;
  std::string Notes;
  std::vector<AppliedChargeInput> AppliedCharges;
  std::vector<CreatePOSOrderItemRequest> Items;
};

const json::Record<CreateMenuCategoryRequest>& CreateMenuCategoryRequestRecord();
const json::Record<CreateMenuCategoryRequest>& UpdateMenuCategoryRequestRecord();
const json::Record<CreateMenuItemRequest>& CreateMenuItemRequestRecord();
const json::Record<UpdateMenuItemRequest>& UpdateMenuItemRequestRecord();
const json::Record<ReorderMenuItemsRequest>& ReorderMenuItemsRequestRecord();
const json::Record<CreatePOSOrderRequest>& CreatePOSOrderRequestRecord();

// Raw query text, not yet checked or parsed; whoever reads limit and offset has to turn them into
// numbers and deal with empty or malformed values.
struct OrderListQuery {
  std::string status, order_type, limit, offset;
};

}  // namespace dorvex::pos
