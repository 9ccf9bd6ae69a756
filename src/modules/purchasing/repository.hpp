#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/kit/values.hpp"
#include "modules/purchasing/model.hpp"

namespace dorvex::purchasing {

struct SupplierPatch {
  std::optional<std::string> name, contact_name, contact_email, contact_phone, address;
};

struct OrderFilter {
  std::string status;  // upper case; empty: any
  std::optional<Uuid> location_id, supplier_id;
  std::string search;  // lower case; empty: none
  kit::Paging paging;
};

// What one receipt writes on a line.
struct LineReceipt {
  Uuid line_id;
  Decimal qty;
  Decimal unit_cost;
  std::string batch_no;
  std::optional<Instant> expiry_date, manufacture_date;
};

// SQL of suppliers, purchase orders and their lines; it holds no state. Look-ups that may find
// nothing answer an empty optional; updates answer the number of rows they touched.
class Repository {
 public:
  // Suppliers.
  Result<Supplier> InsertSupplier(db::Executor& ex, const Supplier& s, Instant now);
  Result<std::optional<Supplier>> FindSupplier(db::Executor& ex, const Uuid& id, bool lock);
  Result<std::vector<Supplier>> ListSuppliers(db::Executor& ex, bool include_inactive);
  Result<int64_t> UpdateSupplier(db::Executor& ex, const Uuid& id, const SupplierPatch& p,
                                 Instant now);
  Result<int64_t> DeactivateSupplier(db::Executor& ex, const Uuid& id, Instant now);

  // Orders. InsertOrder answers false when the order number is taken (nothing is written).
  Result<bool> InsertOrder(db::Executor& ex, const PurchaseOrder& o, Instant now);
  Status InsertLines(db::Executor& ex, const std::vector<PurchaseOrderLine>& lines, Instant now);
  // The order row (locked FOR UPDATE when `lock`) with its lines in creation order.
  Result<std::optional<PurchaseOrder>> FindOrder(db::Executor& ex, const Uuid& id, bool lock);
  // Lines with their items, and the supplier.
  Status LoadDetails(db::Executor& ex, PurchaseOrder& o);
  Result<std::vector<PurchaseOrder>> ListOrders(db::Executor& ex, const OrderFilter& f);
  Status SetDecision(db::Executor& ex, const Uuid& id, std::string_view status, uint64_t user,
                     Instant now);
  Status ReceiveLine(db::Executor& ex, const LineReceipt& r, Instant now);
  Status SetItemLastSupplier(db::Executor& ex, const Uuid& item, const Uuid& supplier);
  Status SetReceived(db::Executor& ex, const Uuid& id, std::string_view status,
                     std::string_view grn, Instant now);
};

}  // namespace dorvex::purchasing
