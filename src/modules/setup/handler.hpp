#pragma once

#include <functional>
#include <memory>

#include "core/http/router.hpp"
#include "modules/setup/service.hpp"

namespace dorvex::setup {

// True when the request was made on this computer: the peer is a loopback address, the Host
// header names 127.0.0.1, localhost or [::1] with the port the request arrived on, and an Origin,
// when sent, is that same origin. A page served from anywhere else cannot pass, not even through
// the browser of the person at this computer.
bool IsLocalRequest(const http::Request& req);

class Handler {
 public:
  // `local` is the host's local-request test; without one the setup routes do not exist.
  Handler(std::shared_ptr<Service> service, std::function<bool(const http::Request&)> local)
      : service_(std::move(service)), local_(std::move(local)) {}

  // The /setup routes under `api` (/api/v1), each behind the local-only guard.
  void RegisterRoutes(const http::RouteGroup& api);

  void Status(http::Context& c);
  void Setup(http::Context& c);
  void MainComputers(http::Context& c);
  void ClientMode(http::Context& c);

 private:
  std::shared_ptr<Service> service_;
  std::function<bool(const http::Request&)> local_;
};

}  // namespace dorvex::setup
