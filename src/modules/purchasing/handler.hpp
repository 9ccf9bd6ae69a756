#pragma once

#include <memory>

#include "core/http/router.hpp"
#include "modules/purchasing/service.hpp"

namespace dorvex::purchasing {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  // Suppliers and purchase orders under `authed` (/api/v1 behind the access-token check), each
  // group with its permission guard.
  void RegisterRoutes(const http::RouteGroup& authed);

  void ListSuppliers(http::Context& c);
  void CreateSupplier(http::Context& c);
  void UpdateSupplier(http::Context& c);
  void DeleteSupplier(http::Context& c);
  void CreatePurchaseOrder(http::Context& c);
  void ListPurchaseOrders(http::Context& c);
  void GetPurchaseOrder(http::Context& c);
  void ReceivePurchaseOrder(http::Context& c);
  void ApprovePurchaseOrder(http::Context& c);
  void RejectPurchaseOrder(http::Context& c);

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace dorvex::purchasing
