#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/json/binding.hpp"
#include "core/openapi/doc.hpp"
#include "core/values/date.hpp"
#include "core/values/decimal.hpp"
#include "core/values/uuid.hpp"
#include "modules/inventory/model.hpp"

// Recipes share the inventory module's errors ("not found", "invalid input", "resource
// conflict", "insufficient stock"): they are part of the stock ledger.
namespace dorvex::recipes {

struct RecipeLine {
  Uuid id;
  Uuid recipe_id;
  Uuid item_id;
  Decimal quantity;   // per serving, in the item's unit (6 places)
  Decimal waste_pct;  // added on top of the quantity
  Instant created_at{};
  Instant updated_at{};
  std::optional<inventory::Item> item;  // when loaded
};

struct Recipe {
  Uuid id;
  std::string name;
  std::string code;
  std::string description;
  bool is_active = true;
  Instant created_at{};
  Instant updated_at{};
  std::vector<RecipeLine> lines;
};

nlohmann::json ToJson(const RecipeLine& l);
nlohmann::json ToJson(const Recipe& r);
openapi::Schema RecipeSchema();

struct CreateRecipeLineRequest {
  Uuid ItemID;
  Decimal Quantity;
  Decimal WastePct;
};

struct CreateRecipeRequest {
  std::string Name;
  std::string Code;
  std::string Description;
  std::vector<CreateRecipeLineRequest> Lines;
};

struct UpdateRecipeRequest {
  std::optional<std::string> Name;
  std::optional<std::string> Code;
  std::vector<CreateRecipeLineRequest> Lines;
};

struct ConsumeRecipeRequest {
  Uuid RecipeID;
  Uuid LocationID;
  Decimal Servings;
  std::optional<Uuid> ReferenceID;
  std::string Remarks;
};

const json::Record<CreateRecipeRequest>& CreateRecipeRequestRecord();
const json::Record<UpdateRecipeRequest>& UpdateRecipeRequestRecord();
const json::Record<ConsumeRecipeRequest>& ConsumeRecipeRequestRecord();

// The stock one use of a recipe needs: per item, servings × quantity × (1 + waste / 100) summed
// over the lines in line order, rounded to 3 places after each addition. Items keep the order of
// their first line.
struct ItemNeed {
  Uuid item_id;
  Decimal quantity;
};
std::vector<ItemNeed> NeedsFor(const std::vector<RecipeLine>& lines, const Decimal& servings);

}  // namespace dorvex::recipes
