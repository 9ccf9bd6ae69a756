/*
 * Holds the data that purchasing passes between its HTTP, service and SQL code: suppliers, orders
 * with their lines, request bodies, and the declarations that describe them as JSON and schemas.
 * An order owns its lines by value but refers to its supplier, destination and users by id. Joined
 * data such as the supplier, a line's item or the user names is filled only by reads that ask for
 * it, so an empty value there can simply mean it was not loaded.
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
#include "modules/inventory/model.hpp"

// Suppliers, purchase orders and their receipts. The errors are the inventory module's
// ("not found", "invalid input", "resource conflict").
namespace dorvex::purchasing {

using inventory::ErrConflict;
using inventory::ErrInvalid;
using inventory::ErrNotFound;

// The optional text columns are read with NULL turned into "", so code holding this struct can't
// tell a missing contact from an empty one.
struct Supplier {
  Uuid id;
  std::string name;
  std::string contact_name;
  std::string contact_email;
  std::string contact_phone;
  std::string address;
  // Deactivation clears this flag and keeps the row, so orders that point at the supplier can
  // still join it.
  bool is_active = true;
  Instant created_at{};
  Instant updated_at{};
};

// These exact strings go into the status column and are compared by equality, so changing one
// would leave stored rows unmatched.
inline constexpr std::string_view kRequested = "REQUESTED";
inline constexpr std::string_view kApproved = "APPROVED";
inline constexpr std::string_view kRejected = "REJECTED";
inline constexpr std::string_view kPartialReceived = "PARTIAL_RECEIVED";
inline constexpr std::string_view kReceived = "RECEIVED";

// Quantities have 3 decimals, costs 4. `received_qty` is cumulative over all receipts.
struct PurchaseOrderLine {
  Uuid id;
  Uuid purchase_order_id;
  Uuid item_id;
  Decimal ordered_qty;
  Decimal received_qty;
  Decimal unit_cost;
  std::optional<Instant> expiry_date;
  std::string batch_no;
  std::optional<Instant> manufacture_date;
  Decimal pkg_qty;
  Decimal pkg_size;
  Decimal pkg_unit_cost;
  Instant created_at{};
  Instant updated_at{};
  std::optional<inventory::Item> item;  // written zero-valued when not loaded
};

struct PurchaseOrder {
  Uuid id;
  std::string order_number;
  // Not written when the order is inserted; SetReceived fills it and overwrites any earlier
  // number.
  std::optional<std::string> grn_number;
  std::string supplier_invoice;
  Uuid supplier_id;
  Uuid destination_id;
  std::string status = std::string(kRequested);
  uint64_t requested_by = 0;
  std::optional<uint64_t> approved_by;
  std::optional<uint64_t> rejected_by;
  std::string notes;
  std::optional<Instant> requested_at;
  std::optional<Instant> approved_at;
  std::optional<Instant> rejected_at;
  std::optional<Instant> received_at;
  Instant created_at{};
  Instant updated_at{};

  std::optional<Supplier> supplier;  // written zero-valued when not loaded
  std::vector<PurchaseOrderLine> lines;
  // Computed for the list, never stored.
  std::string requested_by_name;
  // Empty when the order has no such user id, or the id matches no user row. The requester's name
  // falls back to "" instead.
  std::optional<std::string> approved_by_name, rejected_by_name;
  // Both come from the same bill, the order's oldest, and stay empty when it has none.
  std::optional<std::string> linked_bill_number, linked_bill_status;
};

nlohmann::json ToJson(const Supplier& s);
nlohmann::json ToJson(const PurchaseOrderLine& l);
nlohmann::json ToJson(const PurchaseOrder& o);
openapi::Schema SupplierSchema();
openapi::Schema PurchaseOrderLineSchema();
openapi::Schema PurchaseOrderSchema();

struct CreateSupplierRequest {
  std::string Name, ContactName, ContactEmail, ContactPhone, Address;
};
struct UpdateSupplierRequest {
  // Optional fields keep an omitted value apart from one sent as "", which a partial update needs.
  std::optional<std::string> Name, ContactName, ContactEmail, ContactPhone, Address;
};

struct CreatePurchaseOrderLineRequest {
  Uuid ItemID;
  Decimal OrderedQty;
  Decimal UnitCost;
  std::string BatchNo;
  std::optional<Instant> ExpiryDate;
  std::optional<Instant> ManufactureDate;
  Decimal PkgQty;
  Decimal PkgSize;
  Decimal PkgUnitCost;
};
struct CreatePurchaseOrderRequest {
  std::string OrderNumber;
  Uuid SupplierID;
  Uuid DestinationID;
  std::string Notes;
  std::vector<CreatePurchaseOrderLineRequest> Lines;
};

struct ReceivePurchaseOrderLineRequest {
  Uuid LineID;
  Decimal ReceivedQty;
  Decimal UnitCost;
  std::string BatchNo;
  std::optional<Instant> ExpiryDate;
  std::optional<Instant> ManufactureDate;
  std::string ReceivedNote;
};
struct ReceivePurchaseOrderRequest {
  std::vector<ReceivePurchaseOrderLineRequest> Lines;
  std::string PaymentType;
};

const json::Record<CreateSupplierRequest>& CreateSupplierRequestRecord();
const json::Record<UpdateSupplierRequest>& UpdateSupplierRequestRecord();
const json::Record<CreatePurchaseOrderRequest>& CreatePurchaseOrderRequestRecord();
const json::Record<ReceivePurchaseOrderRequest>& ReceivePurchaseOrderRequestRecord();

// The order list's query as it arrives; the service checks it.
struct OrderListQuery {
  std::string status, location_id, supplier_id, search, limit, offset;
};

}  // namespace dorvex::purchasing
