/*
 * Declares the HTTP side of the menu and orders: RegisterRoutes ties each route to one of the
 * request methods, which call the shared service and write their answer to the context.
 */
#pragma once

#include <memory>

#include "core/http/router.hpp"
#include "modules/pos/service.hpp"

namespace dorvex::pos {

class Handler {
 public:
  // Keeps a share in the service; the request methods use the pointer unchecked, so it must not be
  // null.
  explicit Handler(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  // The menu and order routes under `authed`, each group behind its permission guard.
  void RegisterRoutes(const http::RouteGroup& authed);

  void CreateMenuCategory(http::Context& c);
  void ListMenuCategories(http::Context& c);
  void UpdateMenuCategory(http::Context& c);
  void DeleteMenuCategory(http::Context& c);
  void CreateMenuItem(http::Context& c);
  void ListMenuItems(http::Context& c);
  void UpdateMenuItem(http::Context& c);
  void ReorderMenuItems(http::Context& c);
  void ListPOSOrders(http::Context& c);
  void GetPOSOrder(http::Context& c);
  void CreatePOSOrder(http::Context& c);
  void CompletePOSOrder(http::Context& c);
  void CancelPOSOrder(http::Context& c);

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace dorvex::pos
