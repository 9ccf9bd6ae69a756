/*
 * Turns recipes into JSON, describes their request and response shapes, and computes how much of
 * each item a number of servings uses up. The request records hold the field rules applied when a
 * body is bound, and the schemas describe what the ToJson functions write, so a field added to one
 * side has to be added to the other. NeedsFor stands apart as plain arithmetic on the recipe
 * lines.
 */
#include "modules/recipes/model.hpp"

#include <algorithm>

#include "core/json/json.hpp"

namespace dorvex::recipes {

using namespace openapi;

nlohmann::json ToJson(const RecipeLine& l) {
  nlohmann::json j = {{"id", l.id},
                      {"recipe_id", l.recipe_id},
                      {"item_id", l.item_id},
                      {"quantity", l.quantity},
                      {"waste_pct", l.waste_pct},
                      {"created_at", json::TimeToJson(l.created_at)},
                      {"updated_at", json::TimeToJson(l.updated_at)}};
  // The key is left out, not set to null, when the item was not loaded. RecipeSchema names "item"
  // in its extra list for this reason.
  if (l.item) j["item"] = inventory::ToJson(*l.item);
  return j;
}

nlohmann::json ToJson(const Recipe& r) {
  nlohmann::json lines = nlohmann::json::array();
  for (const auto& l : r.lines) lines.push_back(ToJson(l));
  return {{"id", r.id},
          {"name", r.name},
          {"code", r.code},
          {"description", r.description},
          {"is_active", r.is_active},
          {"created_at", json::TimeToJson(r.created_at)},
          {"updated_at", json::TimeToJson(r.updated_at)},
          {"lines", std::move(lines)}};
}

// The line is a named schema of its own, referred to from the recipe's array. Names and types must
// match the two ToJson functions above.
Schema RecipeSchema() {
  auto line = Ref("RecipeLine", Object({{"id", UuidText()},
                                        {"recipe_id", UuidText()},
                                        {"item_id", UuidText()},
                                        {"quantity", Number()},
                                        {"waste_pct", Number()},
                                        {"created_at", DateTime()},
                                        {"updated_at", DateTime()},
                                        {"item", inventory::ItemSchema()}},
                                       {"item"}));
  return Ref("Recipe", Object({{"id", UuidText()},
                               {"name", String()},
                               {"code", String()},
                               {"description", String()},
                               {"is_active", Boolean()},
                               {"created_at", DateTime()},
                               {"updated_at", DateTime()},
                               {"lines", ArrayOf(line)}}));
}

namespace {

const json::Record<CreateRecipeLineRequest>& lineRecord() {
  using R = CreateRecipeLineRequest;
  // A local static is built once, on the first call, and lives until the program ends, so the
  // returned reference stays valid for the records that use it.
  static const auto r = json::Record<R>("CreateRecipeLineRequest")
                            .Field("item_id", "ItemID", &R::ItemID, "required")
                            .Field("quantity", "Quantity", &R::Quantity, "required")
                            .Field("waste_pct", "WastePct", &R::WastePct);
  return r;
}

}  // namespace

const json::Record<CreateRecipeRequest>& CreateRecipeRequestRecord() {
  using R = CreateRecipeRequest;
  static const auto r = json::Record<R>("CreateRecipeRequest")
                            .Field("name", "Name", &R::Name, "required,max=120")
                            .Field("code", "Code", &R::Code, "required,max=40")
                            .Field("description", "Description", &R::Description)
                            .Field("lines", "Lines", &R::Lines, "required,min=1,dive", lineRecord());
  return r;
}

const json::Record<UpdateRecipeRequest>& UpdateRecipeRequestRecord() {
  using R = UpdateRecipeRequest;
  // Name and code lack "required" because an update may leave them out. The lines are required
  // with at least one entry, since an update replaces the whole set.
  static const auto r = json::Record<R>("UpdateRecipeRequest")
                            .Field("name", "Name", &R::Name, "max=120")
                            .Field("code", "Code", &R::Code, "max=40")
                            .Field("lines", "Lines", &R::Lines, "required,min=1,dive", lineRecord());
  return r;
}

const json::Record<ConsumeRecipeRequest>& ConsumeRecipeRequestRecord() {
  using R = ConsumeRecipeRequest;
  static const auto r = json::Record<R>("ConsumeRecipeRequest")
                            .Field("recipe_id", "RecipeID", &R::RecipeID, "required")
                            .Field("location_id", "LocationID", &R::LocationID, "required")
                            .Field("servings", "Servings", &R::Servings, "required")
                            .Field("reference_id", "ReferenceID", &R::ReferenceID)
                            .Field("remarks", "Remarks", &R::Remarks);
  return r;
}

std::vector<ItemNeed> NeedsFor(const std::vector<RecipeLine>& lines, const Decimal& servings) {
  std::vector<ItemNeed> needs;
  const Decimal hundred(100);
  for (const auto& l : lines) {
    // The waste percentage is added on top: 4 servings of 0.25 with 10 percent waste give 4 × 0.25
    // × 1.1 = 1.1.
    Decimal factor = Decimal(1) + l.waste_pct / hundred;
    Decimal add = servings * l.quantity * factor;
    // An item may appear on several lines. Merging them gives one need per item, in order of first
    // appearance, so a stock check sees the full amount and not each part separately.
    auto it = std::find_if(needs.begin(), needs.end(),
                           [&](const ItemNeed& n) { return n.item_id == l.item_id; });
    if (it == needs.end()) {
      needs.push_back({l.item_id, add.Qty()});
    } else {
      // The new amount is added unrounded and the sum then goes through Qty(), so the stored
      // quantity is in rounded form after each line.
      it->quantity = (it->quantity + add).Qty();
    }
  }
  return needs;
}

}  // namespace dorvex::recipes
