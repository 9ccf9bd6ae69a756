/*
 * Puts the supplier-bill operations on HTTP and leaves the business rules to the service. Each
 * request goes through the same steps: identify the user where one is recorded, read the path id,
 * bind the body, call the service, then write either the result as JSON or an error reply. Every
 * step that fails ends the method at once, so the service is never called with a missing user, id
 * or body. The handler keeps no state between requests beyond the shared service and the refresh
 * callback.
 */
#include "modules/payables/handler.hpp"

#include "core/http/auth.hpp"
#include "core/kit/handler.hpp"

namespace dorvex::payables {

namespace {

using kit::Answers;
using kit::ReplyError;

constexpr std::string_view kInvalidId = "invalid input: invalid uuid";

// The texts ReplyError gets along with the service's error, one set for each operation. Creating a
// bill has no not-found text but has one for a duplicate; listing has only the general failure
// text.
const Answers kCreate{"failed to create supplier bill", {}, "supplier bill already exists"};
const Answers kList{"failed to list supplier bills"};
const Answers kGet{"failed to load supplier bill", "supplier bill not found"};
const Answers kUpdate{"failed to update supplier bill", "supplier bill not found"};
const Answers kPay{"failed to record payment", "supplier bill not found"};
const Answers kVoid{"failed to void bill", "supplier bill not found"};

}  // namespace

// The route lambdas capture this, so the handler must stay alive as long as the router can call
// them. The schemas here describe the same records the methods bind and write, so a changed reply
// needs a change here too.
void APHandler::RegisterRoutes(const http::RouteGroup& authed) {
  using openapi::Doc;
  const auto id = openapi::UuidText();
  const auto message = openapi::Object({{"message", openapi::String()}});
  // The permission is attached to the group, so a route added through g is covered by it, while
  // one added through authed directly would not be.
  auto g = authed.Group("/inventory",
                        {http::PermissionRequired("inventory:purchase_orders:manage")});
  g.POST(
      "/supplier-bills", [this](http::Context& c) { CreateBill(c); },
      Doc("Enter a supplier bill")
          .Body(CreateSupplierBillRequestRecord())
          .Returns(201, SupplierBillSchema())
          .Errors({401, 409})
          .Describe("A bill that is not on CREDIT is paid in full at once, in the same "
                    "transaction."));
  // The types given here are documentation for the query; ListBills itself passes the values on
  // without converting them.
  g.GET(
      "/supplier-bills", [this](http::Context& c) { ListBills(c); },
      Doc("List supplier bills")
          .Query("status", openapi::String())
          .Query("supplier_id", openapi::UuidText())
          .Query("purchase_order_id", openapi::UuidText())
          .Query("from", openapi::DateText())
          .Query("to", openapi::DateText())
          .Query("limit", openapi::Integer())
          .Query("offset", openapi::Integer())
          .Returns(200, openapi::Object({{"bills", openapi::ArrayOf(SupplierBillSchema())},
                                         {"count", openapi::Integer()},
                                         {"total", openapi::Integer()}}))
          .Errors({400}));
  g.GET(
      "/supplier-bills/:id", [this](http::Context& c) { GetBill(c); },
      Doc("Get a supplier bill with its payments")
          .Path("id", id)
          .Returns(200, SupplierBillSchema())
          .Errors({404}));
  g.PATCH(
      "/supplier-bills/:id", [this](http::Context& c) { UpdateBill(c); },
      Doc("Update a supplier bill")
          .Path("id", id)
          .Body(UpdateSupplierBillRequestRecord())
          .Returns(200, message)
          .Errors({404}));
  // Answers 201 with the payment that was created, not with the bill. The 401 is listed because
  // PayBill needs to know who is paying.
  g.POST(
      "/supplier-bills/:id/pay", [this](http::Context& c) { PayBill(c); },
      Doc("Pay a supplier bill")
          .Path("id", id)
          .Body(PaySupplierBillRequestRecord())
          .Returns(201, SupplierPaymentSchema())
          .Errors({401, 404})
          .Describe("Writes a cashbook expense on BANK for transfers and cheques, else CASH."));
  g.POST(
      "/supplier-bills/:id/void", [this](http::Context& c) { VoidBill(c); },
      Doc("Void an unpaid supplier bill").Path("id", id).Returns(200, message).Errors({404}));
}

// The user is looked up before the body is bound, so a request without one gets 401 whatever it
// contains.
void APHandler::CreateBill(http::Context& c) {
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto req = kit::Bind(c, CreateSupplierBillRequestRecord());
  // Nothing is written here on failure: kit::Bind is relied on to have answered already, and a
  // second reply must not follow.
  if (!req) return;
  auto b = service_->CreateBill(me->UserID, *req);
  if (!b) return ReplyError(c, b.error(), kCreate);
  c.JSON(201, ToJson(*b));
}

void APHandler::ListBills(http::Context& c) {
  // The filters are copied as they arrive, and an absent one is not told apart here. Whatever is
  // wrong with them has to come back as an error from the service.
  BillListQuery q;
  q.status = c.req.Query("status");
  q.supplier_id = c.req.Query("supplier_id");
  q.purchase_order_id = c.req.Query("purchase_order_id");
  q.from = c.req.Query("from");
  q.to = c.req.Query("to");
  q.limit = c.req.Query("limit");
  q.offset = c.req.Query("offset");
  auto page = service_->ListBills(q);
  if (!page) return ReplyError(c, page.error(), kList);
  // "count" is the number of bills in this page, while "total" is the figure the service reports,
  // so the two can differ when limit or offset is used.
  c.JSON(200, {{"bills", kit::List(page->bills)},
               {"count", page->bills.size()},
               {"total", page->total}});
}

void APHandler::GetBill(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto b = service_->GetBill(*id);
  if (!b) return ReplyError(c, b.error(), kGet);
  c.JSON(200, ToJson(*b));
}

// The id is checked before the body, so a request with both wrong hears about the id. The service
// returns only a status, which is why the reply is a message and not the changed bill.
void APHandler::UpdateBill(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, UpdateSupplierBillRequestRecord());
  if (!req) return;
  if (auto st = service_->UpdateBill(*id, *req); !st) return ReplyError(c, st.error(), kUpdate);
  c.JSON(200, {{"message", "bill updated"}});
}

void APHandler::PayBill(http::Context& c) {
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, PaySupplierBillRequestRecord());
  if (!req) return;
  // The user goes along with the bill id so that the service knows who made the payment.
  auto p = service_->PayBill(me->UserID, *id, *req);
  if (!p) return ReplyError(c, p.error(), kPay);
  c.JSON(201, ToJson(*p));
}

void APHandler::VoidBill(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  if (auto st = service_->VoidBill(*id); !st) return ReplyError(c, st.error(), kVoid);
  // Reached only when the void succeeded. The test is needed because calling an empty
  // std::function throws, and the callback may be left unset. It runs before the reply is written,
  // so its time adds to the request.
  if (refresh_) refresh_();
  c.JSON(200, {{"message", "bill voided"}});
}

}  // namespace dorvex::payables
