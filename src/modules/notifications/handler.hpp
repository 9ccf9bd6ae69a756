#pragma once

#include <memory>

#include "core/http/router.hpp"
#include "core/security/token_manager.hpp"
#include "modules/notifications/hub.hpp"
#include "modules/notifications/service.hpp"

namespace dorvex::notifications {

class Handler {
 public:
  Handler(std::shared_ptr<Service> service, std::shared_ptr<Hub> hub,
          std::shared_ptr<const security::TokenManager> tokens)
      : service_(std::move(service)), hub_(std::move(hub)), tokens_(std::move(tokens)) {}

  // GET /notifications under `authed`; the socket under `api` (its token comes in the query,
  // as browsers cannot set headers on a WebSocket).
  void RegisterRoutes(const http::RouteGroup& api, const http::RouteGroup& authed);

  void GetNotifications(http::Context& c);
  void HandleWebSocket(http::Context& c);

 private:
  std::shared_ptr<Service> service_;
  std::shared_ptr<Hub> hub_;
  std::shared_ptr<const security::TokenManager> tokens_;
};

}  // namespace dorvex::notifications
