/*
 * Applies the rules for menu and orders on top of the repository: it cleans and checks input,
 * turns database errors into errors for the caller, and decides what shares a transaction.
 * Creating an order prices its lines from the menu, then stores the order, posts it to the guest
 * bill and consumes stock in one transaction. If the bill or the stock refuses, that work is
 * rolled back and a cancelled copy is stored in a second transaction. Optional hooks connect to
 * bookings, bills, stock and the cashbook; the cashbook is refreshed only after the order change
 * has succeeded.
 */
#include "modules/pos/service.hpp"

#include <algorithm>
#include <charconv>

#include "core/db/document_number.hpp"
#include "core/db/errors.hpp"
#include "core/log/logger.hpp"
#include "core/values/text.hpp"

namespace dorvex::pos {

namespace {

using text::NormalizeCode;
using text::Trim;

// Read as a printf pattern, the last field pads the number to at least five digits, so 42 becomes
// POS-00042.
const db::DocumentSeries kOrderSeries{"POS", "pos_orders", "POS-%05d"};

// Accepts a value only if the whole trimmed text is a number: "-5" gives -5, while "", "12x" and a
// value beyond 64 bits give nothing. Callers can then use one fallback for missing and malformed
// input.
std::optional<int64_t> parseInt(std::string_view t) {
  std::string s = Trim(t);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The comparison is exact, so the booking type must already be normalized, as CreateOrder does.
bool isMealPlan(std::string_view b) {
  return std::find(std::begin(kMealPlans), std::end(kMealPlans), b) != std::end(kMealPlans);
}

}  // namespace

// Runs after the order change is already stored. A standard exception from the hook is therefore
// logged rather than passed on, as the caller would otherwise see a failure for an order that
// exists.
void Service::refresh() {
  if (!hooks_.cashbook_refresh) return;
  try {
    hooks_.cashbook_refresh();
  } catch (const std::exception& e) {
    log::Line(std::string("cashbook refresh failed: ") + e.what());
  }
}

// Categories.

Result<MenuItemCategory> Service::CreateCategory(std::string_view name) {
  std::string n = Trim(name);
  if (n.empty()) return Fail(ErrInvalid("name is required"));
  auto c = repo_.InsertCategory(*db_, n, clock_->Now());
  if (!c) {
    return Fail(db::Translate(c.error(), {.unique = ErrConflict("category name already exists")})
                    .Wrap("create menu category"));
  }
  return c;
}

Result<std::vector<MenuItemCategory>> Service::ListCategories() {
  auto l = repo_.ListCategories(*db_);
  if (!l) return Fail(l.error().Wrap("list menu categories"));
  return l;
}

// Zero renamed rows means an unknown id. The category is then read again for the answer, and if it
// has been deleted in between, that too is reported as not found.
Result<MenuItemCategory> Service::UpdateCategory(const Uuid& id, std::string_view name) {
  std::string n = Trim(name);
  if (n.empty()) return Fail(ErrInvalid("name is required"));
  auto n_rows = repo_.RenameCategory(*db_, id, n);
  if (!n_rows) {
    return Fail(db::Translate(n_rows.error(),
                              {.unique = ErrConflict("category name already exists")})
                    .Wrap("update menu category"));
  }
  if (*n_rows == 0) return Fail(ErrNotFound());
  auto c = repo_.FindCategory(*db_, id);
  if (!c) return Fail(c.error().Wrap("find menu category"));
  if (!*c) return Fail(ErrNotFound());
  return std::move(**c);
}

// Looks up, counts and deletes in one transaction. The lookup comes first because the count is 0
// for an unknown id as well, which would let the deletion of nothing pass as success.
Status Service::DeleteCategory(const Uuid& id) {
  return db_->RunInTx([&](db::Tx& tx) -> Status {
    auto c = repo_.FindCategory(tx, id);
    if (!c) return Fail(c.error().Wrap("check menu category"));
    if (!*c) return Fail(ErrNotFound());
    auto used = repo_.CountItemsInCategory(tx, id);
    if (!used) return Fail(used.error().Wrap("check category usage"));
    if (*used > 0) {
      return Fail(ErrConflict("category is in use by " + std::to_string(*used) +
                              " menu item(s)"));
    }
    auto d = repo_.DeleteCategory(tx, id);
    if (!d) return Fail(d.error().Wrap("delete menu category"));
    return Ok();
  });
}

// Menu items.

Result<MenuItem> Service::CreateMenuItem(const CreateMenuItemRequest& req) {
  MenuItem i;
  i.name = Trim(req.Name);
  i.code = NormalizeCode(req.Code);
  if (i.name.empty() || i.code.empty()) return Fail(ErrInvalid("name and code are required"));
  i.category = Trim(req.Category);
  auto exists = repo_.CategoryExists(*db_, i.category);
  if (!exists) return Fail(exists.error().Wrap("check menu category"));
  if (!*exists) return Fail(ErrInvalid("category " + text::Quote(i.category) + " does not exist"));
  if (req.Price < Decimal(0)) return Fail(ErrInvalid("price cannot be negative"));
  i.price = req.Price.Money();
  i.recipe_id = req.RecipeID;
  i.inventory_location_id = req.InventoryLocationID;
  i.description = Trim(req.Description);
  i.is_active = true;
  // Zero places a new item after those with a position, until ReorderMenuItems or an update gives
  // it one.
  i.sort_order = 0;
  auto id = repo_.InsertMenuItem(*db_, i, clock_->Now());
  if (!id) {
    return Fail(db::Translate(id.error(), {.unique = ErrConflict(), .check = ErrInvalid(
                                               "price is out of range")})
                    .Wrap("create menu item"));
  }
  auto got = repo_.FindMenuItem(*db_, *id);
  if (!got) return Fail(got.error().Wrap("get menu item"));
  if (!*got) return Fail(ErrNotFound());
  return std::move(**got);
}

// Availability is worked out only for items with both a recipe and a stock location. It is an
// extra to the list: if that query fails, the error is logged and the items are returned without
// it.
Result<std::vector<MenuItem>> Service::ListMenuItems(std::string_view category,
                                                     bool include_inactive) {
  auto items = repo_.ListMenuItems(*db_, NormalizeCode(category), include_inactive);
  if (!items) return Fail(items.error().Wrap("list menu items"));
  std::vector<Uuid> with_recipe;
  for (const auto& i : *items) {
    if (i.recipe_id && i.inventory_location_id) with_recipe.push_back(i.id);
  }
  // Nothing to look up, so the second query is skipped.
  if (with_recipe.empty()) return items;
  auto avail = repo_.Availability(*db_, with_recipe);
  if (!avail) {
    log::Line("[pos] menu availability failed: " + avail.error().message);
    return items;
  }
  // The test must match the one that built with_recipe. An item skipped there has no entry in the
  // map either, and would be marked available here as if its recipe had no lines.
  for (auto& i : *items) {
    if (!(i.recipe_id && i.inventory_location_id)) continue;
    auto it = avail->find(i.id);
    i.is_available = it == avail->end() ? true : it->second;  // no lines: available
  }
  return items;
}

// Absent fields keep their value, and fields that are present go through the same checks as on
// creation. The item is read first, so an unknown id is reported before any field is checked.
Result<MenuItem> Service::UpdateMenuItem(const Uuid& id, const UpdateMenuItemRequest& req) {
  auto found = repo_.FindMenuItem(*db_, id);
  if (!found) return Fail(found.error().Wrap("get menu item"));
  if (!*found) return Fail(ErrNotFound());
  MenuItemPatch p;
  if (req.Name) {
    p.name = Trim(*req.Name);
    if (p.name->empty()) return Fail(ErrInvalid("name cannot be empty"));
  }
  if (req.Code) {
    p.code = NormalizeCode(*req.Code);
    if (p.code->empty()) return Fail(ErrInvalid("code cannot be empty"));
  }
  if (req.Category) {
    p.category = Trim(*req.Category);
    auto exists = repo_.CategoryExists(*db_, *p.category);
    if (!exists) return Fail(exists.error().Wrap("check menu category"));
    if (!*exists) {
      return Fail(ErrInvalid("category " + text::Quote(*p.category) + " does not exist"));
    }
  }
  if (req.Price) {
    if (*req.Price < Decimal(0)) return Fail(ErrInvalid("price cannot be negative"));
    p.price = req.Price->Money();
  }
  if (req.Description) p.description = Trim(*req.Description);
  if (req.IsActive) p.is_active = *req.IsActive;
  if (req.SortOrder) {
    if (*req.SortOrder < 0) return Fail(ErrInvalid("sort_order cannot be negative"));
    // 2147483647 is the largest signed 32-bit integer; it is still accepted, 2147483648 is not.
    if (*req.SortOrder > 2147483647) return Fail(ErrInvalid("sort_order is too large"));
    p.sort_order = *req.SortOrder;
  }
  // A request that both clears and sets the recipe clears it. ClearRecipeID sent as false counts
  // as not sent, so RecipeID then applies.
  if (req.ClearRecipeID && *req.ClearRecipeID) {
    p.clear_recipe = true;
  } else if (req.RecipeID) {
    p.recipe_id = *req.RecipeID;
  }
  if (req.InventoryLocationID) p.inventory_location_id = *req.InventoryLocationID;
  // Without a change the item just read is returned, and updated_at stays as it was.
  if (p.Empty()) return std::move(**found);
  auto n = repo_.UpdateMenuItem(*db_, id, p, clock_->Now());
  if (!n) {
    return Fail(db::Translate(n.error(), {.unique = ErrConflict(), .check = ErrInvalid(
                                              "price is out of range")})
                    .Wrap("update menu item"));
  }
  // The update's row count is not consulted; an item deleted since the first read shows up here as
  // not found.
  auto got = repo_.FindMenuItem(*db_, id);
  if (!got) return Fail(got.error().Wrap("get menu item"));
  if (!*got) return Fail(ErrNotFound());
  return std::move(**got);
}

// Gives each item its place in the list, so A, B, C get 1, 2, 3. Counting starts at 1 because 0
// means no position. Items not in the list keep their old value, and an id listed twice ends with
// its later position. One transaction keeps a failure midway from leaving a half-changed order.
Status Service::ReorderMenuItems(const std::vector<Uuid>& order) {
  return db_->RunInTx([&](db::Tx& tx) -> Status {
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (auto n = repo_.SetSortOrder(tx, order[i], int64_t(i + 1)); !n) {
        return Fail(n.error().Wrap("reorder menu item " + order[i].ToString()));
      }
    }
    return Ok();
  });
}

// Orders.

Result<std::vector<POSOrder>> Service::ListOrders(const OrderListQuery& q) {
  OrderFilter f;
  if (std::string s = NormalizeCode(q.status); !s.empty()) f.status = s;
  if (std::string t = NormalizeCode(q.order_type); !t.empty()) f.order_type = t;
  auto l = parseInt(q.limit);
  // A missing, malformed or non-positive limit becomes 50 and a large one is cut to 200: "0" gives
  // 50, "500" gives 200. A negative or malformed offset becomes 0.
  f.paging.limit = (!l || *l < 1) ? 50 : std::min<int64_t>(*l, 200);
  auto o = parseInt(q.offset);
  f.paging.offset = (o && *o > 0) ? *o : 0;
  // Headers and lines are read by separate queries, so both run in one transaction.
  auto orders = db_->ReadTx([&](db::Tx& tx) { return repo_.ListOrders(tx, f); });
  if (!orders) return Fail(orders.error().Wrap("list POS orders"));
  return orders;
}

Result<POSOrder> Service::GetOrder(const Uuid& id) {
  auto o = db_->ReadTx([&](db::Tx& tx) { return repo_.FindOrder(tx, id); });
  if (!o) return Fail(o.error().Wrap("get POS order"));
  if (!*o) return Fail(ErrNotFound());
  return std::move(**o);
}

// Works in three stages: check the request and compute the amounts without writing, then do the
// writes in one transaction, then refresh the cashbook and read the order back. Refusals in the
// first stage leave no trace; a refusal by bill or stock leaves a cancelled order.
Result<POSOrder> Service::CreateOrder(uint64_t user_id, const CreatePOSOrderRequest& req) {
  if (user_id == 0) return Fail(ErrInvalid("created_by is required"));
  POSOrder o;
  o.order_type = NormalizeCode(req.OrderType);
  if (o.order_type != "GUEST" && o.order_type != "WALK_IN") {
    return Fail(ErrInvalid("order_type must be GUEST or WALK_IN"));
  }
  const bool guest = o.order_type == "GUEST";
  if (guest && !req.ReservationID) {
    return Fail(ErrInvalid("reservation_id is required for guest orders"));
  }
  // If the hook is not set or its lookup fails, the booking type stays empty and the order goes
  // on. A complimentary order then needs the override, since no meal plan is known.
  if (guest && hooks_.get_booking_type) {
    if (auto b = hooks_.get_booking_type(*req.ReservationID); b) o.booking_type = NormalizeCode(*b);
  }
  const bool comp = req.IsComplimentary;
  if (comp) {
    // A walk-in order can be complimentary only with the override; a guest order also without it
    // when the booking is on a meal plan.
    if (!((guest && isMealPlan(o.booking_type)) || req.CompOverride)) {
      return Fail(ErrInvalid(
          "complimentary orders are only allowed for guests on a meal plan (BB/HB/FB); set "
          "comp_override for house/owner meals"));
    }
    // The reason is required with the override too.
    if (Trim(req.CompReason).empty()) {
      return Fail(ErrInvalid("comp_reason is required for complimentary orders"));
    }
  }
  // Pairs each amount with its request field name, so one loop can check them all and name the
  // offending field.
  const std::pair<const Decimal*, const char*> money[] = {
      {&req.DiscountTotal, "discount_total"}, {&req.ChargeTotal, "charge_total"},
      {&req.TaxAmount, "tax_amount"},         {&req.TenderAmount, "tender_amount"},
      {&req.ChangeAmount, "change_amount"}};
  for (const auto& [v, name] : money) {
    if (*v < Decimal(0)) return Fail(ErrInvalid(std::string(name) + " cannot be negative"));
  }
  o.discount_total = req.DiscountTotal.Money();
  o.charge_total = req.ChargeTotal.Money();
  o.tax_amount = req.TaxAmount.Money();
  o.tender_amount = req.TenderAmount.Money();
  o.change_amount = req.ChangeAmount.Money();
  std::vector<POSAppliedCharge> charges;
  for (const auto& in : req.AppliedCharges) {
    POSAppliedCharge c;
    c.charge_config_id = in.ChargeConfigID;
    c.name = Trim(in.Name);
    c.charge_type = text::Upper(in.ChargeType);
    c.amount_type = text::Upper(in.AmountType);
    c.rate = in.Rate;
    c.amount = in.Amount.Money();
    // What the columns can hold; more would fail the insert as a server error.
    if (c.rate.Abs() >= Decimal(100000000) || c.amount.Abs() >= Decimal("10000000000")) {
      return Fail(ErrInvalid("applied charge is out of range"));
    }
    charges.push_back(std::move(c));
  }

  // Lines, priced from the menu; the dishes with a recipe and a kitchen go on the stock list.
  std::vector<DishUse> uses;
  // Runs parallel to uses: entry n names the dish of use n. The stock hook reports a failure by
  // index, so both lists must grow together.
  std::vector<std::string> use_names;
  Decimal sub_total;
  for (const auto& in : req.Items) {
    auto item = repo_.FindMenuItem(*db_, in.MenuItemID);
    if (!item || !*item) {
      return Fail(ErrInvalid("menu item not found: " + in.MenuItemID.ToString()));
    }
    const MenuItem& m = **item;
    POSOrderItem line;
    line.menu_item_id = m.id;
    line.name = m.name;
    // A quantity of zero or less counts as one. The test is repeated on the next line because the
    // result of Qty() may no longer be positive even when the input was.
    line.quantity = in.Quantity.IsPositive() ? in.Quantity.Qty() : Decimal(1);
    if (!line.quantity.IsPositive()) line.quantity = Decimal(1);
    if (line.quantity >= Decimal(10000000)) return Fail(ErrInvalid("quantity is too large"));
    // Price and name are copied from the menu into the line, so a later change to the menu item
    // does not alter this order. The unit price is kept even where the amount is zero.
    line.unit_price = m.price;
    line.is_package = in.IsPackage;
    // Three at 4.50 give 13.50; in a complimentary order, or as part of a package, the same line
    // costs 0.
    line.amount = (comp || in.IsPackage) ? Decimal(0) : (m.price * line.quantity).Money();
    line.notes = Trim(in.Notes);
    sub_total += line.amount;
    // Complimentary and package lines are listed as well, because the dish uses stock whether or
    // not it is charged.
    if (m.recipe_id && m.inventory_location_id) {
      uses.push_back({*m.recipe_id, *m.inventory_location_id, line.quantity});
      use_names.push_back(m.name);
    }
    o.items.push_back(std::move(line));
  }
  o.sub_total = sub_total.Money();
  // The line amounts, and so the subtotal, are already zero. Clearing the remaining amounts and
  // the charges brings the grand total to zero, and turning off pay_later keeps the order off the
  // guest bill.
  if (comp) {
    o.discount_total = o.charge_total = o.tax_amount = o.tender_amount = o.change_amount =
        Decimal(0);
    o.pay_later = false;
    o.payment_method = "COMPLIMENTARY";
    charges.clear();
  } else {
    o.payment_method = NormalizeCode(req.PaymentMethod);
    o.pay_later = req.PayLater;
  }
  // With subtotal 100.00, discount 10.00, charges 5.00 and tax 9.50 the total is 104.50. Tender
  // and change play no part in it.
  o.grand_total = (o.sub_total - o.discount_total + o.charge_total + o.tax_amount).Money();
  // The list is set even when empty; the bill step below dereferences it without a check.
  o.applied_charges = std::move(charges);
  o.status = "OPEN";
  o.reservation_id = req.ReservationID;
  o.location_id = req.LocationID;
  o.guest_name = Trim(req.GuestName);
  o.is_complimentary = comp;
  o.comp_reason = Trim(req.CompReason);
  o.notes = Trim(req.Notes);
  o.created_by = user_id;
  // The subtotal and total are taken as absolute values because the total turns negative when the
  // discount exceeds the rest; the others were checked to be non-negative above. 9999999999.99
  // passes, 10000000000 is refused.
  if (auto over = std::max({o.sub_total.Abs(), o.grand_total.Abs(), o.tender_amount, o.change_amount,
                            o.discount_total, o.charge_total, o.tax_amount});
      over >= Decimal("10000000000")) {
    return Fail(ErrInvalid("order total cannot exceed 9999999999.99"));
  }

  // Only a guest order to be paid later goes to the bill, and only if the hook is set.
  const bool post_to_bill = o.pay_later && guest && o.reservation_id && hooks_.add_to_bill;
  // Leaves just one kind of order OPEN: a walk-in to be paid later. Guest orders complete at once,
  // whether paid now or through the bill.
  const bool complete = !o.pay_later || guest;
  // Why the order was refused, when the bill or the stock refused it: the order is then kept as
  // CANCELLED.
  std::optional<Error> refused;
  const Instant now = clock_->Now();
  auto created = db_->InTx([&](db::Tx& tx) -> Result<Uuid> {
    // Starts clean in case this body is run again after a retryable error; a refusal from an
    // earlier run must not survive into the next.
    refused.reset();
    // Works on a copy, so another run, or the cancelled order below, starts from the same
    // unnumbered order with status OPEN and no bill.
    POSOrder row = o;
    row.id = Uuid::NewV4();
    auto number = db::NextDocumentNumber(tx, kOrderSeries);
    if (!number) return Fail(number.error().Wrap("count POS orders"));
    row.order_number = *number;
    // The order goes in before the bill and stock steps, both of which are given its id.
    if (auto in = repo_.InsertOrder(tx, row, now); !in) {
      return Fail(db::Translate(in.error(), {.unique = ErrConflict("order number conflict"),
                                             .foreign_key = ErrInvalid("menu item not found"),
                                             .check = ErrInvalid("amount is out of range")})
                      .Wrap("create POS order"));
    }
    if (post_to_bill) {
      std::vector<BillLine> lines;
      for (const auto& l : row.items) {
        lines.push_back({l.name, l.quantity, l.unit_price, l.is_package});
      }
      std::vector<BillCharge> bill_charges;
      for (const auto& c : *row.applied_charges) {
        bill_charges.push_back({c.name, c.charge_type, c.amount});
      }
      auto bill = hooks_.add_to_bill(tx, *row.reservation_id, lines, row.id, row.order_number,
                                     row.discount_total, bill_charges, row.tax_amount,
                                     row.guest_name, user_id);
      if (!bill) {
        // A retryable error says nothing about the bill itself. It is returned unwrapped and
        // without setting refused, so it does not lead to a cancelled order.
        if (db::IsRetryable(bill.error())) return Fail(bill.error());
        refused = bill.error().Wrap("failed to add items to guest bill");
        return Fail(*refused);
      }
      if (auto st = repo_.SetBill(tx, row.id, *bill, now); !st) {
        return Fail(st.error().Wrap("update POS order bill_id"));
      }
    }
    // Runs after the bill step in the same transaction, so a stock shortage also undoes the bill
    // lines posted through it.
    if (!uses.empty() && hooks_.consume_recipes) {
      std::size_t failed = 0;
      if (auto st = hooks_.consume_recipes(tx, uses, row.id, user_id, &failed); !st) {
        if (db::IsRetryable(st.error())) return Fail(st.error());
        // The index comes from the hook, so it is checked against the list; out of range gives an
        // empty name instead of a read past the end.
        std::string dish = failed < use_names.size() ? use_names[failed] : "";
        refused = st.error().Wrap("insufficient inventory stock for " + text::Quote(dish));
        return Fail(*refused);
      }
    }
    if (complete) {
      // The status needs no OPEN condition, as this transaction inserted the row itself.
      if (auto st = repo_.SetStatus(tx, row.id, "COMPLETED", false, now); !st) {
        return Fail(st.error().Wrap("complete POS order"));
      }
    }
    return row.id;
  });
  if (!created) {
    // Failures other than a refusal, such as an order number conflict, are returned as they are
    // and no cancelled order is stored.
    if (!refused) return Fail(created.error());
    // Everything the order did rolled back; what remains is the order itself, cancelled.
    auto kept = db_->InTx([&](db::Tx& tx) -> Status {
      POSOrder row = o;
      // The first id and number went with the rollback, so the cancelled order takes new ones. Its
      // lines and charges are stored with it, but the bill and stock hooks are not called.
      row.id = Uuid::NewV4();
      row.status = "CANCELLED";
      auto number = db::NextDocumentNumber(tx, kOrderSeries);
      if (!number) return Fail(number.error());
      row.order_number = *number;
      return repo_.InsertOrder(tx, row, now);
    });
    // The caller needs the reason for the refusal, so a failure to store the cancelled order is
    // only logged and the refusal is still returned.
    if (!kept) log::Line("[pos] keeping the refused order failed: " + kept.error().message);
    return Fail(*refused);
  }
  // Reached only when the transaction succeeded; a refused order does not refresh the cashbook.
  refresh();
  return GetOrder(*created);
}

// Changes the status only if the order is still OPEN. An unknown id and an order already completed
// or cancelled both change no rows and are both reported as not found, so a repeated call does not
// refresh the cashbook again.
Result<POSOrder> Service::finishOpen(const Uuid& id, std::string_view to) {
  auto n = repo_.SetStatus(*db_, id, to, true, clock_->Now());
  if (!n) return Fail(n.error().Wrap(to == "COMPLETED" ? "complete POS order" : "cancel POS order"));
  if (*n == 0) return Fail(ErrNotFound());
  refresh();
  return GetOrder(id);
}

// Of the orders made by CreateOrder, this and CancelOrder apply to walk-ins left to be paid later;
// the others are stored as COMPLETED or CANCELLED from the start.
Result<POSOrder> Service::CompleteOrder(const Uuid& id) { return finishOpen(id, "COMPLETED"); }
Result<POSOrder> Service::CancelOrder(const Uuid& id) { return finishOpen(id, "CANCELLED"); }

}  // namespace dorvex::pos
