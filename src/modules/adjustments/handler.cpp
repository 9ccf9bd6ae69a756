#include "modules/adjustments/handler.hpp"

#include "core/http/auth.hpp"
#include "core/kit/handler.hpp"

namespace dorvex::adjustments {

namespace {

using kit::Answers;
using kit::ReplyError;

constexpr std::string_view kInvalidId = "invalid input: invalid uuid";

const Answers kCreate{"failed to create adjustment ticket"};
const Answers kList{"failed to list adjustment tickets"};
const Answers kReview{"failed to review adjustment ticket", "adjustment ticket not found"};

inventory::LocationAccess accessOf(const http::Context& c) {
  auto scope = http::GetInventoryLocationCodes(c);
  return inventory::LocationAccess{scope.all, scope.codes};
}

}  // namespace

void Handler::RegisterRoutes(const http::RouteGroup& authed) {
  using openapi::Doc;
  auto raise = authed.Group(
      "/inventory",
      {http::PermissionRequiredAny({"inventory:stock:adjust", "inventory:items:manage"})});
  raise.POST(
      "/adjustment-tickets", [this](http::Context& c) { CreateAdjustmentTicket(c); },
      Doc("Raise a stock adjustment ticket for review")
          .Body(CreateAdjustmentTicketRequestRecord())
          .Returns(201, TicketSchema())
          .Errors({401}));
  raise.GET(
      "/adjustment-tickets", [this](http::Context& c) { ListAdjustmentTickets(c); },
      Doc("List adjustment tickets, newest first")
          .Query("status", openapi::String())
          .Query("location_id", openapi::UuidText())
          .Query("limit", openapi::Integer())
          .Query("offset", openapi::Integer())
          .Returns(200, openapi::ListAnswer("tickets", TicketSchema()))
          .Errors({400}));

  auto review = authed.Group("/inventory", {http::PermissionRequired("inventory:stock:approve")});
  review.POST(
      "/adjustment-tickets/:id/review", [this](http::Context& c) { ReviewAdjustmentTicket(c); },
      Doc("Approve (apply) or reject an adjustment ticket")
          .Path("id", openapi::UuidText())
          .Body(ReviewAdjustmentTicketRequestRecord())
          .Returns(200, TicketSchema())
          .Errors({401, 404, 409}));
}

void Handler::CreateAdjustmentTicket(http::Context& c) {
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto req = kit::Bind(c, CreateAdjustmentTicketRequestRecord());
  if (!req) return;
  auto t = service_->Create(accessOf(c), me->UserID, *req);
  if (!t) return ReplyError(c, t.error(), kCreate);
  c.JSON(201, ToJson(*t));
}

void Handler::ListAdjustmentTickets(http::Context& c) {
  TicketListQuery q;
  q.status = c.req.Query("status");
  q.location_id = c.req.Query("location_id");
  q.limit = c.req.Query("limit");
  q.offset = c.req.Query("offset");
  auto list = service_->List(accessOf(c), q);
  if (!list) return ReplyError(c, list.error(), kList);
  c.JSON(200, {{"tickets", kit::List(*list)}, {"count", list->size()}});
}

void Handler::ReviewAdjustmentTicket(http::Context& c) {
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, ReviewAdjustmentTicketRequestRecord());
  if (!req) return;
  auto t = service_->Review(accessOf(c), *id, me->UserID, *req);
  if (!t) return ReplyError(c, t.error(), kReview);
  c.JSON(200, ToJson(*t));
}

}  // namespace dorvex::adjustments
