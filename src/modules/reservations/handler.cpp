/*
 * Turns HTTP requests about reservations into calls on the service and its results into JSON.
 * RegisterRoutes ties paths to the methods in three permission groups. A method first takes what
 * it needs from the request (path id, query or body, signed-in user) through kit helpers; an empty
 * result means the helper has already answered, so the method returns without writing more. Then
 * comes one service call, whose error goes to kit::ReplyError with that operation's texts and
 * whose value becomes the answer.
 */
#include "modules/reservations/handler.hpp"

#include "core/http/auth.hpp"
#include "core/kit/handler.hpp"

namespace dorvex::reservations {

namespace {

using kit::Answers;

constexpr std::string_view kInvalidId = "invalid input: invalid uuid";
constexpr std::string_view kNotFoundText = "reservation not found";

// The first text reports a failed operation, the second a missing reservation. The two lists look
// up no single reservation, so they carry only the first.
const Answers kList{"failed to list reservations"};
const Answers kGet{"failed to load reservation", kNotFoundText};
const Answers kCheckedIn{"failed to list checked-in reservations"};
const Answers kCreate{"failed to create reservation", kNotFoundText};
const Answers kUpdate{"failed to update reservation", kNotFoundText};
const Answers kCheckIn{"failed to check in", kNotFoundText};
const Answers kCheckOut{"failed to check out", kNotFoundText};
const Answers kCancel{"failed to cancel reservation", kNotFoundText};
const Answers kApprove{"failed to approve reservation", kNotFoundText};
const Answers kWalkIn{"failed to create walk-in reservation", kNotFoundText};

}  // namespace

void Handler::RegisterRoutes(const http::RouteGroup& authed) {
  using openapi::Doc;
  // Describes the `:id` segment in the docs; the name "id" must match the one the methods pass to
  // kit::PathUuid.
  const auto id = openapi::UuidText();
  // Any one of the four permissions opens the reads, so a holder of reservations:approve or
  // pos:orders:manage can look without being able to change a booking. The route lambdas capture
  // `this`, so the handler must outlive the router.
  auto read = authed.Group(
      "", {http::PermissionRequiredAny({"reservations:view", "reservations:manage",
                                        "reservations:approve", "pos:orders:manage"})});
  read.GET(
      "/reservations", [this](http::Context& c) { ListReservations(c); },
      Doc("List reservations, latest arrival first")
          .Query(ReservationListQueryRecord())
          .Returns(200, ReservationPageSchema()));
  // This path has the same shape as `/reservations/:id`. Were it taken for an id, GetReservation
  // would refuse "checked-in" as an invalid uuid.
  read.GET(
      "/reservations/checked-in", [this](http::Context& c) { ListCheckedIn(c); },
      Doc("Stays in house, earliest departure first").Returns(200, CheckedInReservationsSchema()));
  read.GET(
      "/reservations/:id", [this](http::Context& c) { GetReservation(c); },
      Doc("Get a reservation with its guest and rooms")
          .Path("id", id)
          .Returns(200, ReservationSchema())
          .Errors({404}));

  auto manage = authed.Group("", {http::PermissionRequired("reservations:manage")});
  manage.POST(
      "/reservations", [this](http::Context& c) { CreateReservation(c); },
      Doc("Book one or more rooms for a guest")
          .Body(CreateReservationRequestRecord())
          .Returns(201, ReservationSchema())
          .Errors({404, 409}));
  manage.POST(
      "/reservations/walk-in", [this](http::Context& c) { WalkIn(c); },
      Doc("Register a walk-in guest, book and check in (or hold a later arrival)")
          .Body(WalkInRequestRecord())
          .Returns(201, ReservationSchema())
          .Errors({404, 409}));
  manage.PATCH(
      "/reservations/:id", [this](http::Context& c) { UpdateReservation(c); },
      Doc("Change a pending or confirmed reservation; the approval is withdrawn")
          .Path("id", id)
          .Body(UpdateReservationRequestRecord())
          .Returns(200, ReservationSchema())
          .Errors({404, 409}));
  manage.POST(
      "/reservations/:id/check-in", [this](http::Context& c) { CheckIn(c); },
      Doc("Check in: the rooms become occupied and the stay's bill opens")
          .Path("id", id)
          .Returns(200, ReservationSchema())
          .Errors({404}));
  manage.POST(
      "/reservations/:id/check-out", [this](http::Context& c) { CheckOut(c); },
      Doc("Check out: the rooms become dirty")
          .Path("id", id)
          .Returns(200, ReservationSchema())
          .Errors({404}));
  manage.POST(
      "/reservations/:id/cancel", [this](http::Context& c) { CancelReservation(c); },
      Doc("Cancel a reservation or a stay in house")
          .Path("id", id)
          .Returns(200, ReservationSchema())
          .Errors({404}));

  // Approval is a group of its own: reservations:manage alone does not open it, and
  // reservations:approve alone opens no other write.
  auto approve = authed.Group("", {http::PermissionRequired("reservations:approve")});
  approve.POST(
      "/reservations/:id/approve", [this](http::Context& c) { ApproveReservation(c); },
      Doc("Approve a reservation").Path("id", id).Returns(200, ReservationSchema()).Errors({404}));
}

void Handler::ListReservations(http::Context& c) {
  auto q = kit::BindQuery(c, ReservationListQueryRecord());
  if (!q) return;
  auto page = service_->List(*q);
  if (!page) return kit::ReplyError(c, page.error(), kList);
  // `count` is the size of this page, `total` the number of matches before paging. With 120
  // matches, limit 50 and offset 100, count is 20 and total 120.
  c.JSON(200, {{"reservations", kit::List(page->reservations)},
               {"count", page->reservations.size()},
               {"total", page->total}});
}

void Handler::GetReservation(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto r = service_->Get(*id);
  if (!r) return kit::ReplyError(c, r.error(), kGet);
  c.JSON(200, ToJson(*r));
}

void Handler::ListCheckedIn(http::Context& c) {
  auto list = service_->CheckedIn();
  if (!list) return kit::ReplyError(c, list.error(), kCheckedIn);
  c.JSON(200, {{"reservations", kit::List(*list)}, {"count", list->size()}});
}

// The body is bound before the user is read, so a malformed body is answered first. The user's id
// goes to the service along with the request.
void Handler::CreateReservation(http::Context& c) {
  auto req = kit::Bind(c, CreateReservationRequestRecord());
  if (!req) return;
  auto me = kit::SignedInUser(c);
  if (!me) return;
  auto r = service_->Create(me->UserID, *req);
  if (!r) return kit::ReplyError(c, r.error(), kCreate);
  c.JSON(201, ToJson(*r));
}

// The id is checked before the body, so a bad id is reported even when the body is wrong too.
// Members absent from the body stay empty optionals, which the service takes as "keep the stored
// value".
void Handler::UpdateReservation(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, UpdateReservationRequestRecord());
  if (!req) return;
  auto r = service_->Update(*id, *req);
  if (!r) return kit::ReplyError(c, r.error(), kUpdate);
  c.JSON(200, ToJson(*r));
}

void Handler::CheckIn(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto r = service_->CheckIn(*id);
  if (!r) return kit::ReplyError(c, r.error(), kCheckIn);
  c.JSON(200, ToJson(*r));
}

void Handler::CheckOut(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto r = service_->CheckOut(*id);
  if (!r) return kit::ReplyError(c, r.error(), kCheckOut);
  c.JSON(200, ToJson(*r));
}

// Cancelling answers 200 with the reservation itself, since the row is kept under another status
// instead of being deleted.
void Handler::CancelReservation(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto r = service_->Cancel(*id);
  if (!r) return kit::ReplyError(c, r.error(), kCancel);
  c.JSON(200, ToJson(*r));
}

void Handler::ApproveReservation(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto me = kit::SignedInUser(c);
  if (!me) return;
  // The approver comes from the signed-in user, never from the request, as it is stored with the
  // approval.
  auto r = service_->Approve(*id, me->UserID);
  if (!r) return kit::ReplyError(c, r.error(), kApprove);
  c.JSON(200, ToJson(*r));
}

// Answers 201 with the new reservation whether the guest is checked in at once or the booking is
// held for a later arrival; the `status` member tells the two apart.
void Handler::WalkIn(http::Context& c) {
  auto req = kit::Bind(c, WalkInRequestRecord());
  if (!req) return;
  auto me = kit::SignedInUser(c);
  if (!me) return;
  auto r = service_->WalkIn(me->UserID, *req);
  if (!r) return kit::ReplyError(c, r.error(), kWalkIn);
  c.JSON(201, ToJson(*r));
}

}  // namespace dorvex::reservations
