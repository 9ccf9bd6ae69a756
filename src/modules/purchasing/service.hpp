#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/values/clock.hpp"
#include "modules/inventory/service.hpp"
#include "modules/purchasing/model.hpp"
#include "modules/purchasing/repository.hpp"

namespace dorvex::purchasing {

// Tells every holder of a permission about something waiting for them (permission, subject,
// HTML body, short text). Runs after commit; it never fails the request.
using NotifyStaffFn = std::function<void(std::string_view permission, std::string_view subject,
                                         std::string_view html, std::string_view text)>;
// Asks for today's automatic cashbook entries to be recomputed; runs after each receipt commits.
using CashbookRefreshFn = std::function<void()>;

// What a receipt owes its supplier, handed to accounts payable inside the receiving transaction.
struct ReceiptBill {
  Uuid supplier_id;
  Uuid purchase_order_id;
  std::string grn_number;
  std::string payment_type;  // CASH, CHEQUE, CREDIT or BANK_TRANSFER
  Decimal total;             // Σ quantity × cost of this receipt, in cents
  uint64_t received_by = 0;
  Instant received_at{};
};
// Writes the receipt's bill (and pays it at once unless on credit) in `tx`; a failure rolls the
// whole receipt back. It may decide to write nothing (the order's payables were taken in hand).
using CreateReceiptBillFn = std::function<Status(db::Tx& tx, const ReceiptBill& bill)>;

// Suppliers, purchase orders, approval and receiving.
//
// A receipt locks, in this order: the order row; every destination stock row of its lines (one
// statement, item then location order, missing rows first created); the items by id; then the
// batch, bill and cashbook-entry number series. Every other stock writer follows the same order
// (see inventory::Service), so receipts never deadlock with them or with each other.
class Service {
 public:
  struct Hooks {
    NotifyStaffFn notify_staff;
    CashbookRefreshFn cashbook_refresh;
    CreateReceiptBillFn create_receipt_bill;
    std::string hotel_name;
  };

  Service(std::shared_ptr<db::Database> db, std::shared_ptr<inventory::Service> stock,
          std::shared_ptr<const Clock> clock, Hooks hooks)
      : db_(std::move(db)),
        stock_(std::move(stock)),
        clock_(std::move(clock)),
        hooks_(std::move(hooks)) {}

  // Suppliers.
  Result<Supplier> CreateSupplier(const CreateSupplierRequest& req);
  Result<std::vector<Supplier>> ListSuppliers(bool include_inactive);
  Result<Supplier> UpdateSupplier(const Uuid& id, const UpdateSupplierRequest& req);
  Status DeleteSupplier(const Uuid& id);

  // Orders. `user` is the signed-in user.
  Result<PurchaseOrder> CreatePurchaseOrder(uint64_t user, const CreatePurchaseOrderRequest& req);
  Result<PurchaseOrder> GetPurchaseOrder(const Uuid& id);
  Result<std::vector<PurchaseOrder>> ListPurchaseOrders(const OrderListQuery& q);
  Result<PurchaseOrder> ApprovePurchaseOrder(uint64_t user, const Uuid& id);
  Result<PurchaseOrder> RejectPurchaseOrder(uint64_t user, const Uuid& id);
  Result<PurchaseOrder> ReceivePurchaseOrder(uint64_t user, const Uuid& id,
                                             const ReceivePurchaseOrderRequest& req);

  static constexpr int kNumberAttempts = 5;
  static constexpr kit::PageRule kOrderPage{100, 500};

 private:
  Result<PurchaseOrder> decide(uint64_t user, const Uuid& id, bool approve);

  std::shared_ptr<db::Database> db_;
  std::shared_ptr<inventory::Service> stock_;
  std::shared_ptr<const Clock> clock_;
  Hooks hooks_;
  Repository repo_;
};

// Trimmed and upper-cased; empty is CREDIT. Anything but the four types is refused with
// "invalid input: invalid payment_type".
Result<std::string> NormalizeReceiptPaymentType(std::string_view type);

// The e-mail body telling approvers about a new order.
std::string NewPurchaseOrderEmailHTML(std::string_view hotel, std::string_view number,
                                      std::size_t lines);

}  // namespace dorvex::purchasing
