/*
 * Fills the reservation tables with a handful of sample stays placed around the given time. It
 * needs existing users, rooms and guests, and ends successfully with a log line when one of them
 * is missing. Each sample is paired by position with one room and one guest, then checked and
 * inserted in its own transaction. A database error stops the run, while a stay that is already
 * there or clashes is passed over.
 */
#include "modules/reservations/seed.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "core/db/instant.hpp"
#include "core/log/logger.hpp"
#include "modules/reservations/repository.hpp"

namespace dorvex::reservations {

namespace {

// The administrator the sample data is created by, when present.
constexpr const char* kSeedAdminEmail = "admin@example.com";

// Offsets are days relative to the run, so a CHECKED_IN sample with -1 and 2 has started and not
// yet ended whenever the seed runs.
struct SampleStay {
  const char* status;
  const char* booking_type;
  int in_days;  // check-in: now + days
  int out_days;
  int adults;
  const char* rate;
};

// The loop pairs entries with rooms and guests by index, and both queries stop at 6; a seventh
// entry would never be inserted unless those limits grow too.
constexpr SampleStay kSampleStays[] = {
    {"CHECKED_IN", "FB", -1, 2, 2, "8500"}, {"CHECKED_IN", "HB", -2, 1, 1, "5500"},
    {"CONFIRMED", "BB", 3, 6, 2, "10500"},  {"CONFIRMED", "RO", 5, 8, 2, "12000"},
    {"PENDING", "FB", 10, 13, 1, "18000"},  {"CHECKED_OUT", "HB", -7, -4, 2, "8500"},
};

struct Named {
  std::string id;
  std::string name;
};

// Expects the id as text in column 0 and the label in column 1. The row limit comes from the
// statement, not from this function.
Result<std::vector<Named>> firstSix(db::Database& db, const std::string& sql) {
  auto rows = db.Query(sql);
  if (!rows) return Fail(rows.error());
  std::vector<Named> out;
  for (const auto& row : *rows) out.push_back({row.Text(0), row.Text(1)});
  return out;
}

}  // namespace

Status SeedSampleReservations(db::Database& db, Instant now) {
  // False sorts before true, so DESC puts the user with the seed email first; when no email
  // matches, id decides.
  auto user = db.QueryOptional("SELECT id FROM users ORDER BY (email = $1) DESC, id LIMIT 1",
                               {kSeedAdminEmail});
  if (!user) return Fail(user.error());
  // The outer check was for a failed query; this one is for a query that found no row.
  if (!*user) {
    log::Line("  ⚠ No users found, skipping reservation seed");
    return Ok();
  }
  const int64_t acting = (*user)->Int64(0);
  auto rooms = firstSix(db,
                        "SELECT id::text, room_number FROM rooms WHERE is_active "
                        "ORDER BY room_number, id LIMIT 6");
  if (!rooms) return Fail(rooms.error());
  if (rooms->empty()) {
    log::Line("  ⚠ No rooms found, skipping reservation seed");
    return Ok();
  }
  auto guests = firstSix(db, "SELECT id::text, name FROM guests ORDER BY created_at, id LIMIT 6");
  if (!guests) return Fail(guests.error());
  if (guests->empty()) {
    log::Line("  ⚠ No guests found, skipping reservation seed");
    return Ok();
  }

  Repository repo;
  for (size_t n = 0; n < std::size(kSampleStays); ++n) {
    // With fewer rooms or guests than samples, the remaining samples are dropped. No room is used
    // twice, so the samples cannot clash with each other.
    if (n >= rooms->size() || n >= guests->size()) break;
    const SampleStay& s = kSampleStays[n];
    const Named& room = (*rooms)[n];
    const Named& guest = (*guests)[n];
    const Instant in = now + std::chrono::days(s.in_days);
    const Instant out = now + std::chrono::days(s.out_days);
    const int64_t nights = std::max(1, s.out_days - s.in_days);
    // The first sample runs from day -1 to day 2, so 3 nights at 8500 make 25500.
    const Decimal total = Decimal(s.rate) * Decimal(nights);
    const Uuid room_id = *Uuid::Parse(room.id);
    // A finished stay lies in the past and holds no room, so it skips the lock and the clash
    // check.
    const bool occupies = std::string_view(s.status) != "CHECKED_OUT";

    // The result tells three outcomes apart: true for inserted, false for skipped without error,
    // and a failure.
    auto added = db.InTx([&](db::Tx& tx) -> Result<bool> {
      auto seen = tx.QueryRow(
          "SELECT COUNT(*) FROM reservations r JOIN reservation_rooms rr ON rr.reservation_id = "
          "r.id WHERE r.guest_id = $1 AND rr.room_id = $2 AND r.check_in = $3::timestamptz",
          {guest.id, room.id, db::InstantParam(in)});
      if (!seen) return Fail(seen.error());
      // The same guest, room and exact check-in time mean this stay exists already.
      if (seen->Int64(0) > 0) return false;
      if (occupies) {
        // The lock must come before the clash check: another booking that locks this room then
        // waits, so the answer still holds at the insert.
        if (auto st = repo.LockRooms(tx, {room_id}); !st) return Fail(st.error());
        auto clashes = repo.Clashes(tx, {room_id}, in, out, std::nullopt);
        if (!clashes) return Fail(clashes.error());
        if (!clashes->empty()) return false;
      }
      // One statement writes both rows, with res handing the new id to the room line. $6 serves as
      // both totals because each sample has a single room. The casts on $3 give it one type across
      // the insert and the comparisons. Check-in is stamped for CHECKED_IN and CHECKED_OUT,
      // check-out for CHECKED_OUT alone, and otherwise they stay null.
      auto done = tx.Exec(
          "WITH res AS (INSERT INTO reservations (guest_id, booking_type, status, check_in, "
          "check_out, total_amount, created_by, is_approved, checked_in_at, checked_out_at, "
          "created_at, updated_at) VALUES ($1, $2, $3::varchar, $4::timestamptz, $5::timestamptz, "
          "$6::numeric, $7, FALSE, CASE WHEN $3::varchar IN ('CHECKED_IN', 'CHECKED_OUT') THEN "
          "$4::timestamptz END, CASE WHEN $3::varchar = 'CHECKED_OUT' THEN $5::timestamptz END, "
          "$8::timestamptz, $8::timestamptz) RETURNING id) "
          "INSERT INTO reservation_rooms (reservation_id, room_id, room_rate, adults, children, "
          "total_amount, created_at, updated_at) SELECT id, $9, $10::numeric, $11, 0, "
          "$6::numeric, $8::timestamptz, $8::timestamptz FROM res",
          {guest.id, s.booking_type, s.status, db::InstantParam(in), db::InstantParam(out),
           total.ToString(2), acting, db::InstantParam(now), room.id, std::string(s.rate),
           s.adults});
      if (!done) return Fail(done.error());
      // Marks the room in the same transaction as the stay, so the two are written together.
      if (std::string_view(s.status) == "CHECKED_IN") {
        auto occupied = tx.Exec("UPDATE rooms SET status = 'OCCUPIED' WHERE id = $1", {room.id});
        if (!occupied) return Fail(occupied.error());
      }
      return true;
    });
    // Ends the whole seed; stays added by earlier rounds remain, since each had its own
    // transaction.
    if (!added) return Fail(added.error().Wrap("create reservation for guest " + guest.id));
    if (*added) {
      log::Line("  + Reservation: " + guest.name + " → room " + room.name + " (" + s.status + ")");
    }
  }
  return Ok();
}

}  // namespace dorvex::reservations
