#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/kit/values.hpp"
#include "modules/reservations/model.hpp"

namespace dorvex::reservations {

struct ReservationFilter {
  std::optional<std::string> status;
  std::optional<Uuid> guest_id;
  kit::Paging paging;
};

// The row of a reservation as its writers lock it.
struct LockedReservation {
  std::string status;
  Uuid guest_id;
  std::string booking_type;
  Instant check_in{};
  Instant check_out{};
  std::string notes;
};

// The columns an edit writes.
struct ReservationEdit {
  Uuid guest_id;
  std::string booking_type;
  Instant check_in{};
  Instant check_out{};
  std::optional<std::string> notes;  // written only when given
  Decimal total_amount;
};

// The guest a walk-in books for.
struct WalkInGuest {
  std::string name, nic, phone, email;
};

// SQL of the reservation tables. Every method runs on the executor it is given, so a statement
// joins its caller's transaction. Failures are the database's errors, classified by SQLSTATE;
// look-ups that may find nothing answer an empty optional; updates answer the rows touched.
class Repository {
 public:
  // Locks the rooms' rows in id order, so two bookings of overlapping room sets queue instead of
  // deadlocking. Rooms that do not exist are skipped (the insert's foreign key names them).
  Status LockRooms(db::Executor& q, std::vector<Uuid> room_ids);
  // The room numbers, ordered, of active lines of `room_ids` whose stay overlaps
  // [check_in, check_out), leaving out the lines of `except`.
  Result<std::vector<std::string>> Clashes(db::Executor& q, const std::vector<Uuid>& room_ids,
                                           Instant check_in, Instant check_out,
                                           std::optional<Uuid> except);

  // The numbers of the rooms, ordered.
  Result<std::vector<std::string>> RoomNumbers(db::Executor& q, const std::vector<Uuid>& room_ids);

  // Inserts the reservation and its lines; answers its id.
  Result<Uuid> Insert(db::Executor& q, const Reservation& r, Instant now);
  Status InsertLines(db::Executor& q, const Uuid& reservation_id,
                     const std::vector<ReservationRoom>& lines, Instant now);
  Status DeleteLines(db::Executor& q, const Uuid& reservation_id);
  // The room ids and rates of a reservation's lines, by room id.
  Result<std::vector<ReservationRoom>> Lines(db::Executor& q, const Uuid& reservation_id);
  Status SetLineTotals(db::Executor& q, const Uuid& reservation_id, int64_t nights, Instant now);

  // Locks the reservation's row; nothing when there is none.
  Result<std::optional<LockedReservation>> Lock(db::Executor& q, const Uuid& id);
  // Writes the edit and withdraws any approval.
  Result<int64_t> Update(db::Executor& q, const Uuid& id, const ReservationEdit& e, Instant now);
  // Sets the status and stamps `stamp_column` (checked_in_at / checked_out_at) when given.
  Status SetStatus(db::Executor& q, const Uuid& id, std::string_view status,
                   std::string_view stamp_column, Instant now);
  Result<int64_t> Approve(db::Executor& q, const Uuid& id, uint64_t user, Instant now);
  // Sets the housekeeping status of every room of the reservation.
  Status SetRoomsStatus(db::Executor& q, const Uuid& reservation_id, std::string_view status,
                        Instant now);

  // Walk-in guests: found by phone, else created.
  Result<std::optional<Uuid>> FindGuestByPhone(db::Executor& q, std::string_view phone);
  Result<Uuid> InsertGuest(db::Executor& q, const WalkInGuest& g, Instant now);

  // Reads, always with guest and lines. Find is one statement; the lists are two (run them in
  // one read transaction).
  Result<std::optional<Reservation>> Find(db::Executor& q, const Uuid& id);
  Result<ReservationPage> List(db::Executor& q,
                               const ReservationFilter& f);     // by check-in, latest first
  Result<std::vector<Reservation>> CheckedIn(db::Executor& q);  // earliest check-out first
};

}  // namespace dorvex::reservations
