#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/kit/background.hpp"
#include "core/values/clock.hpp"
#include "modules/reservations/messages.hpp"
#include "modules/reservations/model.hpp"
#include "modules/reservations/repository.hpp"
#include "modules/reservations/rules.hpp"

namespace dorvex::reservations {

// Hooks the server assembly gives the service; any may be empty, and an empty one is skipped.
// Opens the stay's bill with its room lines (nothing when an open bill exists).
using CreateGuestBillFn = std::function<Status(const Reservation& reservation)>;
// Voids the reservation's open bill, if any.
using VoidReservationBillFn = std::function<Status(const Uuid& reservation_id)>;
// Records a payment on the reservation's open bill.
using AddBillPaymentFn = std::function<Status(const Uuid& reservation_id, const Decimal& amount,
                                              std::string_view method, uint64_t received_by)>;
// Tells every holder of `permission` (mail, text and the live feed).
using NotifyStaffFn = std::function<void(std::string_view permission, std::string_view subject,
                                         std::string_view html, std::string_view sms)>;
// Pushes the refreshed approval feed to the staff who approve.
using RefreshNotificationsFn = std::function<void()>;
// Built by the assembly over Service::GetBookingType for the point of sale.
using GetBookingTypeFn = std::function<Result<std::string>(const Uuid& reservation_id)>;

// Reservations: booking, edit, approval, check-in, check-out, cancellation and walk-ins.
//
// Every state change is one transaction (InTx). Lock order, the same on every path, so two
// requests never deadlock: first the reservation's own row (FOR UPDATE), then the rooms' rows in
// id order (ORDER BY id FOR UPDATE). Availability is checked after the rooms are locked, so two
// bookings of one room serialise and the second sees the first's lines; an exclusion constraint
// on the lines refuses an overlap that any other path might still write. Status checks run on the
// locked row, so of two parallel check-ins exactly one succeeds and opens a bill.
//
// After commit: bill hooks run in the request (their failures are logged, never answered);
// guest messages, staff alerts and feed refreshes run on the background executor.
class Service {
 public:
  struct Hooks {
    CreateGuestBillFn create_guest_bill;
    VoidReservationBillFn void_reservation_bill;
    AddBillPaymentFn add_bill_payment;
    NotifyStaffFn notify_staff;
    RefreshNotificationsFn refresh_notifications;
    std::shared_ptr<Notifier> notifier;
    // Where informing side effects run; null: in the request, after commit.
    std::shared_ptr<kit::Background> background;
  };

  Service(std::shared_ptr<db::Database> db, std::shared_ptr<const Clock> clock, Hooks hooks = {})
      : db_(std::move(db)), clock_(std::move(clock)), hooks_(std::move(hooks)) {}

  // `user` is the signed-in creator (0: none).
  Result<Reservation> Create(uint64_t user, const CreateReservationRequest& req);
  Result<Reservation> Update(const Uuid& id, const UpdateReservationRequest& req);
  Result<Reservation> CheckIn(const Uuid& id);
  Result<Reservation> CheckOut(const Uuid& id);
  Result<Reservation> Cancel(const Uuid& id);
  Result<Reservation> Approve(const Uuid& id, uint64_t user);
  Result<Reservation> WalkIn(uint64_t user, const WalkInRequest& req);

  Result<Reservation> Get(const Uuid& id);
  Result<ReservationPage> List(const ReservationListQuery& q);
  Result<std::vector<Reservation>> CheckedIn();
  // The reservation's board plan, for the point of sale.
  Result<std::string> GetBookingType(const Uuid& id);

 private:
  struct Stay {
    Instant check_in{};
    Instant check_out{};
    int64_t nights = 1;
  };
  Result<Stay> parseStay(std::string_view check_in, std::string_view check_out, bool past_rule);
  // Locks the rooms and refuses a stay that clashes with another active booking.
  Status holdRooms(db::Tx& tx, const std::vector<Uuid>& room_ids, const Stay& stay,
                   std::optional<Uuid> except);
  // An exclusion violation of the lines becomes the conflict that names the rooms.
  Error bookingError(const Error& e, const std::vector<Uuid>& room_ids, const Stay& stay,
                     std::optional<Uuid> except);
  Result<Reservation> load(const Uuid& id);
  // Moves a stay along under its own lock and its rooms' locks: refused with `refusal` unless
  // its status passes `allowed`; stamps `stamp_column`, then sets every room to `room_status`.
  Status moveStay(const Uuid& id, bool (*allowed)(std::string_view status),
                  std::string_view refusal, std::string_view status,
                  std::string_view stamp_column, std::string_view room_status);
  void inform(std::string name, std::function<void()> task);
  void refresh();
  void sendReceived(const Reservation& r);
  void sendCheckIn(const Reservation& r);
  void openBill(const Reservation& r, std::string_view warning);

  std::shared_ptr<db::Database> db_;
  std::shared_ptr<const Clock> clock_;
  Hooks hooks_;
  Repository repo_;
};

// An identifier in a query or body: "invalid input: invalid uuid" when it is not one.
Result<Uuid> ParseID(std::string_view text);

}  // namespace dorvex::reservations
