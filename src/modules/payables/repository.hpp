#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/kit/values.hpp"
#include "modules/payables/model.hpp"

namespace dorvex::payables {

struct BillFilter {
  std::string status;
  std::optional<Uuid> supplier_id, purchase_order_id;
  std::optional<Date> from, to;
  kit::Paging paging;
};

// The columns a bill update changes; absent ones keep their value. A due date present but empty
// clears it.
struct BillPatch {
  std::optional<std::string> supplier_invoice, payment_type, notes;
  std::optional<std::optional<Date>> due_date;
};

// SQL of supplier bills and payments; it holds no state.
class APRepository {
 public:
  Result<std::optional<Uuid>> FindCategoryByCode(db::Executor& ex, std::string_view code);
  // The business day of an instant in the session's time zone (the hotel's).
  Result<Date> BusinessDate(db::Executor& ex, Instant t);

  Result<Uuid> InsertBill(db::Executor& ex, const SupplierBill& b, Instant now);
  // The bill row, locked FOR UPDATE when `lock`.
  Result<std::optional<SupplierBill>> FindBill(db::Executor& ex, const Uuid& id, bool lock);
  // Supplier, purchase order and payments (with their entry numbers).
  Status LoadDetails(db::Executor& ex, SupplierBill& b, bool payments);
  Result<BillPage> ListBills(db::Executor& ex, const BillFilter& f);
  Result<int64_t> UpdateBill(db::Executor& ex, const Uuid& id, const BillPatch& p, Instant now);
  Status SetSupplierInvoice(db::Executor& ex, const Uuid& id, std::string_view invoice);
  Status SetAmounts(db::Executor& ex, const Uuid& id, const Decimal& paid, const Decimal& balance,
                    std::string_view status, Instant now);
  Status SetStatus(db::Executor& ex, const Uuid& id, std::string_view status, Instant now);
  Result<std::string> SupplierName(db::Executor& ex, const Uuid& supplier);
  Result<SupplierPayment> InsertPayment(db::Executor& ex, const SupplierPayment& p, Instant now);
  // Whether any bill of the order has been voided.
  Result<bool> OrderHasVoidedBill(db::Executor& ex, const Uuid& order);
};

}  // namespace dorvex::payables
