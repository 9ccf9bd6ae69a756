/*
 * Maps the requisition endpoints to service calls and turns the results into JSON or error
 * answers. A handler collects what its call needs, such as the signed-in user, the path id or the
 * body, and stops at the first piece that is missing. It then passes these to the service together
 * with the locations the caller may use. Permissions are enforced by the route groups, before a
 * handler runs, while the location scope is left to the service.
 */
#include "modules/requisitions/handler.hpp"

#include "core/http/auth.hpp"
#include "core/kit/handler.hpp"

namespace dorvex::requisitions {

namespace {

using kit::Answers;
using kit::ReplyError;

constexpr std::string_view kInvalidId = "invalid requisition id";

// Creating and listing name no requisition in their path, so they carry only the failure text; the
// others add a text for one that is not found.
const Answers kCreate{"failed to create requisition"};
const Answers kFulfil{"failed to fulfil requisition", "requisition not found"};
const Answers kList{"failed to list requisitions"};
const Answers kGet{"failed to get requisition", "requisition not found"};
const Answers kApprove{"failed to approve requisition", "requisition not found"};
const Answers kReject{"failed to reject requisition", "requisition not found"};

// Carries the caller's location scope into the service. Each handler below passes it on, so a new
// one must do the same for its call to be limited by location.
inventory::LocationAccess accessOf(const http::Context& c) {
  auto scope = http::GetInventoryLocationCodes(c);
  return inventory::LocationAccess{scope.all, scope.codes};
}

}  // namespace

void Handler::RegisterRoutes(const http::RouteGroup& authed) {
  using openapi::Doc;
  const auto id = openapi::UuidText();
  // The three groups share the /inventory prefix and differ only in the permission they ask for,
  // so the group a route is added to decides who may call it.
  auto manage =
      authed.Group("/inventory", {http::PermissionRequired("inventory:requisitions:manage")});
  manage.POST(
      "/requisitions", [this](http::Context& c) { CreateRequisition(c); },
      Doc("Request stock from one location to another")
          .Body(CreateRequisitionRequestRecord())
          .Returns(201, RequisitionSchema())
          .Errors({401}));
  manage.POST(
      "/requisitions/:id/fulfil", [this](http::Context& c) { FulfilRequisition(c); },
      Doc("Fulfil an approved requisition, moving the stock")
          .Path("id", id)
          .Body(FulfilRequisitionRequestRecord())
          .Returns(200, RequisitionSchema())
          .Errors({401, 404, 409}));

  // Reading is open to holders of either permission, so those who approve can see what those who
  // manage have requested.
  auto read =
      authed.Group("/inventory", {http::PermissionRequiredAny({"inventory:requisitions:manage",
                                                               "inventory:requisitions:approve"})});
  read.GET(
      "/requisitions", [this](http::Context& c) { ListRequisitions(c); },
      Doc("List requisitions, newest first")
          .Query("status", openapi::String())
          .Query("location_id", openapi::UuidText())
          .Query("limit", openapi::Integer())
          .Query("offset", openapi::Integer())
          .Returns(200, openapi::ListAnswer("requisitions", RequisitionSchema()))
          .Errors({400}));
  read.GET(
      "/requisitions/:id", [this](http::Context& c) { GetRequisition(c); },
      Doc("Get a requisition with its lines and locations")
          .Path("id", id)
          .Returns(200, RequisitionSchema())
          .Errors({404}));

  // Approving and rejecting need a permission of their own: a user who holds only the manage
  // permission can create and fulfil, but not decide.
  auto approve =
      authed.Group("/inventory", {http::PermissionRequired("inventory:requisitions:approve")});
  approve.POST(
      "/requisitions/:id/approve", [this](http::Context& c) { ApproveRequisition(c); },
      Doc("Approve a pending requisition")
          .Path("id", id)
          .Returns(200, RequisitionSchema())
          .Errors({400, 401, 404}));
  approve.POST(
      "/requisitions/:id/reject", [this](http::Context& c) { RejectRequisition(c); },
      Doc("Reject a pending requisition")
          .Path("id", id)
          .Returns(200, RequisitionSchema())
          .Errors({400, 404}));
}

void Handler::CreateRequisition(http::Context& c) {
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto req = kit::Bind(c, CreateRequisitionRequestRecord());
  // Nothing is written here when binding fails; the answer to a bad body is left to kit::Bind. The
  // same goes for kit::PathUuid and a bad id.
  if (!req) return;
  auto r = service_->Create(accessOf(c), me->UserID, *req);
  if (!r) return ReplyError(c, r.error(), kCreate);
  c.JSON(201, ToJson(*r));
}

void Handler::FulfilRequisition(http::Context& c) {
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, FulfilRequisitionRequestRecord());
  if (!req) return;
  auto r = service_->Fulfil(accessOf(c), *id, me->UserID, *req);
  if (!r) {
    // A shortage without an SQL state gets a text that names the source location. One that carries
    // an SQL state came from the database and takes the general reply instead.
    if (r.error().kind == ErrorKind::kInsufficientStock && r.error().sqlstate.empty()) {
      return c.Error(409, "insufficient stock in source location");
    }
    return ReplyError(c, r.error(), kFulfil);
  }
  c.JSON(200, ToJson(*r));
}

// The filters are handed over as raw text, so reading and checking them is up to the service.
void Handler::ListRequisitions(http::Context& c) {
  RequisitionListQuery q;
  q.status = c.req.Query("status");
  q.location_id = c.req.Query("location_id");
  q.limit = c.req.Query("limit");
  q.offset = c.req.Query("offset");
  auto list = service_->List(accessOf(c), q);
  if (!list) return ReplyError(c, list.error(), kList);
  // The count is the number of entries in this answer, not a total over all pages.
  c.JSON(200, {{"requisitions", kit::List(*list)}, {"count", list->size()}});
}

void Handler::GetRequisition(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto r = service_->Get(accessOf(c), *id);
  if (!r) return ReplyError(c, r.error(), kGet);
  c.JSON(200, ToJson(*r));
}

void Handler::ApproveRequisition(http::Context& c) {
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto r = service_->Approve(accessOf(c), *id, me->UserID);
  if (!r) return ReplyError(c, r.error(), kApprove);
  c.JSON(200, ToJson(*r));
}

// Rejecting passes no user to the service, unlike approving, so no user is looked up here and the
// route documents no 401.
void Handler::RejectRequisition(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto r = service_->Reject(accessOf(c), *id);
  if (!r) return ReplyError(c, r.error(), kReject);
  c.JSON(200, ToJson(*r));
}

}  // namespace dorvex::requisitions
