#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/kit/values.hpp"
#include "modules/pos/model.hpp"

namespace dorvex::pos {

// The columns a menu-item update writes; absent ones keep their value.
struct MenuItemPatch {
  std::optional<std::string> name, code, category, description;
  std::optional<Decimal> price;
  std::optional<bool> is_active;
  std::optional<int64_t> sort_order;
  std::optional<Uuid> recipe_id, inventory_location_id;
  bool clear_recipe = false;
  bool Empty() const {
    return !name && !code && !category && !description && !price && !is_active && !sort_order &&
           !recipe_id && !inventory_location_id && !clear_recipe;
  }
};

struct OrderFilter {
  std::optional<std::string> status, order_type;
  kit::Paging paging;
};

// SQL of the menu and order tables; it holds no state and runs where its caller says.
class Repository {
 public:
  // Categories.
  Result<MenuItemCategory> InsertCategory(db::Executor& ex, const std::string& name, Instant now);
  Result<std::vector<MenuItemCategory>> ListCategories(db::Executor& ex);
  Result<std::optional<MenuItemCategory>> FindCategory(db::Executor& ex, const Uuid& id);
  Result<bool> CategoryExists(db::Executor& ex, const std::string& name);
  Result<int64_t> RenameCategory(db::Executor& ex, const Uuid& id, const std::string& name);
  Result<int64_t> CountItemsInCategory(db::Executor& ex, const Uuid& id);
  Result<int64_t> DeleteCategory(db::Executor& ex, const Uuid& id);

  // Menu items.
  Result<Uuid> InsertMenuItem(db::Executor& ex, const MenuItem& i, Instant now);
  Result<std::optional<MenuItem>> FindMenuItem(db::Executor& ex, const Uuid& id);
  Result<std::vector<MenuItem>> ListMenuItems(db::Executor& ex, const std::string& category,
                                              bool include_inactive);
  Result<int64_t> UpdateMenuItem(db::Executor& ex, const Uuid& id, const MenuItemPatch& p,
                                 Instant now);
  Result<int64_t> SetSortOrder(db::Executor& ex, const Uuid& id, int64_t position);
  // Per menu item with a recipe and a location: whether every recipe line is covered for one
  // serving at that location.
  Result<std::map<Uuid, bool>> Availability(db::Executor& ex, const std::vector<Uuid>& items);

  // Orders.
  Status InsertOrder(db::Executor& ex, const POSOrder& o, Instant now);
  Result<int64_t> SetBill(db::Executor& ex, const Uuid& id, const Uuid& bill_id, Instant now);
  // Moves the order to `to`; only from OPEN when `only_open`. Answers the rows changed.
  Result<int64_t> SetStatus(db::Executor& ex, const Uuid& id, std::string_view to, bool only_open,
                            Instant now);
  Result<std::optional<POSOrder>> FindOrder(db::Executor& ex, const Uuid& id);  // with children
  Result<std::vector<POSOrder>> ListOrders(db::Executor& ex, const OrderFilter& f);  // items only
};

}  // namespace dorvex::pos
