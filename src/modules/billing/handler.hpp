#pragma once

#include <memory>

#include "core/http/router.hpp"
#include "modules/billing/service.hpp"

namespace dorvex::billing {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  // Every route under `authed` (/api/v1 behind the access-token check): reads for billing
  // readers, changes for billing managers.
  void RegisterRoutes(const http::RouteGroup& authed);

  void ListBills(http::Context& c);
  void GetBill(http::Context& c);
  void GetBillByReservation(http::Context& c);
  void ListUnified(http::Context& c);
  void CreateBill(http::Context& c);
  void AddItem(http::Context& c);
  void AddPayment(http::Context& c);
  void Finalize(http::Context& c);
  void Void(http::Context& c);

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace dorvex::billing
