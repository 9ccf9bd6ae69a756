/*
 * Links three modules without letting them know each other: receiving goods creates a supplier
 * bill, and paying that bill writes a cashbook entry. Each link is a hook that translates one
 * module's type into the next one's and works in the transaction it is handed. Accounts payable is
 * built first because the purchasing hook captures it.
 */
#include "app/wire_purchasing.hpp"

#include "core/log/logger.hpp"
#include "modules/cashbook/service.hpp"
#include "modules/payables/handler.hpp"
#include "modules/payables/service.hpp"
#include "modules/purchasing/handler.hpp"
#include "modules/purchasing/service.hpp"

namespace dorvex::app {

Result<PurchasingModules> WirePurchasing(const PurchasingWiring& w,
                                         const http::RouteGroup& authed) {
  payables::APService::Hooks ap_hooks;
  // Supplier payments write their cashbook entries through the cashbook's own insert, in the
  // payment's transaction, so bill, payment and entry commit together.
  ap_hooks.insert_entry = [](db::Tx& tx,
                             const payables::CashEntry& e) -> Result<payables::WrittenEntry> {
    cashbook::NewEntry n;
    n.category_id = e.category_id;
    // Supplier payments are money going out, so the type is fixed here and not taken from the
    // caller.
    n.type = "EXPENSE";
    n.account_type = e.account;
    n.amount = e.amount;
    n.description = e.description;
    n.reference = e.reference;
    n.entry_date = e.entry_date;
    n.is_auto = true;
    auto written = cashbook::InsertEntry(tx, n);
    if (!written) return Fail(written.error());
    return payables::WrittenEntry{written->id, written->entry_number};
  };
  auto ap = payables::APService::Create(w.db, w.clock, std::move(ap_hooks));
  // Returns before a single route is registered, so a failed setup leaves nothing behind in the
  // router.
  if (!ap) return Fail(ap.error().Wrap("Failed to initialize AP service"));
  std::shared_ptr<payables::APService> ap_service = *ap;

  purchasing::Service::Hooks hooks;
  hooks.hotel_name = w.hotel_name;
  // Staff alerts log until notifications are wired in.
  hooks.notify_staff = [](std::string_view permission, std::string_view subject,
                          std::string_view, std::string_view) {
    log::Line("[notify] staff alert for " + std::string(permission) + ": " +
              std::string(subject));
  };
  hooks.cashbook_refresh = w.cashbook_refresh;
  // The receipt and its bill share `tx`: if the bill cannot be created, the error goes back to
  // receiving. GoodsReceipt is filled by position, so the order of the values must match its
  // fields.
  hooks.create_receipt_bill = [ap_service](db::Tx& tx, const purchasing::ReceiptBill& r) {
    return ap_service->CreateReceiptBill(
        tx, payables::GoodsReceipt{r.supplier_id, r.purchase_order_id, r.grn_number,
                                   r.payment_type, r.total, r.received_by, r.received_at});
  };
  auto service =
      std::make_shared<purchasing::Service>(w.db, w.inventory, w.clock, std::move(hooks));
  auto handler = std::make_shared<purchasing::Handler>(service);
  handler->RegisterRoutes(authed);

  // The second argument is the payables handler's feed callback, which for now writes a log line.
  auto ap_handler = std::make_shared<payables::APHandler>(ap_service, [] {
    log::Line("[notify] supplier bill feed refresh for inventory:items:manage");
  });
  ap_handler->RegisterRoutes(authed);
  return PurchasingModules{handler, ap_handler};
}

}  // namespace dorvex::app
