/*
 * Serves the staff feed in two forms, a single JSON answer and a WebSocket handed over to the hub.
 * The plain request uses the user already attached to the request, while the socket request checks
 * the access token from its query itself. After the 101 answer the connection belongs to the hub,
 * which gets the permissions and the expiry as they stood in the token.
 */
#include "modules/notifications/handler.hpp"

#include "core/http/auth.hpp"
#include "core/log/logger.hpp"

namespace dorvex::notifications {

namespace {

// A token (a header value list) present in a comma-separated field, without regard to case.
bool listsToken(std::string_view field, std::string_view token) {
  size_t pos = 0;
  // For "keep-alive, Upgrade" and the token "upgrade", the first item fails and the second matches
  // once its space is trimmed. A missing comma counts as one at the end, so the last item is
  // tested too, and pos then passes the size and ends the loop.
  while (pos <= field.size()) {
    size_t comma = field.find(',', pos);
    if (comma == std::string_view::npos) comma = field.size();
    std::string_view item = field.substr(pos, comma - pos);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (http::EqualsIgnoreCase(item, token)) return true;
    pos = comma + 1;
  }
  return false;
}

}  // namespace

void Handler::RegisterRoutes(const http::RouteGroup& api, const http::RouteGroup& authed) {
  using openapi::Doc;
  authed.GET(
      "/notifications", [this](http::Context& c) { GetNotifications(c); },
      Doc("The staff feed: what waits for the caller's approval")
          .Describe("Unapproved reservations, purchase orders, requisitions and stock "
                    "adjustments to approve, and unpaid supplier bills, each only for the "
                    "holders of its permission; newest first, at most 30.")
          .Returns(200, NotificationSummarySchema()));
  api.GET(
      "/notifications/ws", [this](http::Context& c) { HandleWebSocket(c); },
      Doc("The staff feed as a live WebSocket")
          .Describe("The access token comes in the query. Each message is a complete "
                    "NotificationSummary: the first on connecting, then one whenever something "
                    "changes for a permission the token holds. Ends at the token's expiry.")
          .Query("token", openapi::String(), "access token", true)
          .Query("device_token", openapi::String(), "paired device's token, on the LAN")
          .Empty(101)
          .Errors({400, 401}));
}

void Handler::GetNotifications(http::Context& c) {
  auto user = http::GetAuthUser(c);
  if (!user) return c.Error(401, "unauthorized");
  Permissions permissions(user->Permissions.begin(), user->Permissions.end());
  auto summary = service_->GetNotifications(permissions);
  if (!summary) {
    c.AttachError(summary.error().message);
    return c.Error(500, "failed to load notifications");
  }
  c.JSON(200, ToJson(*summary));
}

void Handler::HandleWebSocket(http::Context& c) {
  std::string token = c.req.Query("token");
  if (token.empty()) return c.Error(401, "missing token");
  auto claims = tokens_->Parse(token);
  if (!claims) return c.Error(401, "invalid token");
  // Tested after the token, so a bad token answers 401 even when the request isn't an upgrade.
  if (c.req.method != "GET" || !listsToken(c.req.headers.Get("Upgrade"), "websocket") ||
      !listsToken(c.req.headers.Get("Connection"), "upgrade")) {
    return c.Error(400, "websocket upgrade required");
  }
  Permissions permissions;
  for (const auto& code : claims->permissions) {
    if (!code.empty()) permissions.insert(code);
  }
  UpgradeRequest upgrade;
  upgrade.target = c.req.target;
  upgrade.headers = c.req.headers.All();
  // The claim counts seconds since the Unix epoch. The hub turns this instant into a timer that
  // closes the socket.
  Instant expires = std::chrono::system_clock::time_point(std::chrono::seconds(claims->exp));
  c.Status(101);
  // The lambda holds its own reference to the hub instead of `this`, so it doesn't depend on the
  // handler staying alive. It moves its captures out, so it is good for one call.
  c.res.hand_over = [hub = hub_, upgrade = std::move(upgrade), permissions = std::move(permissions),
                     expires](http::HandOver h) mutable {
    hub->Accept(std::move(h), std::move(upgrade), std::move(permissions), expires);
  };
}

}  // namespace dorvex::notifications
