#pragma once

#include <memory>
#include <string>

#include "core/db/database.hpp"
#include "core/http/router.hpp"
#include "core/kit/background.hpp"
#include "core/values/clock.hpp"
#include "modules/inventory/service.hpp"

namespace dorvex::app {

// Requisitions and adjustment tickets: their services over the inventory primitives, their
// staff notices, and their routes under `authed`. The answer keeps the handlers alive: hold it
// as long as the routes are served.
[[nodiscard]] std::shared_ptr<void> WireStockDocuments(
    const http::RouteGroup& authed, std::shared_ptr<db::Database> db,
    std::shared_ptr<const Clock> clock, std::shared_ptr<inventory::Service> inventory,
    std::shared_ptr<kit::Background> background, std::string hotel_name);

}  // namespace dorvex::app
