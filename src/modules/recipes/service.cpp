/*
 * Creates, reads and updates recipes, and turns servings into draws on stock. A create or update
 * runs in one transaction and then answers with what GetRecipe reads back, inventory items
 * attached. Consumption makes two passes over the uses: the first loads the recipes, computes
 * their needs and collects the stock rows involved; the second checks, draws and records each
 * need. The locks are taken between the two, so no stock is changed before all the stock rows are
 * held.
 */
#include "modules/recipes/service.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "core/db/errors.hpp"
#include "core/log/logger.hpp"
#include "core/values/text.hpp"

namespace dorvex::recipes {

namespace {

using inventory::ErrInsufficientStock;
using inventory::ErrInvalid;
using inventory::ErrNotFound;

// A stock row holding this much less than the need still covers it (rounding of earlier draws).
const Decimal kStockSlack("0.0001");

// Checks and rounds the request's lines and gives each a new id. The recipe_id is left unset,
// because InsertLines takes it as its own argument. The waste range is checked only when
// `bound_waste` is set, as CreateRecipe does.
Result<std::vector<RecipeLine>> buildLines(const std::vector<CreateRecipeLineRequest>& in,
                                           bool bound_waste) {
  if (in.empty()) return Fail(ErrInvalid("at least one recipe line is required"));
  std::vector<RecipeLine> out;
  for (const auto& l : in) {
    if (!l.Quantity.IsPositive()) return Fail(ErrInvalid("recipe quantity must be positive"));
    if (bound_waste && (l.WastePct < Decimal(0) || l.WastePct > Decimal(100))) {
      return Fail(ErrInvalid("waste_pct must be between 0 and 100"));
    }
    RecipeLine line;
    line.id = Uuid::NewV4();
    line.item_id = l.ItemID;
    line.quantity = l.Quantity.RecipeQty();
    line.waste_pct = l.WastePct.Round(3);
    out.push_back(std::move(line));
  }
  return out;
}

// A name or code taken twice, or a line naming no item.
const db::Meaning kRecipeWrite{
    .unique = inventory::ErrConflict(),
    .foreign_key = ErrInvalid("item_id is invalid")};

// The whole trimmed text must be a number: " 25 " gives 25, while "25x", blank text and a value
// too large for int64 give nothing. from_chars takes no plus sign, so "+5" gives nothing either.
std::optional<int64_t> parseInt(std::string_view text) {
  std::string t = text::Trim(text);
  if (t.empty()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

// Puts the inventory item on each line, with a map so that an item found for one line is not
// fetched again for the next. An item that is not found leaves its line without one instead of
// failing the whole recipe.
Result<Recipe> Service::withItems(Recipe r) {
  std::map<Uuid, inventory::Item> items;
  for (auto& l : r.lines) {
    auto it = items.find(l.item_id);
    if (it == items.end()) {
      auto found = inventory_->Repo().FindItem(*db_, l.item_id, false);
      if (!found) return Fail(found.error().Wrap("get recipe"));
      if (!*found) continue;
      it = items.emplace(l.item_id, std::move(**found)).first;
    }
    l.item = it->second;
  }
  return r;
}

Result<Recipe> Service::CreateRecipe(const CreateRecipeRequest& req) {
  Recipe r;
  r.name = text::Trim(req.Name);
  r.code = text::NormalizeCode(req.Code);
  if (r.name.empty() || r.code.empty()) {
    return Fail(ErrInvalid("recipe name and code are required"));
  }
  auto lines = buildLines(req.Lines, true);
  if (!lines) return Fail(lines.error());
  r.id = Uuid::NewV4();
  r.description = text::Trim(req.Description);
  r.is_active = true;
  // One instant serves the recipe and its lines, so the first line carries the recipe's own
  // created_at.
  const Instant now = clock_->Now();
  auto st = db_->InTx([&](db::Tx& tx) -> Status {
    if (auto in = repo_.InsertRecipe(tx, r, now); !in) {
      return Fail(db::Translate(in.error(), kRecipeWrite).Wrap("create recipe"));
    }
    if (auto in = repo_.InsertLines(tx, r.id, *lines, now); !in) {
      return Fail(db::Translate(in.error(), kRecipeWrite).Wrap("create recipe lines"));
    }
    return Ok();
  });
  // A conflict is answered with a plain conflict error, without the context that was wrapped
  // around it inside the transaction.
  if (!st) {
    if (st.error().Is(ErrorKind::kConflict)) {
      return Fail(inventory::ErrConflict());
    }
    return Fail(st.error());
  }
  return GetRecipe(r.id);
}

Result<Recipe> Service::GetRecipe(const Uuid& id) {
  auto r = db_->ReadTx([&](db::Tx& tx) { return repo_.FindRecipe(tx, id, false, false); });
  if (!r) return Fail(r.error().Wrap("get recipe"));
  if (!*r) return Fail(ErrNotFound());
  return withItems(std::move(**r));
}

Result<std::vector<Recipe>> Service::ListRecipes(bool include_inactive, std::string_view limit,
                                                 std::string_view offset) {
  kit::Paging p;
  auto l = parseInt(limit);
  // A missing, unreadable or non-positive limit falls back to 100 and a large one is capped: "0"
  // gives 100 and "900" gives 500.
  p.limit = (!l || *l <= 0) ? 100 : std::min<int64_t>(*l, 500);
  // The offset is stricter than the limit: blank text keeps the default, but unreadable or
  // negative text is refused.
  if (!text::Trim(offset).empty()) {
    auto o = parseInt(offset);
    if (!o || *o < 0) return Fail(ErrInvalid("invalid pagination"));
    p.offset = *o;
  }
  auto list = db_->ReadTx(
      [&](db::Tx& tx) { return repo_.ListRecipes(tx, include_inactive, p); });
  if (!list) return Fail(list.error().Wrap("list recipes"));
  std::vector<Recipe> out;
  for (auto& r : *list) {
    auto full = withItems(std::move(r));
    if (!full) return Fail(full.error());
    out.push_back(std::move(*full));
  }
  return out;
}

// Replaces the full set of lines: the old ones are deleted and the sent ones inserted under new
// ids, so a request without lines is refused before the transaction starts.
Result<Recipe> Service::UpdateRecipe(const Uuid& id, const UpdateRecipeRequest& req) {
  auto lines = buildLines(req.Lines, false);
  if (!lines) return Fail(lines.error());
  const Instant now = clock_->Now();
  auto st = db_->InTx([&](db::Tx& tx) -> Status {
    // Locks the recipe row, inactive recipes included. Concurrent updates of one recipe therefore
    // run one after the other, and a name or code left out is filled from the current value.
    auto found = repo_.FindRecipe(tx, id, false, true);
    if (!found) return Fail(found.error().Wrap("get recipe for update"));
    if (!*found) return Fail(ErrNotFound());
    // A member left out keeps the stored value; one that is sent is stored as sent.
    std::string name = req.Name ? *req.Name : (*found)->name;
    std::string code = req.Code ? *req.Code : (*found)->code;
    if (auto n = repo_.UpdateNameCode(tx, id, name, code, now); !n) {
      return Fail(n.error().Wrap("update recipe"));
    }
    if (auto d = repo_.DeleteLines(tx, id); !d) {
      return Fail(d.error().Wrap("delete old recipe lines"));
    }
    if (auto in = repo_.InsertLines(tx, id, *lines, now); !in) {
      return Fail(in.error().Wrap("create new recipe lines"));
    }
    return Ok();
  });
  if (!st) return Fail(st.error());
  return GetRecipe(id);
}

Status Service::ConsumeRecipe(uint64_t user, const Uuid& recipe, const Uuid& location,
                              const Decimal& servings, std::optional<Uuid> reference,
                              std::string_view remarks) {
  if (user == 0) return Fail(ErrInvalid("logged_by is required"));
  if (!servings.IsPositive()) return Fail(ErrInvalid("servings must be positive"));
  auto st = db_->RunInTx([&](db::Tx& tx) {
    return ConsumeInTx(tx, user, {{recipe, location, servings}}, reference, remarks);
  });
  if (!st) return st;
  // The refresh comes after the transaction has succeeded, so that it can count this draw. A
  // service built without a callback skips it.
  if (refresh_) refresh_();
  return Ok();
}

Status Service::ConsumeInTx(db::Tx& tx, uint64_t user, const std::vector<RecipeUse>& uses,
                            std::optional<Uuid> reference, std::string_view remarks,
                            std::size_t* failed) {
  if (user == 0) return Fail(ErrInvalid("logged_by is required"));
  const std::string note = text::Trim(remarks);
  struct Plan {
    Uuid recipe_id;
    Uuid location_id;
    std::vector<ItemNeed> needs;  // by item id
  };
  // Holds one plan per use in the same order, so an index into `plans` is also the index into
  // `uses` that the second pass reports through `failed`.
  std::vector<Plan> plans;
  std::vector<inventory::StockKey> keys;
  auto fail = [&](std::size_t i, Error e) -> Status {
    if (failed) *failed = i;
    return Fail(std::move(e));
  };
  for (std::size_t i = 0; i < uses.size(); ++i) {
    const RecipeUse& u = uses[i];
    if (!u.servings.IsPositive()) return fail(i, ErrInvalid("servings must be positive"));
    const Decimal servings = u.servings.Qty();
    // Only active recipes can be consumed; an inactive one is answered as not found.
    auto recipe = repo_.FindRecipe(tx, u.recipe_id, true, false);
    if (!recipe) return fail(i, recipe.error().Wrap("load recipe for consumption"));
    if (!*recipe) return fail(i, ErrNotFound());
    // Repeats the check on the value Qty() gave, since the needs are computed from that one.
    if (!servings.IsPositive()) return fail(i, ErrInvalid("servings must be greater than zero"));
    // For 4 servings of a recipe with a single line of 0.25 and 10 percent waste, the need is 4 ×
    // 0.25 × 1.10 = 1.100.
    Plan p{u.recipe_id, u.location_id, NeedsFor((*recipe)->lines, servings)};
    // A need that rounded to zero is dropped here, so it locks no row and writes no movement.
    std::erase_if(p.needs, [](const ItemNeed& n) { return !n.quantity.IsPositive(); });
    std::sort(p.needs.begin(), p.needs.end(),
              [](const ItemNeed& a, const ItemNeed& b) { return a.item_id < b.item_id; });
    for (const auto& n : p.needs) keys.emplace_back(n.item_id, u.location_id);
    plans.push_back(std::move(p));
  }
  if (keys.empty()) return Ok();  // recipes without lines draw nothing
  auto items = inventory_->LockForStockChange(tx, keys, false, user);
  // This one call covers every use, so a failure cannot be pinned to one of them and is reported
  // under index 0.
  if (!items) return fail(0, items.error().Wrap("load item location stock for recipe"));
  auto& repo = inventory_->Repo();
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const Plan& p = plans[i];
    for (const auto& n : p.needs) {
      // The row is read afresh for each need because an earlier use may have drawn from it. With 5
      // in stock and two uses needing 3 each, the second finds 2 and fails.
      auto row = repo.FindStockRow(tx, n.item_id, p.location_id);
      if (!row) return fail(i, row.error().Wrap("load item location stock for recipe"));
      // A missing stock row counts as insufficient stock. With 2.000 in stock, a need of 2.000
      // passes and one of 2.001 does not.
      if (!*row || n.quantity > (*row)->current_stock + kStockSlack) {
        return fail(i, ErrInsufficientStock());
      }
      if (auto st = repo.AddToStockRow(tx, n.item_id, p.location_id, -n.quantity, user); !st) {
        return fail(i, st.error().Wrap("decrease location stock for recipe"));
      }
      // The item's own stock figure drops by the same quantity as the location's, so the two move
      // together.
      if (auto st = repo.AddToItemStock(tx, n.item_id, -n.quantity); !st) {
        return fail(i, st.error().Wrap("decrease item stock for recipe"));
      }
      auto cost = inventory_->ConsumeBatches(tx, n.item_id, p.location_id, n.quantity);
      if (!cost) return fail(i, cost.error());
      Decimal unit_cost = *cost;
      // When the batches yield a zero cost, the movement is valued at the item's moving average
      // cost, taken from the items returned with the locks.
      if (unit_cost.IsZero()) {
        for (const auto& it : *items) {
          if (it.id == n.item_id) unit_cost = it.moving_average_cost;
        }
      }
      inventory::StockMovement m;
      m.item_id = n.item_id;
      m.location_id = p.location_id;
      m.quantity_change = (-n.quantity).Qty();
      m.unit_cost = unit_cost.UnitCost();
      m.movement_type = "RECIPE_USE";
      m.reference_id = reference ? *reference : p.recipe_id;
      m.remarks = note;
      m.logged_by = user;
      if (auto in = repo.InsertMovement(tx, m); !in) {
        return fail(i, in.error().Wrap("create recipe consumption movement"));
      }
    }
  }
  return Ok();
}

}  // namespace dorvex::recipes
