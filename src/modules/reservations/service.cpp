/*
 * Takes a reservation from booking through edit, approval, check-in, check-out or cancellation,
 * and handles walk-in guests in one call. Writing methods change their rows in one transaction and
 * run hooks and messages only after it, so a failed bill or message leaves the stored stay as it
 * is. holdRooms locks and tests the rooms inside the transaction; bookingError runs after a failed
 * one and turns a late overlap refusal into one that names the rooms. Check-in and check-out share
 * moveStay.
 */
#include "modules/reservations/service.hpp"

#include <algorithm>

#include "core/db/errors.hpp"
#include "core/kit/values.hpp"
#include "core/log/logger.hpp"
#include "core/values/text.hpp"
#include "modules/reservations/rules.hpp"

namespace dorvex::reservations {

namespace {

using text::NormalizeCode;
using text::OneOf;
using text::Trim;

const db::Meaning kBookingWrite{.foreign_key = ErrInvalid("guest_id or room_id is invalid")};
// Two walk-ins with the same new phone can both find no guest; the slower insert then breaks the
// unique key and is answered as a taken phone.
const db::Meaning kWalkInGuest{.unique = ErrGuestPhoneTaken()};
// The guest row was found or inserted in the same transaction, so a foreign key failure is put
// down to the rooms.
const db::Meaning kWalkInWrite{.foreign_key = ErrInvalid("room_id is invalid")};

// Shared by Update, CheckIn and Cancel: a status added here becomes editable, can be checked in,
// and has its bill voided on cancellation.
bool editable(std::string_view status) { return status == "PENDING" || status == "CONFIRMED"; }
bool inHouse(std::string_view status) { return status == "CHECKED_IN"; }

std::vector<Uuid> roomIds(const std::vector<ReservationRoom>& lines) {
  std::vector<Uuid> ids;
  for (const auto& l : lines) ids.push_back(l.room_id);
  return ids;
}

std::vector<std::string> roomNumbers(const Reservation& r) {
  std::vector<std::string> out;
  for (const auto& l : r.rooms) out.push_back(l.room.room_number);
  return out;
}

// A loaded reservation may have no guest; the staff alert then carries an empty name.
std::string guestName(const Reservation& r) { return r.guest ? r.guest->name : ""; }

}  // namespace

Result<Uuid> ParseID(std::string_view text) {
  return kit::ParseUuid(text, ErrInvalid("invalid uuid"));
}

// The first failing check is returned, and equal times are refused. Create and WalkIn apply the
// past rule; Update parses its dates itself without it, so a booking whose check-in day has gone
// by can still be edited.
Result<Service::Stay> Service::parseStay(std::string_view check_in, std::string_view check_out,
                                         bool past_rule) {
  auto in = ParseStayTime(check_in, "check_in");
  if (!in) return Fail(in.error());
  auto out = ParseStayTime(check_out, "check_out");
  if (!out) return Fail(out.error());
  if (*out <= *in) return Fail(ErrInvalid("check_out must be after check_in"));
  // Days are UTC days: a stay may begin earlier today, never on an earlier day.
  if (past_rule && Date::FromTimePoint(*in) < Date::FromTimePoint(clock_->Now())) {
    // With the clock at 15:00 UTC on the 10th, a check-in at 08:00 on the 10th passes, while one
    // at 23:00 on the 9th is refused.
    return Fail(ErrInvalid("check_in cannot be in the past"));
  }
  return Stay{*in, *out, StayNights(*in, *out)};
}

// Must run in the transaction that writes the lines, since the room locks end with it. If the
// clash query came before the locks, two requests could both see a room free. An edit passes its
// own id as except, so its present lines do not count as a clash.
Status Service::holdRooms(db::Tx& tx, const std::vector<Uuid>& room_ids, const Stay& stay,
                          std::optional<Uuid> except) {
  if (auto st = repo_.LockRooms(tx, room_ids); !st) return st;
  auto clashes = repo_.Clashes(tx, room_ids, stay.check_in, stay.check_out, except);
  if (!clashes) return Fail(clashes.error());
  if (!clashes->empty()) return Fail(ErrRoomsBooked(*clashes));
  return Ok();
}

// Takes whatever error the transaction gave; one that is not an exclusion violation, such as not
// found, is returned unchanged. Write errors pass through db::Translate first, so that call has to
// leave an exclusion violation recognisable.
Error Service::bookingError(const Error& e, const std::vector<Uuid>& room_ids, const Stay& stay,
                            std::optional<Uuid> except) {
  if (!db::IsExclusionViolation(e)) return e;
  // The transaction is gone; ask again which rooms are taken. Should the other booking have
  // been cancelled meanwhile, the refusal still stands and names every requested room.
  auto clashes = repo_.Clashes(*db_, room_ids, stay.check_in, stay.check_out, except);
  // A failed second query is treated like an empty one: the caller still gets the booked-rooms
  // refusal, not the query's error.
  if (clashes && !clashes->empty()) return ErrRoomsBooked(*clashes);
  auto numbers = repo_.RoomNumbers(*db_, room_ids);
  return ErrRoomsBooked(numbers ? *numbers : std::vector<std::string>{});
}

// Reads through the database handle, not a transaction, so writing methods call it after their
// commit. A query error is passed on as it is; a missing row becomes not found.
Result<Reservation> Service::load(const Uuid& id) {
  auto r = repo_.Find(*db_, id);
  if (!r) return Fail(r.error());
  if (!*r) return Fail(ErrNotFound());
  return std::move(**r);
}

// For work that must not change the request's answer. A posted task may run after the caller has
// returned, so it has to own what it uses; without an executor it runs here, and a standard
// exception is only logged.
void Service::inform(std::string name, std::function<void()> task) {
  if (hooks_.background) {
    hooks_.background->Post(std::move(name), std::move(task));
    return;
  }
  try {
    task();
  } catch (const std::exception& e) {
    log::Line(name + " failed: " + e.what());
  }
}

void Service::refresh() {
  if (!hooks_.refresh_notifications) return;
  auto fn = hooks_.refresh_notifications;
  inform("refresh notifications", [fn] { fn(); });
}

void Service::sendReceived(const Reservation& r) {
  if (!hooks_.notifier || !r.guest) return;
  auto notifier = hooks_.notifier;
  // The task copies the reservation and shares the notifier, because the caller's reference may be
  // dead when it runs. The hotel name is looked up inside it, out of the request's way when an
  // executor is set.
  inform("reservation received message", [notifier, r] {
    const std::string hotel = notifier->HotelName();
    const std::string room = RoomLabel(roomNumbers(r));
    notifier->Guest(
        r.guest->email, r.guest->phone, "Reservation Received — " + hotel,
        ReservationReceivedEmailHTML(hotel, r.guest->name, room, LongDate(r.check_in),
                                     r.total_amount, LongDate(r.check_out), r.booking_type),
        "Dear " + r.guest->name + ", your booking at " + hotel + " is successful! Room: " + room +
            ", Check-In: " + ShortDate(r.check_in) + ". We look forward to welcoming you.");
  });
}

void Service::sendCheckIn(const Reservation& r) {
  if (!hooks_.notifier || !r.guest) return;
  auto notifier = hooks_.notifier;
  inform("check-in message", [notifier, r] {
    const std::string hotel = notifier->HotelName();
    const std::string room = RoomLabel(roomNumbers(r));
    notifier->Guest(r.guest->email, r.guest->phone, "Welcome! Check-In Confirmed — " + hotel,
                    CheckInEmailHTML(hotel, r.guest->name, room, LongDate(r.check_out)),
                    "Welcome to " + hotel + ", " + r.guest->name + "! You are checked in to Room " +
                        room + ". Enjoy your stay!");
  });
}

// Gives the caller no result: the check-in is already committed, so a refused bill leaves only a
// log line with the reservation's id.
void Service::openBill(const Reservation& r, std::string_view warning) {
  if (!hooks_.create_guest_bill) return;
  if (auto st = hooks_.create_guest_bill(r); !st) {
    log::Line(std::string(warning) + " " + r.id.ToString() + ": " + st.error().message);
  }
}

// Whatever can be judged without the database is checked first, so a bad request opens no
// transaction. The booking starts as PENDING even when the stay begins today.
Result<Reservation> Service::Create(uint64_t user, const CreateReservationRequest& req) {
  if (user == 0) return Fail(ErrInvalid("created_by is required"));
  auto booking = NormalizeBookingType(req.BookingType);
  if (!booking) return Fail(booking.error());
  auto stay = parseStay(req.CheckIn, req.CheckOut, true);
  if (!stay) return Fail(stay.error());
  auto lines = BuildReservationRooms(req.Rooms, stay->nights);
  if (!lines) return Fail(lines.error());

  Reservation r;
  r.guest_id = req.GuestID;
  r.booking_type = *booking;
  r.status = "PENDING";
  r.check_in = stay->check_in;
  r.check_out = stay->check_out;
  r.total_amount = lines->total;
  r.notes = Trim(req.Notes);
  r.created_by = user;
  r.rooms = lines->lines;
  const auto rooms = roomIds(r.rooms);
  const Instant now = clock_->Now();

  auto id = db_->InTx([&](db::Tx& tx) -> Result<Uuid> {
    if (auto st = holdRooms(tx, rooms, *stay, std::nullopt); !st) return Fail(st.error());
    auto id = repo_.Insert(tx, r, now);
    if (!id) return Fail(db::Translate(id.error(), kBookingWrite));
    return *id;
  });
  if (!id) return Fail(bookingError(id.error(), rooms, *stay, std::nullopt));

  auto created = load(*id);
  if (!created) return created;
  sendReceived(*created);
  // The alert needs the notifier too, because the hotel name in its text comes from there. Unlike
  // the guest's message, it goes out even when no guest is loaded.
  if (hooks_.notify_staff && hooks_.notifier) {
    auto notify = hooks_.notify_staff;
    auto notifier = hooks_.notifier;
    Reservation c = *created;
    inform("approval alert", [notify, notifier, c] {
      const std::string hotel = notifier->HotelName();
      const std::string room = RoomLabel(roomNumbers(c));
      notify("reservations:approve", "New Reservation Pending Approval",
             NewReservationPendingApprovalEmailHTML(hotel, guestName(c), room, LongDate(c.check_in),
                                                    c.total_amount, LongDate(c.check_out)),
             "[" + hotel + "] New reservation pending approval. Guest: " + guestName(c) +
                 ", Room: " + room + ", Check-In: " + ShortDate(c.check_in) +
                 ". Please log in to approve.");
    });
  }
  return created;
}

// Absent fields keep the locked row's values, so parallel edits follow one another and neither
// works from stale data. Dates are parsed inside the transaction because they must be merged with
// the stored ones: a lone check_out is compared with the stored check_in.
Result<Reservation> Service::Update(const Uuid& id, const UpdateReservationRequest& req) {
  const Instant now = clock_->Now();
  // Kept for naming the rooms should the exclusion constraint refuse the write.
  std::vector<Uuid> rooms;
  Stay stay;
  auto st = db_->InTx([&](db::Tx& tx) -> Status {
    auto locked = repo_.Lock(tx, id);
    if (!locked) return Fail(locked.error());
    if (!*locked) return Fail(ErrNotFound());
    const LockedReservation& cur = **locked;
    if (!editable(cur.status)) {
      return Fail(ErrInvalid("only pending or confirmed reservations can be edited"));
    }
    ReservationEdit e;
    e.guest_id = cur.guest_id;
    if (req.GuestID) {
      auto g = kit::ParseUuid(Trim(*req.GuestID), ErrInvalid("invalid guest_id"));
      if (!g) return Fail(g.error());
      e.guest_id = *g;
    }
    e.booking_type = cur.booking_type;
    if (req.BookingType) {
      auto b = NormalizeBookingType(*req.BookingType);
      if (!b) return Fail(b.error());
      e.booking_type = *b;
    }
    stay.check_in = cur.check_in;
    stay.check_out = cur.check_out;
    if (req.CheckIn) {
      auto in = ParseStayTime(*req.CheckIn, "check_in");
      if (!in) return Fail(in.error());
      stay.check_in = *in;
    }
    if (req.CheckOut) {
      auto out = ParseStayTime(*req.CheckOut, "check_out");
      if (!out) return Fail(out.error());
      stay.check_out = *out;
    }
    // Tested after the merge: if the stored stay runs from the 10th to the 12th, a new check_in
    // equal to the stored check_out is refused.
    if (stay.check_out <= stay.check_in) {
      return Fail(ErrInvalid("check_out must be after check_in"));
    }
    stay.nights = StayNights(stay.check_in, stay.check_out);
    e.check_in = stay.check_in;
    e.check_out = stay.check_out;
    if (req.Notes) e.notes = Trim(*req.Notes);

    // A list of rooms replaces the whole set of lines, so rooms left out of it are given up.
    // Without a list the rooms stay, and only dates and prices are worked out again.
    if (req.Rooms) {
      auto lines = BuildReservationRooms(*req.Rooms, stay.nights);
      if (!lines) return Fail(lines.error());
      rooms = roomIds(lines->lines);
      if (auto st = holdRooms(tx, rooms, stay, id); !st) return st;
      e.total_amount = lines->total;
      // The old lines go first, so new dates are never tried against rooms being given up.
      if (auto st = repo_.DeleteLines(tx, id); !st) return st;
      auto n = repo_.Update(tx, id, e, now);
      if (!n) return Fail(db::Translate(n.error(), kBookingWrite));
      if (*n == 0) return Fail(ErrNotFound());
      if (auto st = repo_.InsertLines(tx, id, lines->lines, now); !st) {
        return Fail(db::Translate(st.error(), kBookingWrite));
      }
      return Ok();
    }
    // New dates for the same rooms are checked like a new booking of them, and the lines are
    // repriced for the new number of nights.
    auto lines = repo_.Lines(tx, id);
    if (!lines) return Fail(lines.error());
    rooms = roomIds(*lines);
    if (auto st = holdRooms(tx, rooms, stay, id); !st) return st;
    // Each line keeps its own room_rate, and Money() is applied once, to the finished sum.
    // SetLineTotals gets the same nights, so lines and total cover the same stay.
    for (const auto& l : *lines) e.total_amount += LineTotal(stay.nights, l.room_rate);
    e.total_amount = e.total_amount.Money();
    auto n = repo_.Update(tx, id, e, now);
    if (!n) return Fail(db::Translate(n.error(), kBookingWrite));
    if (*n == 0) return Fail(ErrNotFound());
    return repo_.SetLineTotals(tx, id, stay.nights, now);
  });
  // An early refusal leaves rooms empty, which does not matter: bookingError looks at them only
  // for an exclusion violation.
  if (!st) return Fail(bookingError(st.error(), rooms, stay, id));
  refresh();
  return load(id);
}

// The status is tested on the locked row before anything is written, so a second check-in waits,
// then meets CHECKED_IN and is refused. The stay's status, its stamp and the rooms' status share
// one transaction, so a failure at any step leaves none of them changed.
Status Service::moveStay(const Uuid& id, bool (*allowed)(std::string_view status),
                         std::string_view refusal, std::string_view status,
                         std::string_view stamp_column, std::string_view room_status) {
  const Instant now = clock_->Now();
  return db_->InTx([&](db::Tx& tx) -> Status {
    auto locked = repo_.Lock(tx, id);
    if (!locked) return Fail(locked.error());
    if (!*locked) return Fail(ErrNotFound());
    if (!allowed((*locked)->status)) return Fail(ErrInvalid(refusal));
    auto lines = repo_.Lines(tx, id);
    if (!lines) return Fail(lines.error());
    if (auto st = repo_.LockRooms(tx, roomIds(*lines)); !st) return st;
    if (auto st = repo_.SetStatus(tx, id, status, stamp_column, now); !st) return st;
    return repo_.SetRoomsStatus(tx, id, room_status, now);
  });
}

// PENDING is accepted as well as CONFIRMED, so approval is not a precondition for check-in.
Result<Reservation> Service::CheckIn(const Uuid& id) {
  auto st = moveStay(id, editable, "can only check-in PENDING or CONFIRMED reservations",
                     "CHECKED_IN", "checked_in_at", "OCCUPIED");
  if (!st) return Fail(st.error());
  auto r = load(id);
  if (!r) return r;
  openBill(*r, "warning: failed to create bill on check-in for reservation");
  sendCheckIn(*r);
  refresh();
  return r;
}

// Rooms become DIRTY rather than AVAILABLE, so someone has to move them on afterwards. No bill
// hook is called here.
Result<Reservation> Service::CheckOut(const Uuid& id) {
  auto st = moveStay(id, inHouse, "can only check-out CHECKED_IN reservations", "CHECKED_OUT",
                     "checked_out_at", "DIRTY");
  if (!st) return Fail(st.error());
  auto r = load(id);
  if (!r) return r;
  if (hooks_.notifier && r->guest) {
    auto notifier = hooks_.notifier;
    Reservation c = *r;
    inform("check-out message", [notifier, c] {
      const std::string hotel = notifier->HotelName();
      notifier->Guest(c.guest->email, c.guest->phone, "Thank You for Staying — " + hotel,
                      CheckOutEmailHTML(hotel, c.guest->name),
                      "Thank you for staying at " + hotel + ", " + c.guest->name +
                          "! We hope to see you again soon. Safe travels!");
    });
  }
  refresh();
  return r;
}

Result<Reservation> Service::Cancel(const Uuid& id) {
  const Instant now = clock_->Now();
  auto before = db_->InTx([&](db::Tx& tx) -> Result<std::string> {
    auto locked = repo_.Lock(tx, id);
    if (!locked) return Fail(locked.error());
    if (!*locked) return Fail(ErrNotFound());
    const std::string status = (*locked)->status;
    if (status == "CHECKED_OUT" || status == "CANCELLED") {
      return Fail(ErrInvalid("cannot cancel a completed or already cancelled reservation"));
    }
    if (auto st = repo_.SetStatus(tx, id, "CANCELLED", "", now); !st) return Fail(st.error());
    // Hands out the status from before the change: the stored row now says CANCELLED, and the bill
    // decision after the commit needs the old value.
    return status;
  });
  if (!before) return Fail(before.error());
  // A stay in the house keeps its bill: what was consumed is still owed.
  if (editable(*before) && hooks_.void_reservation_bill) {
    if (auto st = hooks_.void_reservation_bill(id); !st) {
      log::Line("warn: could not void bill for reservation " + id.ToString() + ": " +
                st.error().message);
    }
  }
  refresh();
  return load(id);
}

// There is no lock or status test here; the repository reports how many rows it changed, and zero
// is answered as not found.
Result<Reservation> Service::Approve(const Uuid& id, uint64_t user) {
  const Instant now = clock_->Now();
  auto st = db_->InTx([&](db::Tx& tx) -> Status {
    auto n = repo_.Approve(tx, id, user, now);
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail(ErrNotFound());
    return Ok();
  });
  if (!st) return Fail(st.error());
  refresh();
  return load(id);
}

// Guest and stay are written in one transaction, so a refused booking leaves no new guest behind.
// The bill, the advance payment and the message follow the commit, in that order.
Result<Reservation> Service::WalkIn(uint64_t user, const WalkInRequest& req) {
  if (user == 0) return Fail(ErrInvalid("created_by is required"));
  WalkInGuest guest{Trim(req.GuestName), Trim(req.GuestNIC), Trim(req.GuestPhone),
                    text::Lower(Trim(req.GuestEmail))};
  if (guest.name.empty() || guest.phone.empty()) {
    return Fail(ErrInvalid("guest_name and guest_phone are required"));
  }
  auto booking = NormalizeBookingType(req.BookingType);
  if (!booking) return Fail(booking.error());
  auto stay = parseStay(req.CheckIn, req.CheckOut, true);
  if (!stay) return Fail(stay.error());
  auto lines = BuildReservationRooms(req.Rooms, stay->nights);
  if (!lines) return Fail(lines.error());
  // An advance payment billing would refuse is refused here, before anything is booked, so
  // money taken at the desk is never dropped after the stay was stored.
  std::optional<std::pair<Decimal, std::string>> advance;
  // A missing, zero or negative amount counts as no advance, and its method is not looked at.
  if (req.AdvancePayment && req.AdvancePayment->Amount > Decimal(0)) {
    std::string method = NormalizeCode(req.AdvancePayment->Method);
    if (!OneOf(method, kPaymentMethods)) return Fail(ErrInvalid("unsupported payment_method"));
    advance.emplace(req.AdvancePayment->Amount.Money(), std::move(method));
  }

  const Instant now = clock_->Now();
  Reservation r;
  r.booking_type = *booking;
  r.check_in = stay->check_in;
  r.check_out = stay->check_out;
  r.total_amount = lines->total;
  r.notes = Trim(req.Notes);
  r.created_by = user;
  r.rooms = lines->lines;
  // A future arrival is booked; one due now or earlier today is checked in at once.
  r.status = r.check_in > now ? "PENDING" : "CHECKED_IN";
  // With now at 14:00, a check-in at 14:00 or 09:00 gives CHECKED_IN and one at 14:01 gives
  // PENDING. The stamp uses the same now as that test.
  if (r.status == "CHECKED_IN") r.checked_in_at = now;
  const auto rooms = roomIds(r.rooms);

  auto id = db_->InTx([&](db::Tx& tx) -> Result<Uuid> {
    if (auto st = holdRooms(tx, rooms, *stay, std::nullopt); !st) return Fail(st.error());
    auto found = repo_.FindGuestByPhone(tx, guest.phone);
    if (!found) return Fail(found.error());
    Reservation row = r;
    if (*found) {
      // A known guest is reused as stored; the name, NIC and email in this request do not
      // overwrite the record.
      row.guest_id = **found;
    } else {
      auto created = repo_.InsertGuest(tx, guest, now);
      if (!created) return Fail(db::Translate(created.error(), kWalkInGuest));
      row.guest_id = *created;
    }
    auto id = repo_.Insert(tx, row, now);
    if (!id) return Fail(db::Translate(id.error(), kWalkInWrite));
    if (row.status == "CHECKED_IN") {
      // The rooms are reached through the reservation's id, so this has to follow the insert.
      if (auto st = repo_.SetRoomsStatus(tx, *id, "OCCUPIED", now); !st) return Fail(st.error());
    }
    return *id;
  });
  if (!id) return Fail(bookingError(id.error(), rooms, *stay, std::nullopt));

  auto created = load(*id);
  if (!created) return created;
  const bool in_house = created->status == "CHECKED_IN";
  // A stay in the house gets its bill now; a later arrival gets one only when an advance was paid.
  // openBill is not used because the outcome matters here: the payment is tried only after the
  // bill call succeeded.
  if (hooks_.create_guest_bill && (in_house || advance)) {
    auto opened = hooks_.create_guest_bill(*created);
    if (!opened) {
      log::Line(std::string(in_house ? "warning: failed to create bill on walk-in for reservation "
                                     : "warning: failed to create bill for advance payment on "
                                       "reservation ") +
                created->id.ToString() + ": " + opened.error().message);
    } else if (advance && hooks_.add_bill_payment) {
      // Taken at the desk whether the guest stays now or later: it goes on the stay's bill.
      if (auto st = hooks_.add_bill_payment(created->id, advance->first, advance->second, user);
          !st) {
        log::Line("warning: failed to record advance payment for reservation " +
                  created->id.ToString() + ": " + st.error().message);
      }
    }
  }
  if (in_house) {
    sendCheckIn(*created);
  } else {
    sendReceived(*created);
  }
  refresh();
  return created;
}

Result<Reservation> Service::Get(const Uuid& id) { return load(id); }

Result<ReservationPage> Service::List(const ReservationListQuery& q) {
  ReservationFilter f;
  f.paging = q.paging;
  f.status = q.status;
  f.guest_id = q.guest_id;
  return db_->ReadTx([&](db::Tx& tx) { return repo_.List(tx, f); });
}

Result<std::vector<Reservation>> Service::CheckedIn() {
  return db_->ReadTx([&](db::Tx& tx) { return repo_.CheckedIn(tx); });
}

// Loads the whole reservation for one field; an unknown id gives the not-found error, not an empty
// text.
Result<std::string> Service::GetBookingType(const Uuid& id) {
  auto r = load(id);
  if (!r) return Fail(r.error());
  return r->booking_type;
}

}  // namespace dorvex::reservations
