/*
 * Declares the HTTP handlers for recipes, which pass their work to a shared recipe service.
 */
#pragma once

#include <memory>

#include "core/http/router.hpp"
#include "modules/recipes/service.hpp"

namespace dorvex::recipes {

// The registered routes capture this object's address, so it must stay alive and in place as long
// as they can be called.
class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  // The recipe routes under `authed`, behind inventory:items:manage.
  void RegisterRoutes(const http::RouteGroup& authed);

  void CreateRecipe(http::Context& c);
  void ListRecipes(http::Context& c);
  void GetRecipe(http::Context& c);
  void UpdateRecipe(http::Context& c);
  void ConsumeRecipe(http::Context& c);

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace dorvex::recipes
