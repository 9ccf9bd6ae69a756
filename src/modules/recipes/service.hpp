#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/values/clock.hpp"
#include "modules/inventory/service.hpp"
#include "modules/recipes/model.hpp"
#include "modules/recipes/repository.hpp"

namespace dorvex::recipes {

// Asks for today's automatic cashbook entries to be recomputed; returns at once.
using CashbookRefreshFn = std::function<void()>;

// One dish's draw on stock: a recipe, the location it is cooked from, the servings.
struct RecipeUse {
  Uuid recipe_id;
  Uuid location_id;
  Decimal servings;
};

// Recipes and their consumption. A consumption draws its stock through the inventory module's
// primitives and follows its lock order: every stock row the uses touch is locked in one
// statement in (item, location) order, then the items by id, then batches as they are drawn;
// each use visits its items by id. So two consumptions (or two orders) touching the same
// ingredients in any order never deadlock.
class Service {
 public:
  Service(std::shared_ptr<db::Database> db, std::shared_ptr<inventory::Service> inventory,
          std::shared_ptr<const Clock> clock, CashbookRefreshFn refresh = {})
      : db_(std::move(db)),
        inventory_(std::move(inventory)),
        clock_(std::move(clock)),
        refresh_(std::move(refresh)) {}

  Result<Recipe> CreateRecipe(const CreateRecipeRequest& req);
  Result<Recipe> GetRecipe(const Uuid& id);  // lines with their items
  Result<std::vector<Recipe>> ListRecipes(bool include_inactive, std::string_view limit,
                                          std::string_view offset);
  Result<Recipe> UpdateRecipe(const Uuid& id, const UpdateRecipeRequest& req);

  // A consumption on its own: one transaction, then the cashbook refresh.
  Status ConsumeRecipe(uint64_t user, const Uuid& recipe, const Uuid& location,
                       const Decimal& servings, std::optional<Uuid> reference,
                       std::string_view remarks);
  // Every use in the caller's transaction (an order's dishes): all of them or, on the first
  // failure, an error (with `failed` set to the index of the use) and the transaction left for
  // the caller to roll back. Each use writes one "RECIPE_USE" movement per item, referring to
  // `reference`, or to the recipe when there is none.
  Status ConsumeInTx(db::Tx& tx, uint64_t user, const std::vector<RecipeUse>& uses,
                     std::optional<Uuid> reference, std::string_view remarks,
                     std::size_t* failed = nullptr);

 private:
  Result<Recipe> withItems(Recipe r);

  std::shared_ptr<db::Database> db_;
  std::shared_ptr<inventory::Service> inventory_;
  std::shared_ptr<const Clock> clock_;
  CashbookRefreshFn refresh_;
  Repository repo_;
};

}  // namespace dorvex::recipes
