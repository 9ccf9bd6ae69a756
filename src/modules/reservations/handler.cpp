#include "modules/reservations/handler.hpp"

#include "core/http/auth.hpp"
#include "core/kit/handler.hpp"

namespace dorvex::reservations {

namespace {

using kit::Answers;

constexpr std::string_view kInvalidId = "invalid input: invalid uuid";
constexpr std::string_view kNotFoundText = "reservation not found";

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

// Conflicts answer their detail alone ("room 101 is already booked for the selected dates").
void replyError(http::Context& c, const Error& e, const Answers& answers) {
  if (kit::StatusOf(e) == 409 && e.kind == ErrorKind::kConflict) {
    std::string_view text = e.message;
    const std::string prefix = std::string(kConflict) + ": ";
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return c.Error(409, text);
  }
  kit::ReplyError(c, e, answers);
}

}  // namespace

void Handler::RegisterRoutes(const http::RouteGroup& authed) {
  auto read = authed.Group(
      "", {http::PermissionRequiredAny({"reservations:view", "reservations:manage",
                                        "reservations:approve", "pos:orders:manage"})});
  read.GET("/reservations", [this](http::Context& c) { ListReservations(c); });
  read.GET("/reservations/checked-in", [this](http::Context& c) { ListCheckedIn(c); });
  read.GET("/reservations/:id", [this](http::Context& c) { GetReservation(c); });

  auto manage = authed.Group("", {http::PermissionRequired("reservations:manage")});
  manage.POST("/reservations", [this](http::Context& c) { CreateReservation(c); });
  manage.POST("/reservations/walk-in", [this](http::Context& c) { WalkIn(c); });
  manage.PATCH("/reservations/:id", [this](http::Context& c) { UpdateReservation(c); });
  manage.POST("/reservations/:id/check-in", [this](http::Context& c) { CheckIn(c); });
  manage.POST("/reservations/:id/check-out", [this](http::Context& c) { CheckOut(c); });
  manage.POST("/reservations/:id/cancel", [this](http::Context& c) { CancelReservation(c); });

  auto approve = authed.Group("", {http::PermissionRequired("reservations:approve")});
  approve.POST("/reservations/:id/approve", [this](http::Context& c) { ApproveReservation(c); });
}

void Handler::ListReservations(http::Context& c) {
  ReservationListQuery q;
  q.status = c.req.Query("status");
  q.guest_id = c.req.Query("guest_id");
  q.limit = c.req.Query("limit");
  q.offset = c.req.Query("offset");
  auto page = service_->List(q);
  if (!page) return replyError(c, page.error(), kList);
  c.JSON(200, {{"reservations", kit::List(page->reservations)},
               {"count", page->reservations.size()},
               {"total", page->total}});
}

void Handler::GetReservation(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto r = service_->Get(*id);
  if (!r) return replyError(c, r.error(), kGet);
  c.JSON(200, ToJson(*r));
}

void Handler::ListCheckedIn(http::Context& c) {
  auto list = service_->CheckedIn();
  if (!list) return replyError(c, list.error(), kCheckedIn);
  c.JSON(200, {{"reservations", kit::List(*list)}, {"count", list->size()}});
}

void Handler::CreateReservation(http::Context& c) {
  auto req = kit::Bind(c, CreateReservationRequestRecord());
  if (!req) return;
  auto me = http::GetAuthUser(c);
  if (!me || me->UserID == 0) return c.Error(401, "unauthorized");
  auto r = service_->Create(me->UserID, *req);
  if (!r) return replyError(c, r.error(), kCreate);
  c.JSON(201, ToJson(*r));
}

void Handler::UpdateReservation(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto req = kit::Bind(c, UpdateReservationRequestRecord());
  if (!req) return;
  auto r = service_->Update(*id, *req);
  if (!r) return replyError(c, r.error(), kUpdate);
  c.JSON(200, ToJson(*r));
}

void Handler::CheckIn(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto r = service_->CheckIn(*id);
  if (!r) return replyError(c, r.error(), kCheckIn);
  c.JSON(200, ToJson(*r));
}

void Handler::CheckOut(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto r = service_->CheckOut(*id);
  if (!r) return replyError(c, r.error(), kCheckOut);
  c.JSON(200, ToJson(*r));
}

void Handler::CancelReservation(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto r = service_->Cancel(*id);
  if (!r) return replyError(c, r.error(), kCancel);
  c.JSON(200, ToJson(*r));
}

void Handler::ApproveReservation(http::Context& c) {
  auto id = kit::PathUuid(c, "id", kInvalidId);
  if (!id) return;
  auto me = http::GetAuthUser(c);
  if (!me || me->UserID == 0) return c.Error(401, "unauthorized");
  auto r = service_->Approve(*id, me->UserID);
  if (!r) return replyError(c, r.error(), kApprove);
  c.JSON(200, ToJson(*r));
}

void Handler::WalkIn(http::Context& c) {
  auto req = kit::Bind(c, WalkInRequestRecord());
  if (!req) return;
  auto me = http::GetAuthUser(c);
  if (!me || me->UserID == 0) return c.Error(401, "unauthorized");
  auto r = service_->WalkIn(me->UserID, *req);
  if (!r) return replyError(c, r.error(), kWalkIn);
  c.JSON(201, ToJson(*r));
}

}  // namespace dorvex::reservations
