#pragma once

#include <memory>

#include "core/http/router.hpp"
#include "modules/settings/service.hpp"

namespace dorvex::settings {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  // Reads for any signed-in user, changes behind settings:manage; `authed` is /api/v1 behind
  // the access-token check.
  void RegisterRoutes(const http::RouteGroup& authed);

  void GetSettings(http::Context& c);
  void UpdateSettings(http::Context& c);
  void UploadLogo(http::Context& c);
  void DeleteLogo(http::Context& c);
  void ListCharges(http::Context& c);
  void CreateCharge(http::Context& c);
  void UpdateCharge(http::Context& c);
  void DeleteCharge(http::Context& c);

  // The largest logo upload, the whole request counted.
  static constexpr size_t kLogoLimit = 2 * 1024 * 1024;

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace dorvex::settings
