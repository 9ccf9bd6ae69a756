#pragma once

#include <functional>
#include <memory>

#include "core/http/router.hpp"
#include "modules/payables/service.hpp"

namespace dorvex::payables {

// Refreshes the staff notification feed of those who manage stock; runs after a void commits.
using RefreshNotificationsFn = std::function<void()>;

class APHandler {
 public:
  APHandler(std::shared_ptr<APService> service, RefreshNotificationsFn refresh)
      : service_(std::move(service)), refresh_(std::move(refresh)) {}

  // The supplier-bill routes under `authed`, behind inventory:purchase_orders:manage.
  void RegisterRoutes(const http::RouteGroup& authed);

  void CreateBill(http::Context& c);
  void ListBills(http::Context& c);
  void GetBill(http::Context& c);
  void UpdateBill(http::Context& c);
  void PayBill(http::Context& c);
  void VoidBill(http::Context& c);

 private:
  std::shared_ptr<APService> service_;
  RefreshNotificationsFn refresh_;
};

}  // namespace dorvex::payables
