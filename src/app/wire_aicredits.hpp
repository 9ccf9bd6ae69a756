#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/db/database.hpp"
#include "core/http/router.hpp"
#include "core/values/clock.hpp"

namespace dorvex::app {

// The AI credit wallet: the staff routes under `authed`, and the assistant service's internal
// routes under `root` only when AI_SERVICE_SECRET is set. Pricing comes from the AI_CREDITS_*
// settings, read once here. The answer keeps the routes' handler alive: hold it while serving.
std::shared_ptr<void> WireAICredits(const http::RouteGroup& root,
                                   const http::RouteGroup& authed,
                                   std::shared_ptr<db::Database> db,
                                   std::shared_ptr<const Clock> clock,
                                   const std::function<std::string(std::string_view)>& env);

}  // namespace dorvex::app
