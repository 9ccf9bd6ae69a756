/*
 * Connects the billing HTTP routes to the service. A handler gathers its input in steps, from path
 * id to body to signed-in user as far as it needs them, and stops at the first one that fails. It
 * then makes one service call and turns the result into JSON, or passes the error to ReplyError
 * with the texts for that operation. The handlers keep no state of their own beyond the shared
 * service pointer.
 */
#include "modules/billing/handler.hpp"

#include "core/http/auth.hpp"
#include "core/kit/handler.hpp"

namespace dorvex::billing {

namespace {

using kit::Answers;
using kit::ReplyError;

// Shared by bill ids and reservation ids, so a malformed one gets the same text on each route.
constexpr std::string_view kInvalidId = "invalid input: invalid uuid";

// Texts for ReplyError, told apart by position: the general failure, then the missing bill, then
// the conflict. kCreate leaves the second slot empty to reach the third.
const Answers kList{"failed to list bills"};
const Answers kLoad{"failed to load bill", "bill not found"};
const Answers kByReservation{"failed to load bill", "bill not found for reservation"};
const Answers kUnified{"failed to list billing items"};
const Answers kCreate{"failed to create bill", {}, "bill already exists"};
const Answers kAddItem{"failed to add bill item", "bill not found"};
const Answers kAddPayment{"failed to add payment", "bill not found"};
// One text covers both a missing bill and one in the wrong state, so the client cannot tell them
// apart from it.
const Answers kFinalize{"failed to finalize bill", "bill not found or not open"};
const Answers kVoid{"failed to void bill", "bill not found"};

}  // namespace

// Each route stores a lambda that captures this as a raw pointer, so the Handler must outlive the
// routes registered here.
void Handler::RegisterRoutes(const http::RouteGroup& authed) {
  using openapi::Doc;
  // Either permission is enough, so a billing manager can read without also holding billing:view.
  auto read = authed.Group("", {http::PermissionRequiredAny({"billing:view", "billing:manage"})});
  read.GET(
      "/billing/bills", [this](http::Context& c) { ListBills(c); },
      Doc("List bills")
          .Query(BillListQueryRecord())
          .Returns(200, openapi::ListAnswer("bills", BillSchema())));
  read.GET(
      "/billing/bills/:id", [this](http::Context& c) { GetBill(c); },
      Doc("Get a bill with its lines and payments")
          .Path("id", openapi::UuidText())
          .Returns(200, BillSchema())
          .Errors({404}));
  read.GET(
      "/billing/bills/by-reservation/:reservationId",
      [this](http::Context& c) { GetBillByReservation(c); },
      Doc("Get the bill of a reservation")
          .Path("reservationId", openapi::UuidText())
          .Returns(200, BillSchema())
          .Errors({404}));
  read.GET(
      "/billing/unified", [this](http::Context& c) { ListUnified(c); },
      Doc("Bills and stand-alone orders in one list")
          .Query(UnifiedListQueryRecord())
          .Returns(200, UnifiedPageSchema()));

  // A separate group, so that billing:view alone does not reach the routes that change a bill.
  auto manage = authed.Group("", {http::PermissionRequired("billing:manage")});
  // 401 is documented here and on the payments route because those two handlers also ask for the
  // signed-in user; the other changes do not.
  manage.POST(
      "/billing/bills", [this](http::Context& c) { CreateBill(c); },
      Doc("Create a bill")
          .Body(CreateBillRequestRecord())
          .Returns(201, BillSchema())
          .Errors({401, 404, 409}));
  // The answer is the whole bill, not just the new line, so a client sees the changed bill without
  // a second request.
  manage.POST(
      "/billing/bills/:id/items", [this](http::Context& c) { AddItem(c); },
      Doc("Add a line to a bill")
          .Path("id", openapi::UuidText())
          .Body(AddBillItemRequestRecord())
          .Returns(201, BillSchema())
          .Errors({404, 409}));
  manage.POST(
      "/billing/bills/:id/payments", [this](http::Context& c) { AddPayment(c); },
      Doc("Record a payment on a bill")
          .Path("id", openapi::UuidText())
          .Body(AddPaymentRequestRecord())
          .Returns(201, BillSchema())
          .Errors({401, 404, 409}));
  manage.POST(
      "/billing/bills/:id/finalize", [this](http::Context& c) { Finalize(c); },
      Doc("Finalise a bill")
          .Path("id", openapi::UuidText())
          .Returns(200, BillSchema())
          .Errors({404, 409}));
  manage.POST(
      "/billing/bills/:id/void", [this](http::Context& c) { Void(c); },
      Doc("Void a bill")
          .Path("id", openapi::UuidText())
          .Returns(200, BillSchema())
          .Errors({404, 409}));
}

void Handler::ListBills(http::Context& c) {
  auto q = kit::BindQuery(c, BillListQueryRecord());
  if (!q) return;
  auto bills = service_->ListBills(*q);
  if (!bills) return ReplyError(c, bills.error(), kList);
  // Here count is the size of this answer, not a total across pages.
  c.JSON(200, {{"bills", kit::List(*bills)}, {"count", bills->size()}});
}

void Handler::GetBill(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  // Nothing is written before this return; the reply to a bad id is left to PathUuid. The same
  // holds for the early returns after Bind, BindQuery and SignedInUser.
  if (!id) return;
  auto bill = service_->GetBill(*id);
  if (!bill) return ReplyError(c, bill.error(), kLoad);
  c.JSON(200, ToJson(*bill));
}

void Handler::GetBillByReservation(http::Context& c) {
  auto id = kit::PathUuid(c, "reservationId", kInvalidId);
  if (!id) return;
  auto bill = service_->GetBillByReservationID(*id);
  if (!bill) return ReplyError(c, bill.error(), kByReservation);
  c.JSON(200, ToJson(*bill));
}

void Handler::ListUnified(http::Context& c) {
  auto q = kit::BindQuery(c, UnifiedListQueryRecord());
  if (!q) return;
  auto page = service_->ListUnified(*q);
  if (!page) return ReplyError(c, page.error(), kUnified);
  // total is the service's figure, while count is the number of items in this page, so the two can
  // differ when paging cuts the list.
  c.JSON(
      200,
      {{"items", kit::List(page->items)}, {"total", page->total}, {"count", page->items.size()}});
}

void Handler::CreateBill(http::Context& c) {
  auto req = kit::Bind(c, CreateBillRequestRecord());
  if (!req) return;
  auto me = kit::SignedInUser(c);
  if (!me) return;
  // The user id comes from the session and not from the body, so a client cannot name someone else
  // as the creator.
  auto bill = service_->CreateBill(me->UserID, *req);
  if (!bill) return ReplyError(c, bill.error(), kCreate);
  c.JSON(201, ToJson(*bill));
}

void Handler::AddItem(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, AddBillItemRequestRecord());
  if (!req) return;
  // Both the id and the body have been read by now, so a malformed request never reaches the
  // service.
  auto bill = service_->AddBillItem(*id, *req);
  if (!bill) return ReplyError(c, bill.error(), kAddItem);
  c.JSON(201, ToJson(*bill));
}

void Handler::AddPayment(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, AddPaymentRequestRecord());
  if (!req) return;
  auto me = kit::SignedInUser(c);
  if (!me) return;
  // The request is passed on field by field, so a field added to AddPaymentRequest has no effect
  // until it is also added to this call.
  auto bill = service_->AddPayment(*id, me->UserID, req->Amount, req->PaymentMethod, req->Reference,
                                   req->Notes);
  if (!bill) return ReplyError(c, bill.error(), kAddPayment);
  c.JSON(201, ToJson(*bill));
}

void Handler::Finalize(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  // Takes no body: the id alone decides, and the answer is the bill as the service returns it.
  auto bill = service_->FinalizeBill(*id);
  if (!bill) return ReplyError(c, bill.error(), kFinalize);
  c.JSON(200, ToJson(*bill));
}

void Handler::Void(http::Context& c) {
  // A malformed id is the client's mistake: 400 like every other route, not a server failure.
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto bill = service_->VoidBill(*id);
  if (!bill) return ReplyError(c, bill.error(), kVoid);
  c.JSON(200, ToJson(*bill));
}

}  // namespace dorvex::billing
