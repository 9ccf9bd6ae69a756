#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/db/database.hpp"
#include "core/db/document_number.hpp"
#include "core/error.hpp"
#include "core/kit/values.hpp"
#include "core/values/clock.hpp"
#include "modules/payables/model.hpp"
#include "modules/payables/repository.hpp"

namespace dorvex::payables {

// One bill-number series for every writer of supplier_bills (by hand and at receipt).
inline constexpr db::DocumentSeries kBillSeries{"SB", "supplier_bills", "SB-%05d"};
inline constexpr std::string_view kAPCategoryCode = "SYS-EXP-AP-PAYMENT";

// A cashbook expense entry a payment writes.
struct CashEntry {
  Uuid category_id;
  std::string account;  // CASH or BANK
  Decimal amount;
  std::string description;
  std::string reference;
  Date entry_date;
};
struct WrittenEntry {
  Uuid id;
  std::string entry_number;
};
// Numbers and writes the entry inside the caller's transaction (the cashbook module's insert).
using InsertCashbookEntryFn =
    std::function<Result<WrittenEntry>(db::Tx& tx, const CashEntry& entry)>;

// What a goods receipt owes its supplier.
struct GoodsReceipt {
  Uuid supplier_id;
  Uuid purchase_order_id;
  std::string grn_number;
  std::string payment_type;  // already checked: CASH, CHEQUE, CREDIT or BANK_TRANSFER
  Decimal total;
  uint64_t received_by = 0;
  Instant received_at{};
};

// Supplier bills and their payments. Every payment writes its cashbook entry in the same
// transaction as the payment and the bill's new totals. Payments and voids lock the bill row, so
// two payments of one bill run one after the other and the second sees the first's balance.
// Bill numbers and entry numbers are drawn under their series locks (bill first, then entry).
class APService {
 public:
  struct Hooks {
    InsertCashbookEntryFn insert_entry;
  };

  // Reads the id of the SYS-EXP-AP-PAYMENT cashbook category once; without it the service
  // cannot be built ("resolve AP cashbook category (run seed first): …").
  static Result<std::shared_ptr<APService>> Create(std::shared_ptr<db::Database> db,
                                                   std::shared_ptr<const Clock> clock,
                                                   Hooks hooks);

  // `user` is the signed-in user. A bill that is not on credit is paid in full in the same
  // transaction: both commit or neither does.
  Result<SupplierBill> CreateBill(uint64_t user, const CreateSupplierBillRequest& req);
  Result<BillPage> ListBills(const BillListQuery& q);
  Result<SupplierBill> GetBill(const Uuid& id);
  Status UpdateBill(const Uuid& id, const UpdateSupplierBillRequest& req);
  Result<SupplierPayment> PayBill(uint64_t user, const Uuid& id,
                                  const PaySupplierBillRequest& req);
  Status VoidBill(const Uuid& id);

  // The bill of one goods receipt, inside the receiving transaction: numbered and noted
  // "Auto-created on GRN: …", paid at once unless on credit. Nothing is written once a bill of
  // the order has been voided (the hotel has taken that order's payables in hand).
  Status CreateReceiptBill(db::Tx& tx, const GoodsReceipt& receipt);

  static constexpr kit::PageRule kBillPage{50, 200};

  APService(std::shared_ptr<db::Database> db, std::shared_ptr<const Clock> clock, Hooks hooks,
            Uuid category)
      : db_(std::move(db)), clock_(std::move(clock)), hooks_(std::move(hooks)),
        category_(category) {}

 private:
  struct PaymentInput {
    Decimal amount;
    std::string method;
    std::string reference;
    std::string notes;
    Date date;
    std::string description;
  };
  // Writes the entry and the payment and moves the bill's totals; the bill is locked (or new).
  Result<SupplierPayment> pay(db::Tx& tx, SupplierBill& bill, const PaymentInput& in,
                              uint64_t user, Instant now);

  std::shared_ptr<db::Database> db_;
  std::shared_ptr<const Clock> clock_;
  Hooks hooks_;
  Uuid category_;
  APRepository repo_;
};

// Payment methods and bill types, trimmed and upper-cased.
bool IsBillPaymentType(std::string_view type);
bool IsPaymentMethod(std::string_view method);
// BANK for bank transfers and cheques, CASH otherwise.
std::string AccountFor(std::string_view method);
// "AP Payment: <supplier>" or, when the bill has a supplier invoice, "AP Payment: <supplier> —
// <invoice>".
std::string PaymentDescription(std::string_view supplier, std::string_view invoice);
// Balance and status after paying `amount` more: balance = max(0, total − paid), PAID below
// half a cent, else PARTIAL.
struct BillAfterPayment {
  Decimal paid, balance;
  std::string status;
};
BillAfterPayment ApplyPayment(const Decimal& total, const Decimal& paid, const Decimal& amount);

}  // namespace dorvex::payables
