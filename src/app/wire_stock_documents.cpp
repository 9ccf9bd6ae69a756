/*
 * Builds the requisition and adjustment services side by side over the same inventory service,
 * clock, database and background runner, and registers their routes. Neither refers to the other;
 * they share only what is passed in.
 */
#include "app/wire_stock_documents.hpp"

#include "core/log/logger.hpp"
#include "modules/adjustments/handler.hpp"
#include "modules/requisitions/handler.hpp"

namespace dorvex::app {

std::shared_ptr<void> WireStockDocuments(const http::RouteGroup& authed,
                                         std::shared_ptr<db::Database> db,
                                         std::shared_ptr<const Clock> clock,
                                         std::shared_ptr<inventory::Service> inventory,
                                         std::shared_ptr<kit::Background> background,
                                         std::string hotel_name) {
  // Staff notices log until notifications are wired in.
  auto notify = [](std::string_view permission, std::string_view subject, std::string_view,
                   std::string_view) {
    log::Line("[notify] staff alert for " + std::string(permission) + ": " + std::string(subject));
  };
  // Filled by position. The notice function, hotel name and runner are copied, not moved, because
  // the adjustment hooks need them again.
  requisitions::Service::Hooks req_hooks{notify, hotel_name, background};
  auto req_service =
      std::make_shared<requisitions::Service>(db, clock, inventory, std::move(req_hooks));
  auto req_handler = std::make_shared<requisitions::Handler>(req_service);
  req_handler->RegisterRoutes(authed);

  adjustments::Service::Hooks adj_hooks{notify, hotel_name, background};
  auto adj_service =
      std::make_shared<adjustments::Service>(db, clock, inventory, std::move(adj_hooks));
  auto adj_handler = std::make_shared<adjustments::Handler>(adj_service);
  adj_handler->RegisterRoutes(authed);
  // One pointer has to keep both handlers alive, so they are stored as a pair, and releasing the
  // result releases the two together.
  return std::make_shared<std::pair<decltype(req_handler), decltype(adj_handler)>>(req_handler,
                                                                                   adj_handler);
}

}  // namespace dorvex::app
