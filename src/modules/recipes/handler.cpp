/*
 * Serves the recipe endpoints over HTTP. A request passes the permission check of the route group,
 * has its path id or body read where the route has one, goes to the service, and comes back as
 * JSON. Errors from the service are answered through the text set of the route, except for a stock
 * shortage when consuming, which gets its own reply. The handlers keep no state between requests.
 */
#include "modules/recipes/handler.hpp"

#include "core/http/auth.hpp"
#include "core/kit/handler.hpp"

namespace dorvex::recipes {

namespace {

using kit::Answers;
using kit::ReplyError;

constexpr std::string_view kInvalidId = "invalid recipe id";

// The texts go by position: general failure, not found, conflict. Creating leaves the second empty
// because it looks up no existing recipe.
const Answers kCreate{"failed to create recipe", {}, "recipe with same name or code already exists"};
const Answers kList{"failed to list recipes"};
const Answers kGet{"failed to get recipe", "recipe not found"};
const Answers kUpdate{"failed to update recipe", "recipe not found"};
const Answers kConsume{"failed to consume recipe", "recipe not found"};

}  // namespace

void Handler::RegisterRoutes(const http::RouteGroup& authed) {
  using openapi::Doc;
  auto g = authed.Group("", {http::PermissionRequired("inventory:items:manage")});
  g.POST(
      "/inventory/recipes", [this](http::Context& c) { CreateRecipe(c); },
      Doc("Create a recipe with its lines")
          .Body(CreateRecipeRequestRecord())
          .Returns(201, RecipeSchema())
          .Errors({409}));
  g.GET(
      "/inventory/recipes", [this](http::Context& c) { ListRecipes(c); },
      Doc("List recipes, newest first, with their lines and items")
          .Query("include_inactive", openapi::Boolean())
          .Query("limit", openapi::Integer(), "page size (default 100, at most 500)")
          .Query("offset", openapi::Integer())
          .Returns(200, openapi::Object({{"recipes", openapi::ArrayOf(RecipeSchema())},
                                         {"count", openapi::Integer()}}))
          .Errors({400}));
  // Has the same path shape as the ":id" routes below, but those answer only GET and PUT, so
  // "consume" is not taken for an id.
  g.POST(
      "/inventory/recipes/consume", [this](http::Context& c) { ConsumeRecipe(c); },
      Doc("Consume a recipe's ingredients from a location's stock")
          .Body(ConsumeRecipeRequestRecord())
          .Returns(201, openapi::Object({{"status", openapi::String()}}))
          .Errors({404, 409}));
  g.GET(
      "/inventory/recipes/:id", [this](http::Context& c) { GetRecipe(c); },
      Doc("Get a recipe with its lines and items")
          .Path("id", openapi::UuidText())
          .Returns(200, RecipeSchema())
          .Errors({404}));
  g.PUT(
      "/inventory/recipes/:id", [this](http::Context& c) { UpdateRecipe(c); },
      Doc("Replace a recipe's lines (and its name or code when given)")
          .Path("id", openapi::UuidText())
          .Body(UpdateRecipeRequestRecord())
          .Returns(200, RecipeSchema())
          .Errors({404}));
}

void Handler::CreateRecipe(http::Context& c) {
  auto req = kit::Bind(c, CreateRecipeRequestRecord());
  // Nothing more is written after this return, so Bind must already have sent the error reply. The
  // same holds for PathUuid below.
  if (!req) return;
  auto r = service_->CreateRecipe(*req);
  if (!r) return ReplyError(c, r.error(), kCreate);
  c.JSON(201, ToJson(*r));
}

void Handler::ListRecipes(http::Context& c) {
  // Limit and offset are passed on as raw query values, so checking them is left to the service.
  auto list = service_->ListRecipes(kit::QueryFlag(c, "include_inactive"), c.req.Query("limit"),
                                    c.req.Query("offset"));
  if (!list) return ReplyError(c, list.error(), kList);
  // The count is the number of recipes in this page, not of all that match.
  c.JSON(200, {{"recipes", kit::List(*list)}, {"count", list->size()}});
}

void Handler::GetRecipe(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto r = service_->GetRecipe(*id);
  if (!r) return ReplyError(c, r.error(), kGet);
  c.JSON(200, ToJson(*r));
}

void Handler::UpdateRecipe(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, UpdateRecipeRequestRecord());
  if (!req) return;
  auto r = service_->UpdateRecipe(*id, *req);
  if (!r) return ReplyError(c, r.error(), kUpdate);
  c.JSON(200, ToJson(*r));
}

void Handler::ConsumeRecipe(http::Context& c) {
  auto me = http::GetAuthUser(c);
  // Checked before the body is read, because the service needs the user's id for the consumption.
  if (!me) return c.Error(401, "unauthorized");
  auto req = kit::Bind(c, ConsumeRecipeRequestRecord());
  if (!req) return;
  auto st = service_->ConsumeRecipe(me->UserID, req->RecipeID, req->LocationID, req->Servings,
                                    req->ReferenceID, req->Remarks);
  if (!st) {
    // Only a shortage without a sqlstate gets this message. An error of the same kind that carries
    // one came from the database and takes the general path.
    if (st.error().Is(ErrorKind::kInsufficientStock) && st.error().sqlstate.empty()) {
      return c.Error(409, "insufficient stock for recipe consumption");
    }
    return ReplyError(c, st.error(), kConsume);
  }
  c.JSON(201, {{"status", "consumed"}});
}

}  // namespace dorvex::recipes
