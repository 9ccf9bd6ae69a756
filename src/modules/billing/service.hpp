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
#include "core/kit/deps.hpp"
#include "core/values/clock.hpp"
#include "modules/billing/model.hpp"
#include "modules/billing/repository.hpp"

namespace dorvex::billing {

// Asks the cashbook to refresh today's figures. Runs after the commit of a payment or a void and
// never fails it; the server assembly supplies it, and until it does nothing happens.
using CashbookRefreshFn = std::function<void()>;

// Bills, their lines and payments, and the combined list of bills and stand-alone orders.
//
// Every change of lines, tax or payments recomputes the bill's five totals in its own
// transaction, under the bill's row lock taken first: the totals stored always match the rows,
// and a change whose totals the columns cannot hold is refused whole. The status check of a
// change also runs under that lock, so a line or payment can never slip onto a bill that a
// concurrent finalise or void has just closed. What another module posts to a stay's bill (the
// room lines at check-in, an order charged to the room) is one transaction too: all of it or none.
class Service {
 public:
  // The cashbook refresh runs on the bundle's background runner after each change it follows.
  explicit Service(kit::Deps deps, CashbookRefreshFn cashbook_refresh = {})
      : deps_(std::move(deps)), refresh_(std::move(cashbook_refresh)) {}
  // Without a background runner (tests): the refresh runs in line, its failures logged.
  Service(std::shared_ptr<db::Database> db, std::shared_ptr<const Clock> clock,
          CashbookRefreshFn cashbook_refresh = {})
      : Service(kit::Deps{std::move(db), std::move(clock), nullptr}, std::move(cashbook_refresh)) {}

  // Adds another module's rows to the unified list (before the server starts serving).
  void AddUnifiedSource(UnifiedSource source);

  Result<Bill> CreateBill(uint64_t created_by, std::optional<Uuid> reservation_id,
                          std::optional<Uuid> guest_id, std::string_view guest_name,
                          std::string_view guest_mobile, std::string_view bill_type,
                          std::string_view notes);
  // The request as it arrives: ids are parsed here ("invalid input: invalid uuid").
  Result<Bill> CreateBill(uint64_t created_by, const CreateBillRequest& req);
  Result<Bill> GetBill(const Uuid& id);
  // The reservation's OPEN bill (the oldest when there are several).
  Result<Bill> GetBillByReservationID(const Uuid& reservation_id);
  Result<std::vector<Bill>> ListBills(const BillListQuery& q);
  struct UnifiedPage {
    std::vector<UnifiedListItem> items;
    int64_t total = 0;
  };
  Result<UnifiedPage> ListUnified(const UnifiedListQuery& q);

  Result<Bill> AddBillItem(const Uuid& bill_id, std::string_view item_type,
                           std::string_view description, std::optional<Decimal> quantity,
                           const Decimal& unit_price, std::optional<Uuid> reference_id,
                           std::string_view notes);
  Result<Bill> AddBillItem(const Uuid& bill_id, const AddBillItemRequest& req);
  // Adds to the bill's tax whatever its status (the point of sale posts its order's tax).
  Result<Bill> AddTaxAmount(const Uuid& bill_id, const Decimal& amount);
  Result<Bill> AddPayment(const Uuid& bill_id, uint64_t received_by, const Decimal& amount,
                          std::string_view method, std::string_view reference,
                          std::string_view notes);
  Result<Bill> FinalizeBill(const Uuid& bill_id);
  Result<Bill> VoidBill(const Uuid& bill_id);

  // The stay's bill opened at check-in with a line per room (nights × nightly rate); nothing is
  // added when the stay already has an open bill.
  Status OpenStayBill(const ReservationForBill& r);
  // An order charged to a room: its lines, charges, the rest of its discount and its tax on the
  // stay's open bill (opened when there is none). Answers the bill's id. The first form runs in
  // the caller's transaction (the order's), so the order and its bill lines commit together;
  // the second in a transaction of its own.
  Result<Uuid> PostOrderToStayBill(db::Tx& tx, const Uuid& reservation_id,
                                   const std::vector<OrderLineForBill>& lines, const Uuid& order_id,
                                   std::string_view order_number, const Decimal& discount_total,
                                   const std::vector<OrderChargeForBill>& charges,
                                   const Decimal& tax_amount, std::string_view guest_name,
                                   uint64_t user_id);
  Result<Uuid> PostOrderToStayBill(const Uuid& reservation_id,
                                   const std::vector<OrderLineForBill>& lines, const Uuid& order_id,
                                   std::string_view order_number, const Decimal& discount_total,
                                   const std::vector<OrderChargeForBill>& charges,
                                   const Decimal& tax_amount, std::string_view guest_name,
                                   uint64_t user_id);

 private:
  Result<Uuid> insertBill(db::Tx& tx, uint64_t created_by, std::optional<Uuid> reservation_id,
                          std::optional<Uuid> guest_id, std::string_view guest_name,
                          std::string_view guest_mobile, std::string_view bill_type,
                          std::string_view notes);
  // The reservation's OPEN bill, created (GUEST, by `created_by`) when it has none. Callers for
  // one reservation are serialised, so two of them racing never open two bills. Answers the
  // bill's id and whether this call created it.
  struct OpenBill {
    Uuid id;
    bool created = false;
  };
  Result<OpenBill> findOrCreateReservationBill(db::Tx& tx, const Uuid& reservation_id,
                                               uint64_t created_by, std::optional<Uuid> guest_id,
                                               std::string_view guest_name,
                                               std::string_view guest_mobile);
  // Locks the bill; "can only add items to OPEN bills" unless it is open.
  Status lockOpenBill(db::Tx& tx, const Uuid& bill_id);
  // Checks and inserts one line on a bill already locked open.
  Status insertLine(db::Tx& tx, const Uuid& bill_id, std::string_view item_type,
                    std::string_view description, std::optional<Decimal> quantity,
                    const Decimal& unit_price, std::optional<Uuid> reference_id,
                    std::string_view notes);
  // Recomputes the locked bill's totals from its lines, tax and payments and writes them, in the
  // transaction of the change that moved them; totals a column cannot hold refuse that change.
  Status recalculate(db::Tx& tx, const Uuid& bill_id);
  void refreshCashbook();

  db::Database& db() { return *deps_.db; }
  Instant now() const { return deps_.clock->Now(); }

  kit::Deps deps_;
  CashbookRefreshFn refresh_;
  std::vector<UnifiedSource> sources_;
  Repository repo_;
};

// Bridges the server assembly hands the reservation and point-of-sale modules.
using CreateGuestBillFn = std::function<Status(const ReservationForBill& reservation)>;
using VoidReservationBillFn = std::function<Status(const Uuid& reservation_id)>;
using AddBillPaymentFn =
    std::function<Status(const Uuid& reservation_id, const Decimal& amount,
                         std::string_view payment_method, uint64_t received_by)>;
// Runs in the caller's transaction: the order, its bill lines and the bill's totals commit (or
// roll back) together.
using AddToBillFn = std::function<Result<Uuid>(
    db::Tx& tx, const Uuid& reservation_id, const std::vector<OrderLineForBill>& lines, const Uuid& order_id,
    std::string_view order_number, const Decimal& discount_total,
    const std::vector<OrderChargeForBill>& charges, const Decimal& tax_amount,
    std::string_view guest_name, uint64_t user_id)>;

struct Bridges {
  CreateGuestBillFn create_guest_bill;
  VoidReservationBillFn void_reservation_bill;
  AddBillPaymentFn add_bill_payment;
  AddToBillFn add_to_bill;
};
Bridges MakeBridges(std::shared_ptr<Service> service);

// An identifier in a body: "invalid input: invalid uuid" when it is not one.
Result<Uuid> ParseID(std::string_view text);

}  // namespace dorvex::billing
