#pragma once

#include <optional>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/kit/values.hpp"
#include "modules/recipes/model.hpp"

namespace dorvex::recipes {

// SQL of the recipe tables; it holds no state and runs where its caller says.
class Repository {
 public:
  Status InsertRecipe(db::Executor& ex, const Recipe& r, Instant now);
  Status InsertLines(db::Executor& ex, const Uuid& recipe_id, const std::vector<RecipeLine>& lines,
                     Instant now);
  Status DeleteLines(db::Executor& ex, const Uuid& recipe_id);
  Result<int64_t> UpdateNameCode(db::Executor& ex, const Uuid& id, const std::string& name,
                                 const std::string& code, Instant now);
  // The recipe with its lines (without their items); `active_only` skips an inactive one;
  // `lock` takes the row's lock for an update.
  Result<std::optional<Recipe>> FindRecipe(db::Executor& ex, const Uuid& id, bool active_only,
                                           bool lock);
  Result<std::vector<Recipe>> ListRecipes(db::Executor& ex, bool include_inactive,
                                          const kit::Paging& paging);
};

}  // namespace dorvex::recipes
