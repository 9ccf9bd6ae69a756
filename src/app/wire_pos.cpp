/*
 * Starts the accounting scheduler and connects the point of sale to recipes, stock and bills.
 * StartAccounting yields the refresh callback that WirePointOfSale then takes, so it is called
 * first. The point of sale knows only its hooks: lambdas here convert its line, charge and dish
 * types into those of billing and recipes and pass its open transaction along, so a failure
 * reaches the order as a returned error.
 */
#include "app/wire_pos.hpp"

#include "modules/pos/handler.hpp"
#include "modules/recipes/handler.hpp"
#include "modules/scheduler/handler.hpp"

namespace dorvex::app {

Accounting StartAccounting(const http::RouteGroup& authed, std::shared_ptr<db::Database> db,
                           std::shared_ptr<const Clock> clock,
                           std::shared_ptr<identity::SignInService> sign_in,
                           std::string time_zone) {
  scheduler::Scheduler::Options options;
  options.time_zone = std::move(time_zone);
  // The scheduler gets the purge of expired refresh tokens as a plain callback; the lambda's share
  // keeps the sign-in service alive.
  auto purge = [sign_in]() { return sign_in->DeleteExpiredRefreshTokens(); };
  auto s = std::make_shared<scheduler::Scheduler>(std::move(db), std::move(clock), purge, options);
  auto handler = std::make_shared<scheduler::Handler>(s);
  handler->RegisterRoutes(authed);
  s->Start();
  // The refresh callback is copied into many modules. A weak pointer keeps those copies from
  // extending the scheduler's life; once it is gone, a call does nothing.
  std::weak_ptr<scheduler::Scheduler> weak = s;
  return {s,
          [weak] {
            if (auto live = weak.lock()) live->RequestRefresh();
          },
          handler};
}

std::vector<std::shared_ptr<void>> WirePointOfSale(const http::RouteGroup& authed, std::shared_ptr<db::Database> db,
                     std::shared_ptr<const Clock> clock,
                     std::shared_ptr<inventory::Service> inventory,
                     const billing::Bridges& bridges,
                     reservations::GetBookingTypeFn get_booking_type,
                     std::function<void()> cashbook_refresh) {
  // Takes a copy of `cashbook_refresh`, because it is moved into the hooks further down.
  auto recipes_service =
      std::make_shared<recipes::Service>(db, inventory, clock, cashbook_refresh);
  auto recipes_handler = std::make_shared<recipes::Handler>(recipes_service);
  recipes_handler->RegisterRoutes(authed);

  pos::Service::Hooks hooks;
  hooks.get_booking_type = std::move(get_booking_type);
  // Copies the bridge function out of `bridges`, so the hook does not depend on that reference
  // after this call returns.
  hooks.add_to_bill = [bridge = bridges.add_to_bill](
                          db::Tx& tx, const Uuid& reservation_id,
                          const std::vector<pos::BillLine>& lines, const Uuid& order_id,
                          std::string_view order_number, const Decimal& discount_total,
                          const std::vector<pos::BillCharge>& charges, const Decimal& tax_amount,
                          std::string_view guest_name, uint64_t user_id) -> Result<Uuid> {
    std::vector<billing::OrderLineForBill> bill_lines;
    for (const auto& l : lines) {
      bill_lines.push_back({l.name, l.quantity, l.unit_price, l.is_package});
    }
    std::vector<billing::OrderChargeForBill> bill_charges;
    for (const auto& c : charges) bill_charges.push_back({c.name, c.charge_type, c.amount});
    return bridge(tx, reservation_id, bill_lines, order_id, order_number, discount_total,
                  bill_charges, tax_amount, guest_name, user_id);
  };
  hooks.consume_recipes = [recipes_service](db::Tx& tx, const std::vector<pos::DishUse>& uses,
                                            const Uuid& order_id, uint64_t user_id,
                                            std::size_t* failed) -> Status {
    // One entry per dish use, in the same order, so a position reported through `failed` fits the
    // caller's list too.
    std::vector<recipes::RecipeUse> r;
    for (const auto& u : uses) r.push_back({u.recipe_id, u.location_id, u.servings});
    return recipes_service->ConsumeInTx(tx, user_id, r, order_id, "", failed);
  };
  hooks.cashbook_refresh = std::move(cashbook_refresh);
  auto pos_service = std::make_shared<pos::Service>(db, clock, std::move(hooks));
  auto pos_handler = std::make_shared<pos::Handler>(pos_service);
  pos_handler->RegisterRoutes(authed);
  return {recipes_handler, pos_handler};
}

}  // namespace dorvex::app
