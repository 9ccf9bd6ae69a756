/*
 * Declares the HTTP side of inventory, one method per endpoint. RegisterRoutes has to be called to
 * bind these methods to their paths; after that, requests reach them through the router and they
 * pass the work to the shared service.
 */
#pragma once

#include <memory>

#include "core/http/router.hpp"
#include "modules/inventory/service.hpp"

namespace dorvex::inventory {

class Handler {
 public:
  // Shares ownership of the service and does not test the pointer, which the handlers dereference,
  // so it must not be null.
  explicit Handler(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  // Every route under `authed` (/api/v1 behind the access-token check), each group with its
  // permission guard: inventory reads, item management, adjustments.
  void RegisterRoutes(const http::RouteGroup& authed);

  void ListItems(http::Context& c);
  void GetItem(http::Context& c);
  void ListCategories(http::Context& c);
  void CreateItem(http::Context& c);
  void UpdateItem(http::Context& c);
  void DeleteItem(http::Context& c);
  void ListMovements(http::Context& c);
  void ListBatches(http::Context& c);
  void CreateCategory(http::Context& c);
  void UpdateCategory(http::Context& c);
  void DeleteCategory(http::Context& c);
  void AdjustStock(http::Context& c);

  // The first three of these hand the caller's location scope to the service; the rest do not.
  void ListLocations(http::Context& c);
  void ListLocationItems(http::Context& c);
  void ListLocationMovements(http::Context& c);
  void CreateLocation(http::Context& c);
  void GetLocationByCode(http::Context& c);
  void UpdateLocation(http::Context& c);
  void DeleteLocation(http::Context& c);
  void UpsertLocationStock(http::Context& c);
  void ListReplenishmentSuggestions(http::Context& c);

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace dorvex::inventory
