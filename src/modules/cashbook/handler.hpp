#pragma once

#include <memory>

#include "core/http/router.hpp"
#include "modules/cashbook/service.hpp"

namespace dorvex::cashbook {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  // Every route under `authed` (/api/v1 behind the access-token check), guarded by
  // cashbook:manage.
  void RegisterRoutes(const http::RouteGroup& authed);

  void CreateCategory(http::Context& c);
  void ListCategories(http::Context& c);
  void CreateEntry(http::Context& c);
  void ListEntries(http::Context& c);
  void GetEntry(http::Context& c);
  void GetSummary(http::Context& c);
  void CreateTransfer(http::Context& c);

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace dorvex::cashbook
