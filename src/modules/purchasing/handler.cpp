/*
 * Puts suppliers and purchase orders on HTTP: it registers the routes with their permission guards
 * and API descriptions, and turns each request into one service call. A handler first settles who
 * is asking, where the action is recorded under a user, then the id in the path, then the body,
 * and stops at the first that fails. The service's result goes out as JSON through ToJson or
 * kit::List, and its error goes through ReplyError with the texts set for that operation. No state
 * is kept between requests apart from the shared service.
 */
#include "modules/purchasing/handler.hpp"

#include "core/http/auth.hpp"
#include "core/kit/handler.hpp"

namespace dorvex::purchasing {

namespace {

using kit::Answers;
using kit::ReplyError;

// Handed to kit::PathUuid as the message for a malformed :id, so the routes that take an id word
// it alike.
constexpr std::string_view kInvalidId = "invalid input: invalid uuid";

// Each Answers holds the texts for one operation by position: the general failure, then not found,
// then already exists.
const Answers kListSuppliers{"failed to list suppliers"};
// The empty braces hold the not-found place; without them the duplicate text would move into it.
const Answers kCreateSupplier{"failed to create supplier", {}, "supplier already exists"};
const Answers kUpdateSupplier{"failed to update supplier", "supplier not found",
                              "supplier already exists"};
const Answers kDeleteSupplier{"failed to delete supplier", "supplier not found"};
const Answers kCreateOrder{
    "failed to create purchase order", {}, "purchase order number already exists"};
const Answers kListOrders{"failed to list purchase orders"};
const Answers kGetOrder{"failed to get purchase order", "purchase order not found"};
const Answers kReceive{"failed to receive purchase order", "purchase order not found"};
const Answers kApprove{"failed to approve purchase order", "purchase order not found"};
const Answers kReject{"failed to reject purchase order", "purchase order not found"};

}  // namespace

// The route lambdas capture this, so the handler must outlive the router that holds them. The
// groups share the /inventory prefix and differ in their guard, which makes the choice of group
// the choice of who may call a route.
void Handler::RegisterRoutes(const http::RouteGroup& authed) {
  using openapi::Doc;
  const auto id = openapi::UuidText();
  const auto deleted = openapi::Object({{"status", openapi::String()}});

  // Either permission is enough to read the suppliers, so department staff can list them without
  // being able to change them.
  auto read = authed.Group("/inventory", {http::PermissionRequiredAny(
                                             {"inventory:items:manage",
                                              "inventory:department:manage"})});
  read.GET(
      "/suppliers", [this](http::Context& c) { ListSuppliers(c); },
      Doc("List suppliers")
          .Query("include_inactive", openapi::Boolean())
          .Returns(200, openapi::ListAnswer("suppliers", SupplierSchema())));

  auto manage = authed.Group("/inventory", {http::PermissionRequired("inventory:items:manage")});
  manage.POST(
      "/suppliers", [this](http::Context& c) { CreateSupplier(c); },
      Doc("Create a supplier")
          .Body(CreateSupplierRequestRecord())
          .Returns(201, SupplierSchema())
          .Errors({409}));
  manage.PUT(
      "/suppliers/:id", [this](http::Context& c) { UpdateSupplier(c); },
      Doc("Update a supplier")
          .Path("id", id)
          .Body(UpdateSupplierRequestRecord())
          .Returns(200, SupplierSchema())
          .Errors({404, 409}));
  manage.DELETE(
      "/suppliers/:id", [this](http::Context& c) { DeleteSupplier(c); },
      Doc("Deactivate a supplier").Path("id", id).Returns(200, deleted).Errors({404}));

  // Creating, reading and receiving orders share this permission; deciding on a request does not
  // belong to it.
  auto orders = authed.Group(
      "/inventory", {http::PermissionRequired("inventory:purchase_orders:manage")});
  orders.POST(
      "/purchase-orders", [this](http::Context& c) { CreatePurchaseOrder(c); },
      Doc("Request a purchase order")
          .Body(CreatePurchaseOrderRequestRecord())
          .Returns(201, PurchaseOrderSchema())
          .Errors({401, 409})
          .Describe("Without order_number a PO-… number is generated."));
  orders.GET(
      "/purchase-orders", [this](http::Context& c) { ListPurchaseOrders(c); },
      Doc("List purchase orders")
          .Query("status", openapi::String())
          .Query("location_id", openapi::UuidText())
          .Query("supplier_id", openapi::UuidText())
          .Query("search", openapi::String())
          .Query("limit", openapi::Integer())
          .Query("offset", openapi::Integer())
          .Returns(200, openapi::ListAnswer("purchase_orders", PurchaseOrderSchema()))
          .Errors({400}));
  orders.GET(
      "/purchase-orders/:id", [this](http::Context& c) { GetPurchaseOrder(c); },
      Doc("Get a purchase order with its lines and supplier")
          .Path("id", id)
          .Returns(200, PurchaseOrderSchema())
          .Errors({404}));
  orders.POST(
      "/purchase-orders/:id/receive", [this](http::Context& c) { ReceivePurchaseOrder(c); },
      Doc("Receive a delivery of a purchase order")
          .Path("id", id)
          .Body(ReceivePurchaseOrderRequestRecord())
          .Returns(200, PurchaseOrderSchema())
          .Errors({401, 404})
          .Describe("Each receipt creates a supplier bill for what it took in (CREDIT unless "
                    "payment_type says otherwise, which pays it at once)."));

  // Approval has a permission of its own, so the right to request an order does not by itself open
  // the routes that approve or reject it.
  auto approve = authed.Group(
      "/inventory", {http::PermissionRequired("inventory:purchase_orders:approve")});
  approve.POST(
      "/purchase-orders/:id/approve", [this](http::Context& c) { ApprovePurchaseOrder(c); },
      Doc("Approve a requested purchase order")
          .Path("id", id)
          .Returns(200, PurchaseOrderSchema())
          .Errors({401, 404}));
  approve.POST(
      "/purchase-orders/:id/reject", [this](http::Context& c) { RejectPurchaseOrder(c); },
      Doc("Reject a requested purchase order")
          .Path("id", id)
          .Returns(200, PurchaseOrderSchema())
          .Errors({401, 404}));
}

// Inactive suppliers are asked for with include_inactive; the count is the size of the list being
// sent.
void Handler::ListSuppliers(http::Context& c) {
  auto list = service_->ListSuppliers(kit::QueryFlag(c, "include_inactive"));
  if (!list) return ReplyError(c, list.error(), kListSuppliers);
  c.JSON(200, {{"suppliers", kit::List(*list)}, {"count", list->size()}});
}

void Handler::CreateSupplier(http::Context& c) {
  auto req = kit::Bind(c, CreateSupplierRequestRecord());
  // Nothing is written here when binding fails: the reply to a bad body is left to kit::Bind, and
  // a second one must not be added.
  if (!req) return;
  auto s = service_->CreateSupplier(*req);
  if (!s) return ReplyError(c, s.error(), kCreateSupplier);
  c.JSON(201, ToJson(*s));
}

// The id is checked before the body, so a request with both wrong is answered for its id.
void Handler::UpdateSupplier(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, UpdateSupplierRequestRecord());
  if (!req) return;
  auto s = service_->UpdateSupplier(*id, *req);
  if (!s) return ReplyError(c, s.error(), kUpdateSupplier);
  c.JSON(200, ToJson(*s));
}

void Handler::DeleteSupplier(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  if (auto st = service_->DeleteSupplier(*id); !st) {
    return ReplyError(c, st.error(), kDeleteSupplier);
  }
  // A fixed reply, since the service hands back a status and no supplier; the route is described
  // as a deactivation.
  c.JSON(200, {{"status", "deleted"}});
}

// The user comes from the access token and not from the body, so a caller cannot request an order
// in another user's name.
void Handler::CreatePurchaseOrder(http::Context& c) {
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto req = kit::Bind(c, CreatePurchaseOrderRequestRecord());
  if (!req) return;
  auto o = service_->CreatePurchaseOrder(me->UserID, *req);
  if (!o) return ReplyError(c, o.error(), kCreateOrder);
  c.JSON(201, ToJson(*o));
}

void Handler::ListPurchaseOrders(http::Context& c) {
  // The filters are passed on as the text they arrived as. Parsing the ids, limit and offset is
  // the service's part, and its refusal comes back through ReplyError.
  OrderListQuery q;
  q.status = c.req.Query("status");
  q.location_id = c.req.Query("location_id");
  q.supplier_id = c.req.Query("supplier_id");
  q.search = c.req.Query("search");
  q.limit = c.req.Query("limit");
  q.offset = c.req.Query("offset");
  auto list = service_->ListPurchaseOrders(q);
  if (!list) return ReplyError(c, list.error(), kListOrders);
  // The count covers the orders in this reply: if the service returns 20 of 57 matches, it says
  // 20.
  c.JSON(200, {{"purchase_orders", kit::List(*list)}, {"count", list->size()}});
}

void Handler::GetPurchaseOrder(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto o = service_->GetPurchaseOrder(*id);
  if (!o) return ReplyError(c, o.error(), kGetOrder);
  c.JSON(200, ToJson(*o));
}

// Needs all three inputs: the user who receives, the order from the path and the delivered lines
// from the body. The answer is the order as the service returns it, so the client need not fetch
// it again.
void Handler::ReceivePurchaseOrder(http::Context& c) {
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, ReceivePurchaseOrderRequestRecord());
  if (!req) return;
  auto o = service_->ReceivePurchaseOrder(me->UserID, *id, *req);
  if (!o) return ReplyError(c, o.error(), kReceive);
  c.JSON(200, ToJson(*o));
}

// Takes no body: the order's id and the signed-in user are the whole decision. RejectPurchaseOrder
// follows the same steps with its own service call and texts.
void Handler::ApprovePurchaseOrder(http::Context& c) {
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto o = service_->ApprovePurchaseOrder(me->UserID, *id);
  if (!o) return ReplyError(c, o.error(), kApprove);
  c.JSON(200, ToJson(*o));
}

void Handler::RejectPurchaseOrder(http::Context& c) {
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto o = service_->RejectPurchaseOrder(me->UserID, *id);
  if (!o) return ReplyError(c, o.error(), kReject);
  c.JSON(200, ToJson(*o));
}

}  // namespace dorvex::purchasing
