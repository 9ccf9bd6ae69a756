/*
 * Puts the menu and order operations of the service behind HTTP routes. RegisterRoutes binds the
 * paths to the methods below, inside groups that carry the permission guards, and describes each
 * route for the API document. A request method reads the path id first and the body second, stops
 * when either fails, makes one service call and writes the result as JSON. A service error goes to
 * ReplyError with the Answers constant of that operation, apart from one conflict that the
 * category delete answers itself. The methods share nothing but the service pointer.
 */
#include "modules/pos/handler.hpp"

#include "core/http/auth.hpp"
#include "core/kit/handler.hpp"
#include "core/kit/values.hpp"

namespace dorvex::pos {

namespace {

using kit::Answers;
using kit::ReplyError;

constexpr std::string_view kInvalidId = "invalid input: invalid uuid";

// The texts stand in the order general failure, not found, conflict. The {} keeps the not-found
// place empty, so that the conflict text still lands in the third.
const Answers kCreateCategory{"failed to create category", {}, "category already exists"};
const Answers kListCategories{"failed to list categories"};
const Answers kUpdateCategory{"failed to update category", "category not found",
                              "category name already exists"};
// Has no conflict text because DeleteMenuCategory answers the in-use conflict with the service's
// own message before it gets to ReplyError.
const Answers kDeleteCategory{"failed to delete category", "category not found"};
const Answers kCreateItem{"failed to create menu item", {}, "menu item with given code already exists"};
const Answers kListItems{"failed to list menu items"};
const Answers kUpdateItem{"failed to update menu item", "menu item not found",
                          "menu item with given code already exists"};
const Answers kReorder{"failed to reorder menu items"};
const Answers kListOrders{"failed to list POS orders"};
const Answers kGetOrder{"failed to load POS order", "POS order not found"};
const Answers kCreateOrder{"failed to create POS order", {}, "order number conflict"};
// An unknown order and one that is no longer open share a text, so the caller cannot tell from it
// which of the two was met. The same holds for cancelling.
const Answers kCompleteOrder{"failed to complete POS order", "POS order not found or not open"};
const Answers kCancelOrder{"failed to cancel POS order", "POS order not found or not open"};

}  // namespace

// The four groups have an empty prefix, so each path below is written out in full and the groups
// differ only in their guard. The lambdas capture the bare this pointer, so the Handler has to
// live as long as the routes do.
void Handler::RegisterRoutes(const http::RouteGroup& authed) {
  using openapi::Doc;
  // Describes the :id part for the API document only; the methods parse the value themselves with
  // PathUuid.
  const auto id = openapi::UuidText();
  auto menu = authed.Group("", {http::PermissionRequired("pos:menu:manage")});
  // One permission of the list is enough. Staff with only pos:orders:manage can thus read the menu
  // they order from but not change it, while pos:orders:view alone does not open these routes.
  auto menu_read = authed.Group(
      "", {http::PermissionRequiredAny(
              {"pos:menu:manage", "billing:manage", "billing:view", "pos:orders:manage"})});
  auto orders_read = authed.Group(
      "", {http::PermissionRequiredAny(
              {"pos:orders:view", "pos:orders:manage", "billing:view", "billing:manage"})});
  // Stricter than the read group: billing:manage, for example, lists and opens orders but cannot
  // place, complete or cancel one.
  auto orders = authed.Group("", {http::PermissionRequired("pos:orders:manage")});

  menu.POST(
      "/pos/menu-categories", [this](http::Context& c) { CreateMenuCategory(c); },
      Doc("Create a menu category")
          .Body(CreateMenuCategoryRequestRecord())
          .Returns(201, CategorySchema())
          .Errors({409}));
  menu_read.GET(
      "/pos/menu-categories", [this](http::Context& c) { ListMenuCategories(c); },
      Doc("List menu categories by name")
          .Returns(200, openapi::ListAnswer("categories", CategorySchema())));
  menu.PATCH(
      "/pos/menu-categories/:id", [this](http::Context& c) { UpdateMenuCategory(c); },
      Doc("Rename a menu category (its items keep the old name)")
          .Path("id", id)
          .Body(UpdateMenuCategoryRequestRecord())
          .Returns(200, CategorySchema())
          .Errors({404, 409}));
  menu.DELETE(
      "/pos/menu-categories/:id", [this](http::Context& c) { DeleteMenuCategory(c); },
      Doc("Delete a menu category no menu item uses")
          .Path("id", id)
          .Returns(200, openapi::Object({{"message", openapi::String()}}))
          .Errors({404, 409}));
  menu.POST(
      "/pos/menu-items", [this](http::Context& c) { CreateMenuItem(c); },
      Doc("Create a menu item")
          .Body(CreateMenuItemRequestRecord())
          .Returns(201, MenuItemSchema())
          .Errors({409}));
  menu_read.GET(
      "/pos/menu-items", [this](http::Context& c) { ListMenuItems(c); },
      Doc("List the menu, placed items first, with stock availability of recipe dishes")
          .Query("category", openapi::String(), "a category name (compared upper-cased)")
          .Query("include_inactive", openapi::Boolean())
          .Returns(200, openapi::ListAnswer("menu_items", MenuItemSchema())));
  menu.PUT(
      "/pos/menu-items/:id", [this](http::Context& c) { UpdateMenuItem(c); },
      Doc("Update a menu item; members left out keep their value")
          .Path("id", id)
          .Body(UpdateMenuItemRequestRecord())
          .Returns(200, MenuItemSchema())
          .Errors({404, 409}));
  // The fixed word reorder stands where other routes have :id. They do not meet, as no POST route
  // here takes /pos/menu-items/:id.
  menu.POST(
      "/pos/menu-items/reorder", [this](http::Context& c) { ReorderMenuItems(c); },
      Doc("Place menu items in the order given")
          .Body(ReorderMenuItemsRequestRecord())
          .Returns(200, openapi::Object({{"message", openapi::String()}})));
  orders_read.GET(
      "/pos/orders", [this](http::Context& c) { ListPOSOrders(c); },
      Doc("List POS orders, newest first, with their lines")
          .Query("status", openapi::EnumOf(kOrderStatuses))
          .Query("order_type", openapi::EnumOf(kOrderTypes))
          .Query("limit", openapi::Integer(), "page size (default 50, at most 200)")
          .Query("offset", openapi::Integer())
          .Returns(200, openapi::ListAnswer("orders", OrderSchema())));
  orders_read.GET(
      "/pos/orders/:id", [this](http::Context& c) { GetPOSOrder(c); },
      Doc("Get a POS order with its lines and applied charges")
          .Path("id", id)
          .Returns(200, OrderSchema())
          .Errors({404}));
  // The 403 also covers the check for complimentary orders in CreatePOSOrder, which comes on top
  // of the group's guard.
  orders.POST(
      "/pos/orders", [this](http::Context& c) { CreatePOSOrder(c); },
      Doc("Place an order: priced from the menu, posted to the guest's bill when charged to "
          "the room, drawn from stock, completed")
          .Body(CreatePOSOrderRequestRecord())
          .Returns(201, OrderSchema())
          .Errors({403, 404, 409}));
  orders.POST(
      "/pos/orders/:id/complete", [this](http::Context& c) { CompletePOSOrder(c); },
      Doc("Complete an open order")
          .Path("id", id)
          .Returns(200, OrderSchema())
          .Errors({404}));
  orders.POST(
      "/pos/orders/:id/cancel", [this](http::Context& c) { CancelPOSOrder(c); },
      Doc("Cancel an open order")
          .Path("id", id)
          .Returns(200, OrderSchema())
          .Errors({404}));
}

void Handler::CreateMenuCategory(http::Context& c) {
  auto req = kit::Bind(c, CreateMenuCategoryRequestRecord());
  // The bare return relies on Bind having answered the request already; writing a second answer
  // here would clash with it. PathUuid is used in the same way below.
  if (!req) return;
  auto cat = service_->CreateCategory(req->Name);
  if (!cat) return ReplyError(c, cat.error(), kCreateCategory);
  c.JSON(201, ToJson(*cat));
}

void Handler::ListMenuCategories(http::Context& c) {
  auto cats = service_->ListCategories();
  if (!cats) return ReplyError(c, cats.error(), kListCategories);
  // The count is the length of the list in this answer.
  c.JSON(200, {{"categories", kit::List(*cats)}, {"count", cats->size()}});
}

void Handler::UpdateMenuCategory(http::Context& c) {
  // The id comes before the body, so a malformed id is answered with kInvalidId whatever the body
  // holds.
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, UpdateMenuCategoryRequestRecord());
  if (!req) return;
  auto cat = service_->UpdateCategory(*id, req->Name);
  if (!cat) return ReplyError(c, cat.error(), kUpdateCategory);
  c.JSON(200, ToJson(*cat));
}

void Handler::DeleteMenuCategory(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto st = service_->DeleteCategory(*id);
  // An empty sqlstate marks a conflict raised in code, whose message is written for the caller and
  // goes out unchanged. A conflict that carries an sqlstate came from the database and takes the
  // general path through ReplyError.
  if (!st) {
    // The in-use conflict names the count, so it keeps its own text.
    if (st.error().Is(ErrorKind::kConflict) && st.error().sqlstate.empty()) {
      return c.Error(409, st.error().message);
    }
    return ReplyError(c, st.error(), kDeleteCategory);
  }
  c.JSON(200, {{"message", "category deleted"}});
}

void Handler::CreateMenuItem(http::Context& c) {
  auto req = kit::Bind(c, CreateMenuItemRequestRecord());
  if (!req) return;
  auto item = service_->CreateMenuItem(*req);
  if (!item) return ReplyError(c, item.error(), kCreateItem);
  c.JSON(201, ToJson(*item));
}

void Handler::ListMenuItems(http::Context& c) {
  // Both filters go on as they came; comparing the category in upper case is left to the service.
  auto items =
      service_->ListMenuItems(c.req.Query("category"), kit::QueryFlag(c, "include_inactive"));
  if (!items) return ReplyError(c, items.error(), kListItems);
  c.JSON(200, {{"menu_items", kit::List(*items)}, {"count", items->size()}});
}

void Handler::UpdateMenuItem(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, UpdateMenuItemRequestRecord());
  if (!req) return;
  auto item = service_->UpdateMenuItem(*id, *req);
  if (!item) return ReplyError(c, item.error(), kUpdateItem);
  c.JSON(200, ToJson(*item));
}

void Handler::ReorderMenuItems(http::Context& c) {
  auto req = kit::Bind(c, ReorderMenuItemsRequestRecord());
  if (!req) return;
  if (auto st = service_->ReorderMenuItems(req->Order); !st) {
    return ReplyError(c, st.error(), kReorder);
  }
  // Answers with a fixed message and not the items, so a client that needs the new sort_order
  // values has to list the menu again.
  c.JSON(200, {{"message", "order updated"}});
}

void Handler::ListPOSOrders(http::Context& c) {
  // All four values stay text here. The default page size of 50 and the cap of 200 are not applied
  // in this method, and the count below is that of the returned orders, not of all that match.
  OrderListQuery q;
  q.status = c.req.Query("status");
  q.order_type = c.req.Query("order_type");
  q.limit = c.req.Query("limit");
  q.offset = c.req.Query("offset");
  auto orders = service_->ListOrders(q);
  if (!orders) return ReplyError(c, orders.error(), kListOrders);
  c.JSON(200, {{"orders", kit::List(*orders)}, {"count", orders->size()}});
}

void Handler::GetPOSOrder(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto o = service_->GetOrder(*id);
  if (!o) return ReplyError(c, o.error(), kGetOrder);
  c.JSON(200, ToJson(*o));
}

void Handler::CreatePOSOrder(http::Context& c) {
  auto me = http::GetAuthUser(c);
  // Comes before the body is read, because the user's permissions and id are both needed further
  // down.
  if (!me) return c.Error(401, "unauthorized");
  auto req = kit::Bind(c, CreatePOSOrderRequestRecord());
  if (!req) return;
  // Needs the bound body, since the flag is part of it, and must stay ahead of CreateOrder so that
  // a refused order writes nothing. A user with pos:orders:manage but without pos:comp can place
  // ordinary orders and gets 403 only when is_complimentary is true.
  if (req->IsComplimentary && !me->Permissions.contains("pos:comp")) {
    return c.Error(403, "you do not have permission to create complimentary orders");
  }
  // The creator is taken from the signed-in user; the request body has no member for it.
  auto o = service_->CreateOrder(me->UserID, *req);
  if (!o) return ReplyError(c, o.error(), kCreateOrder);
  c.JSON(201, ToJson(*o));
}

void Handler::CompletePOSOrder(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  // Takes no body: the id alone names the order, and the answer is the order as the service
  // returns it.
  auto o = service_->CompleteOrder(*id);
  if (!o) return ReplyError(c, o.error(), kCompleteOrder);
  c.JSON(200, ToJson(*o));
}

void Handler::CancelPOSOrder(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto o = service_->CancelOrder(*id);
  if (!o) return ReplyError(c, o.error(), kCancelOrder);
  c.JSON(200, ToJson(*o));
}

}  // namespace dorvex::pos
