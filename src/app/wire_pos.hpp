#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/http/router.hpp"
#include "core/values/clock.hpp"
#include "modules/billing/service.hpp"
#include "modules/identity/sign_in_service.hpp"
#include "modules/inventory/service.hpp"
#include "modules/reservations/service.hpp"
#include "modules/scheduler/scheduler.hpp"

namespace dorvex::app {

// The daily accounting scheduler, started, with its routes registered. `cashbook_refresh` is the
// one CashbookRefreshFn every module that records money or stock is given (bills, the point of
// sale, recipes, receiving): it marks today dirty and returns at once.
struct Accounting {
  std::shared_ptr<scheduler::Scheduler> scheduler;
  std::function<void()> cashbook_refresh;
  std::shared_ptr<void> handler;  // its routes refer to it: kept as long as the routes
};
Accounting StartAccounting(const http::RouteGroup& authed, std::shared_ptr<db::Database> db,
                           std::shared_ptr<const Clock> clock,
                           std::shared_ptr<identity::SignInService> sign_in,
                           std::string time_zone);

// Recipes and the point of sale, with their routes: orders post to bills through the bridge and
// draw stock through recipes, both inside the order's transaction. Answers the handlers, which the
// routes refer to: keep them as long as the routes.
std::vector<std::shared_ptr<void>> WirePointOfSale(const http::RouteGroup& authed, std::shared_ptr<db::Database> db,
                     std::shared_ptr<const Clock> clock,
                     std::shared_ptr<inventory::Service> inventory,
                     const billing::Bridges& bridges,
                     reservations::GetBookingTypeFn get_booking_type,
                     std::function<void()> cashbook_refresh);

}  // namespace dorvex::app
