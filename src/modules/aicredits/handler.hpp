#pragma once

#include <memory>
#include <string>

#include "core/http/router.hpp"
#include "modules/aicredits/service.hpp"

namespace dorvex::aicredits {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  // The staff routes under `authed` (/api/v1 behind the access-token check).
  void RegisterRoutes(const http::RouteGroup& authed);
  // The assistant service's routes under `root` (/internal/ai/credits), behind the shared secret.
  // Registered only when a secret is configured.
  void RegisterInternalRoutes(const http::RouteGroup& root, std::string secret);

  void GetBalance(http::Context& c);
  void ListTransactions(http::Context& c);
  void Topup(http::Context& c);
  void Debit(http::Context& c);

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace dorvex::aicredits
