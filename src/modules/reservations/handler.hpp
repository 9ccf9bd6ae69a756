#pragma once

#include <memory>

#include "core/http/router.hpp"
#include "modules/reservations/service.hpp"

namespace dorvex::reservations {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  // Every route under `authed` (/api/v1 behind the access-token check): reads for the reservation
  // readers, writes for reservations:manage, approval for reservations:approve.
  void RegisterRoutes(const http::RouteGroup& authed);

  void ListReservations(http::Context& c);
  void GetReservation(http::Context& c);
  void ListCheckedIn(http::Context& c);
  void CreateReservation(http::Context& c);
  void UpdateReservation(http::Context& c);
  void CheckIn(http::Context& c);
  void CheckOut(http::Context& c);
  void CancelReservation(http::Context& c);
  void ApproveReservation(http::Context& c);
  void WalkIn(http::Context& c);

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace dorvex::reservations
