#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/values/clock.hpp"
#include "modules/pos/model.hpp"
#include "modules/pos/repository.hpp"

namespace dorvex::pos {

// An order line as the guest's bill receives it; a package line is billed at 0.00.
struct BillLine {
  std::string name;
  Decimal quantity;
  Decimal unit_price;
  bool is_package = false;
};
struct BillCharge {
  std::string name;
  std::string charge_type;
  Decimal amount;
};
// One dish's draw on stock.
struct DishUse {
  Uuid recipe_id;
  Uuid location_id;
  Decimal servings;
};

// The reservation's booking type (RO, BB, HB, FB); an error counts as none.
using GetBookingTypeFn = std::function<Result<std::string>(const Uuid& reservation_id)>;
// Posts the order to the reservation's bill inside the order's transaction; answers the bill.
using AddToBillFn = std::function<Result<Uuid>(
    db::Tx& tx, const Uuid& reservation_id, const std::vector<BillLine>& lines,
    const Uuid& order_id, std::string_view order_number, const Decimal& discount_total,
    const std::vector<BillCharge>& charges, const Decimal& tax_amount,
    std::string_view guest_name, uint64_t user_id)>;
// Draws every dish's recipe from stock inside the order's transaction, or fails with `failed`
// set to the index of the dish that could not be served.
using ConsumeRecipesFn =
    std::function<Status(db::Tx& tx, const std::vector<DishUse>& uses, const Uuid& order_id,
                         uint64_t user_id, std::size_t* failed)>;
// Asks for today's automatic cashbook entries to be recomputed; returns at once.
using CashbookRefreshFn = std::function<void()>;

// The restaurant menu and point-of-sale orders.
//
// An order is one transaction: its number (under the series lock), the order with its lines and
// charges, the posting to the guest's bill (the bill's lock and row), the stock of every dish
// (stock rows in one ordered lock, items by id, batches) and its completion commit together.
// When the bill or the stock refuses it, all of that rolls back and the order is stored
// CANCELLED in a transaction of its own, so a refused order never leaves a bill line or a stock
// deduction behind.
class Service {
 public:
  struct Hooks {
    GetBookingTypeFn get_booking_type;
    AddToBillFn add_to_bill;
    ConsumeRecipesFn consume_recipes;
    CashbookRefreshFn cashbook_refresh;
  };

  Service(std::shared_ptr<db::Database> db, std::shared_ptr<const Clock> clock, Hooks hooks)
      : db_(std::move(db)), clock_(std::move(clock)), hooks_(std::move(hooks)) {}

  Result<MenuItemCategory> CreateCategory(std::string_view name);
  Result<std::vector<MenuItemCategory>> ListCategories();
  Result<MenuItemCategory> UpdateCategory(const Uuid& id, std::string_view name);
  Status DeleteCategory(const Uuid& id);

  Result<MenuItem> CreateMenuItem(const CreateMenuItemRequest& req);
  Result<std::vector<MenuItem>> ListMenuItems(std::string_view category, bool include_inactive);
  Result<MenuItem> UpdateMenuItem(const Uuid& id, const UpdateMenuItemRequest& req);
  Status ReorderMenuItems(const std::vector<Uuid>& order);

  Result<std::vector<POSOrder>> ListOrders(const OrderListQuery& q);
  Result<POSOrder> GetOrder(const Uuid& id);
  Result<POSOrder> CreateOrder(uint64_t user_id, const CreatePOSOrderRequest& req);
  Result<POSOrder> CompleteOrder(const Uuid& id);
  Result<POSOrder> CancelOrder(const Uuid& id);

 private:
  Result<POSOrder> finishOpen(const Uuid& id, std::string_view to);
  void refresh();

  std::shared_ptr<db::Database> db_;
  std::shared_ptr<const Clock> clock_;
  Hooks hooks_;
  Repository repo_;
};

}  // namespace dorvex::pos
