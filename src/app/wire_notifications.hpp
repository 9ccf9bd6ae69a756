#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/db/database.hpp"
#include "core/http/router.hpp"
#include "core/kit/background.hpp"
#include "core/security/token_manager.hpp"
#include "modules/identity/messages.hpp"
#include "modules/identity/repository.hpp"
#include "modules/notifications/handler.hpp"
#include "modules/notify/notifier.hpp"
#include "modules/reservations/messages.hpp"

namespace dorvex::app {

// The staff feed, its live socket, and outbound e-mail and SMS, with the hooks other modules
// are given. Every effect runs on the background runner, after the caller's commit, never on a
// request.
struct Notifications {
  std::shared_ptr<notify::Service> notifier;
  std::shared_ptr<notifications::Service> feed;
  std::shared_ptr<notifications::Hub> hub;
  // The reset PIN and the temporary password, over `notifier`.
  std::shared_ptr<identity::AccountMessages> account_messages;
  // Guest messages of reservations, over `notifier`.
  std::shared_ptr<reservations::Notifier> guest_notifier;
  // Pushes fresh summaries to the holders of `permission`.
  std::function<void(std::string_view permission)> refresh;
  // Mails and texts the holders of `permission`, then pushes to them.
  std::function<void(std::string_view permission, std::string_view subject,
                     std::string_view html, std::string_view sms)>
      notify_staff;
  std::shared_ptr<notifications::Handler> handler;

  void Stop();
};

Notifications WireNotifications(std::shared_ptr<db::Database> db,
                                std::shared_ptr<identity::Repository> identity_repo,
                                std::shared_ptr<kit::Background> background,
                                const std::function<std::string(const char*)>& getenv,
                                notifications::SocketTimings timings = {});

// The routes call into `n.handler`, which `n` keeps as long as the routes live.
void RegisterNotificationRoutes(Notifications& n,
                                std::shared_ptr<const security::TokenManager> tokens,
                                const http::RouteGroup& api, const http::RouteGroup& authed);

}  // namespace dorvex::app
