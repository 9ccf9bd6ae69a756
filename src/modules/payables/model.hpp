/*
 * Defines the data that supplier bills and their payments travel in, from the incoming request to
 * the response. Requests carry dates as plain text and reach the database only after the service
 * has checked them; the repository fills the same SupplierBill from database rows. A bill can be
 * held without its supplier, order and payments, which are loaded separately.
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
#include "modules/purchasing/model.hpp"

// Supplier bills (accounts payable) and their payments. The errors are the inventory module's.
namespace dorvex::payables {

using inventory::ErrConflict;
using inventory::ErrInvalid;
using inventory::ErrNotFound;
using purchasing::Supplier;

// A new bill starts as OPEN, and payments move it to PARTIAL or PAID. The service refuses to void
// a bill that is PARTIAL, PAID or already VOIDED.
inline constexpr std::string_view kOpen = "OPEN";
inline constexpr std::string_view kPartial = "PARTIAL";
inline constexpr std::string_view kPaid = "PAID";
inline constexpr std::string_view kVoided = "VOIDED";

// All four are accepted as the payment type of a bill, but CREDIT is not a method of payment: it
// marks a bill that is settled later instead of on creation.
inline constexpr std::string_view kCash = "CASH";
inline constexpr std::string_view kBankTransfer = "BANK_TRANSFER";
inline constexpr std::string_view kCheque = "CHEQUE";
inline constexpr std::string_view kCredit = "CREDIT";

struct SupplierPayment {
  Uuid id;
  Uuid bill_id;
  Decimal amount;
  std::string payment_method;
  std::string reference;
  Date payment_date;
  std::string notes;
  std::optional<Uuid> cashbook_entry_id;
  std::optional<std::string> cashbook_entry_number;  // read with the entry, never stored here
  uint64_t recorded_by = 0;
  Instant created_at{};
};

// The order a bill belongs to, as the bill shows it.
struct BillPurchaseOrder {
  Uuid id;
  std::string order_number;
  std::optional<std::string> grn_number;
  std::string supplier_invoice;
  Uuid supplier_id;
  Uuid destination_id;
  std::string status;
  std::optional<Instant> received_at;
  Instant created_at{};
};

struct SupplierBill {
  Uuid id;
  std::string bill_number;
  Uuid supplier_id;
  std::optional<Uuid> purchase_order_id;
  std::string supplier_invoice;
  Date bill_date;
  std::optional<Date> due_date;
  Decimal total_amount;
  Decimal paid_amount;
  // Stored beside the total and the paid sum, not worked out on reading, so a payment has to write
  // paid_amount, balance and status together.
  Decimal balance;
  std::string status = std::string(kOpen);
  std::string payment_type;
  std::string notes;
  uint64_t created_by = 0;
  Instant created_at{};
  Instant updated_at{};

  std::optional<Supplier> supplier;                 // written zero-valued when not loaded
  std::optional<BillPurchaseOrder> purchase_order;  // omitted when absent
  std::vector<SupplierPayment> payments;            // omitted when empty
};

nlohmann::json ToJson(const SupplierPayment& p);
nlohmann::json ToJson(const BillPurchaseOrder& o);
nlohmann::json ToJson(const SupplierBill& b);
openapi::Schema SupplierPaymentSchema();
openapi::Schema SupplierBillSchema();

struct CreateSupplierBillRequest {
  Uuid SupplierID;
  std::optional<Uuid> PurchaseOrderID;
  std::string SupplierInvoice;
  std::string BillDate;
  std::string DueDate;
  Decimal TotalAmount;
  std::string PaymentType;
  std::string Notes;
};
struct PaySupplierBillRequest {
  Decimal Amount;
  std::string PaymentMethod;
  // Fills in the bill's invoice number only when the bill has none; an existing one is kept.
  std::string SupplierInvoice;
  std::string Reference;
  std::string PaymentDate;
  std::string Notes;
};
// An absent field leaves its column alone. A present but blank DueDate clears the date, while a
// blank PaymentType is rejected.
struct UpdateSupplierBillRequest {
  std::optional<std::string> SupplierInvoice, PaymentType, DueDate, Notes;
};

const json::Record<CreateSupplierBillRequest>& CreateSupplierBillRequestRecord();
const json::Record<PaySupplierBillRequest>& PaySupplierBillRequestRecord();
const json::Record<UpdateSupplierBillRequest>& UpdateSupplierBillRequestRecord();

// The bill list's query as it arrives; the service checks it.
struct BillListQuery {
  std::string status, supplier_id, purchase_order_id, from, to, limit, offset;
};

struct BillPage {
  std::vector<SupplierBill> bills;
  int64_t total = 0;  // matching bills before limit and offset
};

}  // namespace dorvex::payables
