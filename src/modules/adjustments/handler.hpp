#pragma once

#include <memory>

#include "core/http/router.hpp"
#include "modules/adjustments/service.hpp"

namespace dorvex::adjustments {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  // The ticket routes under `authed` (/api/v1 behind the access-token check).
  void RegisterRoutes(const http::RouteGroup& authed);

  void CreateAdjustmentTicket(http::Context& c);
  void ListAdjustmentTickets(http::Context& c);
  void ReviewAdjustmentTicket(http::Context& c);

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace dorvex::adjustments
