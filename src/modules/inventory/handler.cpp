/*
 * Serves the inventory endpoints over HTTP. RegisterRoutes ties each path to a permission guard,
 * an API description and a handler method, and the handlers then share one sequence: read the
 * sign-in, path id, query or body as needed, call the service, and write the result as JSON. A
 * missing input ends the handler at once, and a service error goes to ReplyError together with the
 * endpoint's own texts. Handlers keep nothing between requests, so the service pointer is the one
 * thing they share. Stock rules and the narrowing by location are left to the service.
 */
#include "modules/inventory/handler.hpp"

#include "core/http/auth.hpp"
#include "core/kit/handler.hpp"

namespace dorvex::inventory {

namespace {

using kit::Answers;
using kit::ReplyError;

// Path ids that are not uuids answer the module's invalid-input text.
constexpr std::string_view kInvalidId = "invalid input: invalid uuid";
// Used by ListLocationItems and ListLocationMovements. UpdateLocation and DeleteLocation also take
// a location id from the path, but they answer a malformed one with kInvalidId.
constexpr std::string_view kInvalidLocationId = "invalid input: invalid location_id";

// Turns the location scope found on the request into the service's own LocationAccess, so the
// service needs no HTTP types. The values are set by position, the `all` flag before the codes, so
// a reordering of LocationAccess must be matched here. ListLocations, ListLocationItems and
// ListLocationMovements pass the result on.
LocationAccess accessOf(const http::Context& c) {
  auto scope = http::GetInventoryLocationCodes(c);
  return LocationAccess{scope.all, scope.codes};
}

// The texts in an Answers go by position: the general failure, then the not-found text, then the
// conflict text. A plain list needs just the first.
const Answers kListItems{"failed to list inventory items"};
const Answers kGetItem{"failed to load inventory item", "inventory item not found"};
const Answers kListCategories{"failed to list categories"};
// The empty braces hold the not-found place, so that the duplicate-SKU text lands in third
// position. Without them it would be taken as the not-found text.
const Answers kCreateItem{
    "failed to create inventory item", {}, "inventory item with given SKU already exists"};
const Answers kUpdateItem{"failed to update inventory item", "inventory item not found",
                          "inventory item with given SKU already exists"};
const Answers kDeleteItem{"failed to delete inventory item", "inventory item not found"};
const Answers kListMovements{"failed to list movements"};
const Answers kListBatches{"failed to list batches"};
const Answers kCreateCategory{
    "failed to create category", {}, "category with that name already exists"};
const Answers kUpdateCategory{"failed to update category", "category not found",
                              "category with that name already exists"};
const Answers kDeleteCategory{"failed to delete category", "category not found"};
const Answers kAdjust{"failed to adjust stock", "inventory item not found"};
const Answers kListLocations{"failed to list locations"};
const Answers kLocationItems{"failed to list location items"};
const Answers kLocationMovements{"failed to list location movements"};
const Answers kCreateLocation{
    "failed to create location", {}, "location with given code already exists"};
const Answers kGetLocation{"failed to get location", "location not found"};
const Answers kUpdateLocation{"failed to update location", "location not found"};
const Answers kDeleteLocation{"failed to delete location", "location not found"};
// The request names two ids, an item and a location, and one text covers both, so the reply does
// not tell the client which of them is absent.
const Answers kUpsertStock{"failed to upsert location stock", "item or location not found"};
const Answers kSuggestions{"failed to list replenishment suggestions"};

}  // namespace

// Builds three groups over the same /inventory prefix that differ in their guard, so the group a
// route is added to decides who can reach it. Moving a route to another group changes its
// permissions while its URL stays the same. The lambdas capture `this` as a plain pointer, so the
// Handler must outlive the routes registered here.
void Handler::RegisterRoutes(const http::RouteGroup& authed) {
  using openapi::Doc;
  // One schema describes the `:id` segment in the documentation of all the routes that have it.
  // The handlers still parse the id themselves through kit::PathUuid.
  const auto id = openapi::UuidText();
  // Either permission is enough here. A caller who holds only inventory:department:manage gets
  // these reads, but not the `manage` group below.
  auto read = authed.Group("/inventory", {http::PermissionRequiredAny(
                                             {"inventory:items:manage",
                                              "inventory:department:manage"})});
  read.GET(
      "/items", [this](http::Context& c) { ListItems(c); },
      Doc("List items")
          .Query(ItemListQueryRecord())
          .Returns(200, openapi::ListAnswer("items", ItemSchema())));
  read.GET(
      "/items/:id", [this](http::Context& c) { GetItem(c); },
      Doc("Get an item").Path("id", id).Returns(200, ItemSchema()).Errors({404}));
  read.GET(
      "/categories", [this](http::Context& c) { ListCategories(c); },
      Doc("List item categories")
          .Returns(200, openapi::ListAnswer("categories", CategorySchema())));
  // The guard only admits the caller. Which locations the list may contain depends on the scope
  // that ListLocations takes from the request and gives to the service.
  read.GET(
      "/locations", [this](http::Context& c) { ListLocations(c); },
      Doc("List the locations the caller may see")
          .Query(LocationListQueryRecord())
          .Returns(200, openapi::ListAnswer("locations", LocationSchema())));
  read.GET(
      "/locations/:id/items", [this](http::Context& c) { ListLocationItems(c); },
      Doc("Stock of a location")
          .Path("id", id)
          .Query(SearchQueryRecord())
          .Returns(200, openapi::ListAnswer("items", LocationStockSchema())));
  read.GET(
      "/locations/:id/movements", [this](http::Context& c) { ListLocationMovements(c); },
      Doc("Stock movements of a location")
          .Path("id", id)
          .Query(LocationMovementQueryRecord())
          .Returns(200, openapi::ListAnswer("movements", MovementSchema()))
          .Errors({400}));

  // Besides the writes, this group holds four reads: an item's movements, its batches, the lookup
  // of a location by code, and the replenishment suggestions. A caller with only
  // inventory:department:manage therefore sees movements through /locations/:id/movements, not
  // through /items/:id/movements.
  auto manage = authed.Group("/inventory", {http::PermissionRequired("inventory:items:manage")});
  manage.POST(
      "/items", [this](http::Context& c) { CreateItem(c); },
      Doc("Create an item")
          .Body(CreateItemRequestRecord())
          .Returns(201, ItemSchema())
          .Errors({404, 409}));
  manage.PUT(
      "/items/:id", [this](http::Context& c) { UpdateItem(c); },
      Doc("Update an item")
          .Path("id", id)
          .Body(UpdateItemRequestRecord())
          .Returns(200, ItemSchema())
          .Errors({404, 409}));
  manage.DELETE(
      "/items/:id", [this](http::Context& c) { DeleteItem(c); },
      Doc("Deactivate an item")
          .Path("id", id)
          .Returns(200, openapi::Object({{"status", openapi::String()}}))
          .Errors({404}));
  manage.GET(
      "/items/:id/movements", [this](http::Context& c) { ListMovements(c); },
      Doc("Stock movements of an item")
          .Path("id", id)
          .Query(MovementListQueryRecord())
          .Returns(200, openapi::ListAnswer("movements", MovementSchema())));
  manage.GET(
      "/items/:id/batches", [this](http::Context& c) { ListBatches(c); },
      Doc("Stock batches of an item")
          .Path("id", id)
          .Query(BatchListQueryRecord())
          .Returns(200, openapi::ListAnswer("batches", BatchSchema()))
          .Errors({400}));
  manage.POST(
      "/categories", [this](http::Context& c) { CreateCategory(c); },
      Doc("Create an item category")
          .Body(CreateItemCategoryRequestRecord())
          .Returns(201, CategorySchema())
          .Errors({409}));
  manage.PUT(
      "/categories/:id", [this](http::Context& c) { UpdateCategory(c); },
      Doc("Update an item category")
          .Path("id", id)
          .Body(UpdateItemCategoryRequestRecord())
          .Returns(200, CategorySchema())
          .Errors({404, 409}));
  manage.DELETE(
      "/categories/:id", [this](http::Context& c) { DeleteCategory(c); },
      Doc("Deactivate an item category")
          .Path("id", id)
          .Returns(200, openapi::Object({{"status", openapi::String()}}))
          .Errors({404, 409}));
  manage.POST(
      "/locations", [this](http::Context& c) { CreateLocation(c); },
      Doc("Create a location")
          .Body(CreateLocationRequestRecord())
          .Returns(201, LocationSchema())
          .Errors({409}));
  // The last segment is a location code rather than a uuid, so the `id` schema is not attached to
  // it.
  manage.GET(
      "/locations/code/:code", [this](http::Context& c) { GetLocationByCode(c); },
      Doc("Get a location by its code").Returns(200, LocationSchema()).Errors({404}));
  manage.PUT(
      "/locations/:id", [this](http::Context& c) { UpdateLocation(c); },
      Doc("Update a location")
          .Path("id", id)
          .Body(UpdateLocationRequestRecord())
          .Returns(200, LocationSchema())
          .Errors({404, 409}));
  manage.DELETE(
      "/locations/:id", [this](http::Context& c) { DeleteLocation(c); },
      Doc("Deactivate a location")
          .Path("id", id)
          .Returns(200, openapi::Object({{"status", openapi::String()}}))
          .Errors({404, 409}));
  // Item and location are both named in the body, so the path carries no id. The 401 is listed
  // because the handler needs the signed-in user.
  manage.PUT(
      "/location-stocks", [this](http::Context& c) { UpsertLocationStock(c); },
      Doc("Set a location's stock levels for an item")
          .Body(UpsertLocationStockRequestRecord())
          .Returns(200, ItemLocationStockSchema())
          .Errors({401, 404}));
  manage.GET(
      "/replenishment/suggestions", [this](http::Context& c) { ListReplenishmentSuggestions(c); },
      Doc("Items to reorder")
          .Query(SuggestionQueryRecord())
          .Returns(200, openapi::ListAnswer("suggestions", SuggestionSchema())));

  // A group of its own lets inventory:stock:adjust alone post an adjustment without opening the
  // rest of item management. Holders of inventory:items:manage can post one too.
  auto adjust = authed.Group("/inventory", {http::PermissionRequiredAny(
                                               {"inventory:stock:adjust",
                                                "inventory:items:manage"})});
  adjust.POST(
      "/adjustments", [this](http::Context& c) { AdjustStock(c); },
      Doc("Adjust stock directly")
          .Body(StockAdjustmentRequestRecord())
          .Returns(201, openapi::Object({{"item", ItemSchema()}, {"movement", MovementSchema()}}))
          .Errors({401, 404, 409}));
}

void Handler::ListItems(http::Context& c) {
  // On an empty result the handler returns without writing anything, as answering a bad query is
  // left to BindQuery, which is given the context for it. The same holds for Bind, PathUuid and
  // SignedInUser in the handlers below.
  auto q = kit::BindQuery(c, ItemListQueryRecord());
  if (!q) return;
  auto items = service_->ListItems(*q);
  // ReplyError returns nothing, so this both answers and leaves the function. `*items` is read
  // only after a successful call.
  if (!items) return ReplyError(c, items.error(), kListItems);
  c.JSON(200, {{"items", kit::List(*items)}, {"count", items->size()}});
}

// A path such as /inventory/items/abc stops at PathUuid with the kInvalidId text and does not
// reach the service. A well-formed uuid goes on to the service, whose error is answered with the
// texts of kGetItem.
void Handler::GetItem(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto item = service_->GetItem(*id);
  if (!item) return ReplyError(c, item.error(), kGetItem);
  c.JSON(200, ToJson(*item));
}

void Handler::ListCategories(http::Context& c) {
  auto cats = service_->ListCategories();
  if (!cats) return ReplyError(c, cats.error(), kListCategories);
  c.JSON(200, {{"categories", kit::List(*cats)}, {"count", cats->size()}});
}

// The reply is built from the item the service returns, not from the request, so the client also
// gets what the body has no field for, such as the id and the timestamps.
void Handler::CreateItem(http::Context& c) {
  auto req = kit::Bind(c, CreateItemRequestRecord());
  if (!req) return;
  auto item = service_->CreateItem(*req);
  if (!item) return ReplyError(c, item.error(), kCreateItem);
  c.JSON(201, ToJson(*item));
}

// The id is checked before the body is bound, so a request that is wrong in both is answered for
// its id.
void Handler::UpdateItem(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, UpdateItemRequestRecord());
  if (!req) return;
  auto item = service_->UpdateItem(*id, *req);
  if (!item) return ReplyError(c, item.error(), kUpdateItem);
  c.JSON(200, ToJson(*item));
}

void Handler::DeleteItem(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  if (auto st = service_->DeleteItem(*id); !st) return ReplyError(c, st.error(), kDeleteItem);
  // The service returns a bare Status on deletion, so there is no row to send back and the body is
  // a fixed text.
  c.JSON(200, {{"status", "deleted"}});
}

// The whole bound query goes to the service, unlike ListBatches, which unpacks the limit and
// passes that alone.
void Handler::ListMovements(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto q = kit::BindQuery(c, MovementListQueryRecord());
  if (!q) return;
  auto moves = service_->ListMovements(*id, *q);
  if (!moves) return ReplyError(c, moves.error(), kListMovements);
  c.JSON(200, {{"movements", kit::List(*moves)}, {"count", moves->size()}});
}

void Handler::ListBatches(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto q = kit::BindQuery(c, BatchListQueryRecord());
  if (!q) return;
  auto batches = service_->ListBatches(*id, q->limit);
  if (!batches) return ReplyError(c, batches.error(), kListBatches);
  // `count` is the number of rows in this reply, not of all the rows stored: if the service
  // returns 20 batches, it is 20, however many more exist. The other lists count in the same way.
  c.JSON(200, {{"batches", kit::List(*batches)}, {"count", batches->size()}});
}

void Handler::CreateCategory(http::Context& c) {
  auto req = kit::Bind(c, CreateItemCategoryRequestRecord());
  if (!req) return;
  auto cat = service_->CreateCategory(*req);
  if (!cat) return ReplyError(c, cat.error(), kCreateCategory);
  c.JSON(201, ToJson(*cat));
}

// A renamed category can clash with another one, so kUpdateCategory carries a conflict text next
// to the not-found text.
void Handler::UpdateCategory(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, UpdateItemCategoryRequestRecord());
  if (!req) return;
  auto cat = service_->UpdateCategory(*id, *req);
  if (!cat) return ReplyError(c, cat.error(), kUpdateCategory);
  c.JSON(200, ToJson(*cat));
}

void Handler::DeleteCategory(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  if (auto st = service_->DeleteCategory(*id); !st) return ReplyError(c, st.error(), kDeleteCategory);
  c.JSON(200, {{"status", "deleted"}});
}

// The acting user comes from the sign-in, and StockAdjustmentRequest has no field for one, so a
// client cannot post an adjustment under another user's id. The sign-in is checked first, which
// means that the body is not bound for a caller without one.
void Handler::AdjustStock(http::Context& c) {
  auto me = kit::SignedInUser(c);
  if (!me) return;
  auto req = kit::Bind(c, StockAdjustmentRequestRecord());
  if (!req) return;
  auto r = service_->AdjustStock(me->UserID, *req);
  if (!r) return ReplyError(c, r.error(), kAdjust);
  // One call yields both the item and the movement, so the client can show the new state without a
  // second request.
  c.JSON(201, {{"item", ToJson(r->item)}, {"movement", ToJson(r->movement)}});
}

// The scope and the include_inactive flag go to the service as separate arguments. The flag comes
// from the client, whereas the scope comes from the request context.
void Handler::ListLocations(http::Context& c) {
  auto q = kit::BindQuery(c, LocationListQueryRecord());
  if (!q) return;
  auto locs = service_->ListLocations(accessOf(c), q->include_inactive);
  if (!locs) return ReplyError(c, locs.error(), kListLocations);
  c.JSON(200, {{"locations", kit::List(*locs)}, {"count", locs->size()}});
}

// No check of the caller's right to this location is made here. The scope travels with the id so
// that the service can apply it, and it must stay in the call for that reason.
void Handler::ListLocationItems(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidLocationId);
  if (!id) return;
  auto q = kit::BindQuery(c, SearchQueryRecord());
  if (!q) return;
  auto items = service_->ListLocationItems(accessOf(c), *id, q->search);
  if (!items) return ReplyError(c, items.error(), kLocationItems);
  c.JSON(200, {{"items", kit::List(*items)}, {"count", items->size()}});
}

// Takes the same scope and id as ListLocationItems, but a row limit in place of a search text.
void Handler::ListLocationMovements(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidLocationId);
  if (!id) return;
  auto q = kit::BindQuery(c, LocationMovementQueryRecord());
  if (!q) return;
  auto moves = service_->ListLocationMovements(accessOf(c), *id, q->limit);
  if (!moves) return ReplyError(c, moves.error(), kLocationMovements);
  c.JSON(200, {{"movements", kit::List(*moves)}, {"count", moves->size()}});
}

void Handler::CreateLocation(http::Context& c) {
  auto req = kit::Bind(c, CreateLocationRequestRecord());
  if (!req) return;
  auto loc = service_->CreateLocation(*req);
  if (!loc) return ReplyError(c, loc.error(), kCreateLocation);
  c.JSON(201, ToJson(*loc));
}

// The code is passed on as it stands in the path, with no check of its form here. An unknown code
// and a malformed one therefore take the same way through the service.
void Handler::GetLocationByCode(http::Context& c) {
  auto loc = service_->GetLocationByCode(c.Param("code"));
  if (!loc) return ReplyError(c, loc.error(), kGetLocation);
  c.JSON(200, ToJson(*loc));
}

void Handler::UpdateLocation(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, UpdateLocationRequestRecord());
  if (!req) return;
  auto loc = service_->UpdateLocation(*id, *req);
  if (!loc) return ReplyError(c, loc.error(), kUpdateLocation);
  c.JSON(200, ToJson(*loc));
}

void Handler::DeleteLocation(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  if (auto st = service_->DeleteLocation(*id); !st) return ReplyError(c, st.error(), kDeleteLocation);
  c.JSON(200, {{"status", "deleted"}});
}

// Answers 200 with the resulting row, and does not say whether that row was created or changed.
// The user's id is passed along as in AdjustStock.
void Handler::UpsertLocationStock(http::Context& c) {
  auto me = kit::SignedInUser(c);
  if (!me) return;
  auto req = kit::Bind(c, UpsertLocationStockRequestRecord());
  if (!req) return;
  auto row = service_->UpsertLocationStock(me->UserID, *req);
  if (!row) return ReplyError(c, row.error(), kUpsertStock);
  c.JSON(200, ToJson(*row));
}

// The location is an optional-looking filter from the query rather than a path id, so PathUuid
// plays no part, and what an absent value means is decided by the service.
void Handler::ListReplenishmentSuggestions(http::Context& c) {
  auto q = kit::BindQuery(c, SuggestionQueryRecord());
  if (!q) return;
  auto list_ = service_->ListSuggestions(q->location_id, q->limit);
  if (!list_) return ReplyError(c, list_.error(), kSuggestions);
  c.JSON(200, {{"suggestions", kit::List(*list_)}, {"count", list_->size()}});
}

}  // namespace dorvex::inventory
