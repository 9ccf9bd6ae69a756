/*
 * Assembles the AI credit service and its handler from settings looked up through `env`, then
 * registers their routes. An unusable price setting or an absent secret produces a warning and a
 * reduced setup rather than a failed start.
 */
#include "app/wire_aicredits.hpp"

#include "core/log/logger.hpp"
#include "modules/aicredits/handler.hpp"

namespace dorvex::app {

std::shared_ptr<void> WireAICredits(const http::RouteGroup& root,
                                   const http::RouteGroup& authed,
                                   std::shared_ptr<db::Database> db,
                                   std::shared_ptr<const Clock> clock,
                                   const std::function<std::string(std::string_view)>& env) {
  // Collects the names of rejected settings, so that each gets its own warning.
  std::vector<std::string> ignored;
  auto pricing = aicredits::Pricing::FromSettings(env, &ignored);
  for (const auto& name : ignored) {
    log::Line("⚠️  " + name + " is not a number greater than 0; the default applies");
  }
  auto service =
      std::make_shared<aicredits::Service>(std::move(db), std::move(clock), std::move(pricing));
  auto handler = std::make_shared<aicredits::Handler>(service);
  handler->RegisterRoutes(authed);
  // The secret itself is never logged; only whether there is one.
  if (std::string secret = env("AI_SERVICE_SECRET"); !secret.empty()) {
    handler->RegisterInternalRoutes(root, std::move(secret));
  } else {
    log::Line("⚠️  AI_SERVICE_SECRET not set; internal AI credit routes disabled");
  }
  // Converting to shared_ptr<void> hides the type but still destroys the handler properly.
  return handler;
}

}  // namespace dorvex::app
