#pragma once

#include <memory>
#include <string>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/http/router.hpp"
#include "core/values/clock.hpp"
#include "modules/inventory/service.hpp"

namespace dorvex::app {

// What purchasing and accounts payable need from the rest of the assembly.
struct PurchasingWiring {
  std::shared_ptr<db::Database> db;
  std::shared_ptr<const Clock> clock;
  std::shared_ptr<inventory::Service> inventory;
  std::string hotel_name;
  // After each receipt; a no-op until the daily accounting scheduler is wired in.
  std::function<void()> cashbook_refresh;
};

// The handlers behind the registered routes; the caller keeps this for as long as it serves.
struct PurchasingModules {
  std::shared_ptr<void> purchasing, payables;
};

// Builds suppliers, purchase orders and supplier bills, links receiving to accounts payable and
// accounts payable to the cashbook, and registers their routes under `authed`. Fails ("Failed to
// initialize AP service: …") when the AP cashbook category is missing.
Result<PurchasingModules> WirePurchasing(const PurchasingWiring& w, const http::RouteGroup& authed);

}  // namespace dorvex::app
