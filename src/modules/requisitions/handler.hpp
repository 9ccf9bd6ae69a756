/*
 * Binds the requisition endpoints to a shared service, each handler method turning one request
 * into one service call and its answer.
 */
#pragma once

#include <memory>

#include "core/http/router.hpp"
#include "modules/requisitions/service.hpp"

namespace dorvex::requisitions {

// Registered routes capture `this`, so the handler must outlive the router that holds them.
class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  // The requisition routes under `authed` (/api/v1 behind the access-token check).
  void RegisterRoutes(const http::RouteGroup& authed);

  void CreateRequisition(http::Context& c);
  void FulfilRequisition(http::Context& c);
  void ListRequisitions(http::Context& c);
  void GetRequisition(http::Context& c);
  void ApproveRequisition(http::Context& c);
  void RejectRequisition(http::Context& c);

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace dorvex::requisitions
