/*
 * Serves the first-run setup API over HTTP and keeps it to browsers on this computer.
 * RegisterRoutes puts one guard in front of four routes; a request that passes reaches a method
 * that binds the body where there is one, calls the service and turns its error kind into a status
 * code. The handler holds no setup state of its own, so what is allowed at a given moment is
 * decided by the service.
 */
#include "modules/setup/handler.hpp"

#include "core/http/headers.hpp"
#include "core/kit/handler.hpp"

namespace dorvex::setup {

namespace {

bool isLoopbackIp(std::string_view ip) {
  if (ip.starts_with("::ffff:")) ip.remove_prefix(7);
  return ip.starts_with("127.") || ip == "::1";
}


}  // namespace

bool IsLocalRequest(const http::Request& req) {
  if (!req.conn || !isLoopbackIp(req.conn->remote_ip)) return false;
  const std::string host = req.headers.Get("Host");
  const std::string port = std::to_string(req.conn->local_port);
  bool host_ok = false;
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (http::EqualsIgnoreCase(host, std::string(name) + ":" + port)) host_ok = true;
  }
  if (!host_ok) return false;
  // Browsers may leave Origin out of a same-origin GET, so its absence passes; "null" or another
  // port fails.
  if (req.headers.Has("Origin") &&
      !http::EqualsIgnoreCase(req.headers.Get("Origin"), "http://" + host)) {
    return false;
  }
  return true;
}

void Handler::RegisterRoutes(const http::RouteGroup& api) {
  using openapi::Doc;
  if (!local_) return;
  // The guard and the route handlers capture `this`, so the Handler must outlive the routes.
  auto local = api.Group("", {http::Guard(
                                 [this](http::Context& c) {
                                   if (!local_(c.req) || !IsLocalRequest(c.req)) {
                                     return c.AbortWithError(403, kMainComputerOnly);
                                   }
                                   c.Next();
                                 },
                                 openapi::Access{.local_only = true})});
  local.GET(
      "/setup/status", [this](http::Context& c) { Status(c); },
      Doc("Whether first-run setup is complete")
          .Returns(200, openapi::Object({{"setup_complete", openapi::Boolean()},
                                         {"client_mode_available", openapi::Boolean()}})));
  local.POST(
      "/setup", [this](http::Context& c) { Setup(c); },
      Doc("First-run setup: the hotel and its administrator")
          .Body(RequestRecord())
          .Returns(200, ResultSchema())
          .Errors({409}));
  local.GET(
      "/setup/main-computers", [this](http::Context& c) { MainComputers(c); },
      Doc("Main computers found on the network")
          .Returns(200,
                   openapi::Object({{"main_computers", openapi::ArrayOf(MainComputerSchema())}}))
          .Errors({404}));
  local.POST(
      "/setup/client-mode", [this](http::Context& c) { ClientMode(c); },
      Doc("Make this computer a client of a main computer")
          .Body(ClientModeRequestRecord())
          .Returns(200, openapi::Object({{"restarting", openapi::Boolean()}}))
          .Errors({404, 409}));
}

void Handler::Status(http::Context& c) {
  auto complete = service_->SetupComplete();
  if (!complete) return c.Error(500, complete.error().message);
  c.JSON(200, {{"setup_complete", *complete},
               {"client_mode_available", service_->ClientModeAvailable()}});
}

void Handler::Setup(http::Context& c) {
  auto req = kit::Bind(c, RequestRecord());
  if (!req) return;
  auto result = service_->Setup(*req);
  if (!result) {
    const Error& e = result.error();
    if (e.kind == ErrorKind::kConflict) return c.Error(409, e.message);
    if (e.kind == ErrorKind::kInvalidInput) return c.Error(400, e.message);
    return c.Error(500, e.message);
  }
  c.JSON(200, ToJson(*result));
}

void Handler::MainComputers(http::Context& c) {
  auto found = service_->MainComputers();
  if (!found) {
    if (found.error().kind == ErrorKind::kNotFound) return c.Error(404, kNotAvailable);
    return c.Error(500, found.error().message);
  }
  // Starts as an array so that finding nothing answers [] and not null.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& m : *found) list.push_back(ToJson(m));
  c.JSON(200, {{"main_computers", std::move(list)}});
}

void Handler::ClientMode(http::Context& c) {
  // Tested before the body is bound, so without client mode even a malformed body gets 404.
  if (!service_->ClientModeAvailable()) return c.Error(404, kNotAvailable);
  auto req = kit::Bind(c, ClientModeRequestRecord());
  if (!req) return;
  if (auto st = service_->ChooseMainComputer(req->URL); !st) {
    const Error& e = st.error();
    if (e.kind == ErrorKind::kConflict) return c.Error(409, e.message);
    if (e.kind == ErrorKind::kInvalidInput) return c.Error(400, e.message);
    if (e.kind == ErrorKind::kNotFound) return c.Error(404, kNotAvailable);
    return c.Error(500, e.message);
  }
  c.JSON(200, {{"restarting", true}});
}

}  // namespace dorvex::setup
