/*
 * Reads and writes reservations, their room lines, and the guest and room rows they touch, in
 * PostgreSQL. The functions run on the executor they are given, so the caller decides what shares
 * a transaction; LockRooms and Lock need one, since row locks end with it. Rooms must be locked
 * before Clashes is asked, or two bookings could both find the same room free. Reads rely on the
 * column order of kColumns and kLineColumns, which the row readers address by index. Query errors
 * come back as Fail, and a reservation that is not found as an empty optional.
 */
#include "modules/reservations/repository.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/db/instant.hpp"
#include "core/db/sql.hpp"

namespace dorvex::reservations {

namespace {

using db::InstantParam;
using db::InstantSql;
using db::ReadOptInstant;

// Texts are stored as NULL when empty, as the guest module stores them.
db::Param text(const std::string& s) {
  if (s.empty()) return db::Param(std::optional<std::string>());
  return db::Param(s);
}

// The order is a contract with readReservation: indexes 0 to 15 are the reservation, 16 to 27 the
// guest. A column added or moved here means changing the indexes there and kReservationWidth.
// Nullable texts are coalesced to '' so that they can be read as plain text, while g.id is left
// alone because its NULL marks a missing guest.
const std::string kColumns =
    "res.id, res.guest_id, res.booking_type, res.status, " + InstantSql("res.check_in") + ", " +
    InstantSql("res.check_out") +
    ", res.total_amount, COALESCE(res.notes, ''), COALESCE(res.created_by, 0), res.is_approved, "
    "res.approved_by, " +
    InstantSql("res.approved_at") + ", " + InstantSql("res.checked_in_at") + ", " +
    InstantSql("res.checked_out_at") + ", " + InstantSql("res.created_at") + ", " +
    InstantSql("res.updated_at") +
    ", g.id, COALESCE(g.name, ''), COALESCE(g.nic, ''), COALESCE(g.phone, ''), "
    "COALESCE(g.email, ''), COALESCE(g.address, ''), COALESCE(g.nationality, ''), "
    "COALESCE(g.notes, ''), COALESCE(g.nic_photo_url, ''), COALESCE(g.nic_photo_back_url, ''), " +
    InstantSql("g.created_at") + ", " + InstantSql("g.updated_at");

// Columns of kColumns: the reservation's 16, then the guest's 12.
constexpr int kReservationWidth = 28;

// A LEFT JOIN, so a reservation whose guest row is absent is still returned, only without a guest.
const std::string kFrom = " FROM reservations res LEFT JOIN guests g ON g.id = res.guest_id";

Reservation readReservation(const db::Row& row) {
  Reservation r;
  r.id = row.AsUuid(0);
  r.guest_id = row.AsUuid(1);
  r.booking_type = row.Text(2);
  r.status = row.Text(3);
  r.check_in = db::ReadInstant(row, 4);
  r.check_out = db::ReadInstant(row, 5);
  r.total_amount = row.AsDecimal(6);
  r.notes = row.Text(7);
  r.created_by = uint64_t(row.Int64(8));
  r.is_approved = row.Bool(9);
  // NULL until approved, so it is read as an optional; created_by instead turns NULL into 0 in the
  // SQL.
  if (auto a = row.OptInt64(10)) r.approved_by = uint64_t(*a);
  r.approved_at = ReadOptInstant(row, 11);
  r.checked_in_at = ReadOptInstant(row, 12);
  r.checked_out_at = ReadOptInstant(row, 13);
  r.created_at = db::StampAt(row, 14);
  r.updated_at = db::StampAt(row, 15);
  // g.id is NULL only when the join found no guest; the optional then stays empty instead of
  // holding a blank guest.
  if (!row.IsNull(16)) {
    guests::Guest g;
    g.id = row.AsUuid(16);
    g.name = row.Text(17);
    g.nic = row.Text(18);
    g.phone = row.Text(19);
    g.email = row.Text(20);
    g.address = row.Text(21);
    g.nationality = row.Text(22);
    g.notes = row.Text(23);
    g.nic_photo_url = row.Text(24);
    g.nic_photo_back_url = row.Text(25);
    g.created_at = db::StampAt(row, 26);
    g.updated_at = db::StampAt(row, 27);
    r.guest = std::move(g);
  }
  return r;
}

// Ten columns in the order readLine expects, with the room number last. It is '' when the room row
// is absent.
const std::string kLineColumns =
    "rr.id, rr.reservation_id, rr.room_id, rr.room_rate, rr.adults, rr.children, "
    "rr.total_amount, " +
    InstantSql("rr.created_at") + ", " + InstantSql("rr.updated_at") +
    ", COALESCE(rm.room_number, '')";

// `at` is the index of the line's first column: 0 when lines are queried alone, kReservationWidth
// when they follow the reservation's columns in Find.
ReservationRoom readLine(const db::Row& row, int at) {
  ReservationRoom l;
  l.id = row.AsUuid(at);
  l.reservation_id = row.AsUuid(at + 1);
  l.room_id = row.AsUuid(at + 2);
  l.room_rate = row.AsDecimal(at + 3);
  l.adults = row.Int64(at + 4);
  l.children = row.Int64(at + 5);
  l.total_amount = row.AsDecimal(at + 6);
  l.created_at = db::StampAt(row, at + 7);
  l.updated_at = db::StampAt(row, at + 8);
  l.room = {l.room_id, row.Text(at + 9)};
  return l;
}

// Fills the lines of `out` with one query, each reservation's by room number.
Status loadLines(db::Executor& q, std::vector<Reservation>& out) {
  if (out.empty()) return Ok();
  std::vector<Uuid> ids;
  // Maps a reservation id to its position in `out`, so a line finds its owner without a search.
  // The query returns lines only for these ids, so the lookup below always succeeds.
  std::unordered_map<Uuid, size_t> at;
  for (size_t i = 0; i < out.size(); ++i) {
    ids.push_back(out[i].id);
    at.emplace(out[i].id, i);
  }
  auto rows = q.Query("SELECT " + kLineColumns +
                          " FROM reservation_rooms rr LEFT JOIN rooms rm ON rm.id = rr.room_id "
                          "WHERE rr.reservation_id = ANY($1::uuid[]) "
                          "ORDER BY rr.reservation_id, rm.room_number, rr.id",
                      {db::UuidArray(ids)});
  if (!rows) return Fail(rows.error());
  for (const auto& row : *rows) {
    ReservationRoom l = readLine(row, 0);
    // Rows arrive sorted by room number within a reservation, so appending keeps that order.
    out[at.at(l.reservation_id)].rooms.push_back(std::move(l));
  }
  return Ok();
}

// `sql` must select kColumns first and in order. Lines come from one further query however many
// reservations were read, and from none when the result is empty. If the lines fail to load, the
// whole read fails instead of returning reservations without rooms.
Result<std::vector<Reservation>> readAll(db::Executor& q, const std::string& sql,
                                         const db::Params& params) {
  auto rows = q.Query(sql, params);
  if (!rows) return Fail(rows.error());
  std::vector<Reservation> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) out.push_back(readReservation(row));
  if (auto st = loadLines(q, out); !st) return Fail(st.error());
  return out;
}

}  // namespace

// Locks the rooms in id order, so two bookings that share rooms wait for each other instead of
// deadlocking: asked for {B, A} and {A, B}, both take A first. Ids without a room lock nothing and
// are not reported.
Status Repository::LockRooms(db::Executor& q, std::vector<Uuid> room_ids) {
  if (room_ids.empty()) return Ok();
  auto rows = q.Query("SELECT id FROM rooms WHERE id = ANY($1::uuid[]) ORDER BY id FOR UPDATE",
                      {db::UuidArray(room_ids)});
  if (!rows) return Fail(rows.error());
  return Ok();
}

// Numbers of the rooms already held during the stay. Two stays overlap when each begins before the
// other ends; both comparisons are strict, so a booking that ends on the 3rd at 11:00 does not
// clash with one that starts at that same instant. `except` leaves out the reservation being
// edited, which would otherwise clash with itself. The status list must stay in step with
// kOccupyingStatuses.
Result<std::vector<std::string>> Repository::Clashes(db::Executor& q,
                                                     const std::vector<Uuid>& room_ids,
                                                     Instant check_in, Instant check_out,
                                                     std::optional<Uuid> except) {
  auto rows = q.Query(
      "SELECT DISTINCT rm.room_number FROM reservation_rooms rr "
      "JOIN reservations res ON res.id = rr.reservation_id "
      "JOIN rooms rm ON rm.id = rr.room_id "
      "WHERE rr.room_id = ANY($1::uuid[]) "
      "AND res.status IN ('PENDING', 'CONFIRMED', 'CHECKED_IN') "
      "AND res.check_in < $3::timestamptz AND res.check_out > $2::timestamptz "
      "AND ($4::uuid IS NULL OR res.id <> $4::uuid) "
      "ORDER BY rm.room_number",
      {db::UuidArray(room_ids), InstantParam(check_in), InstantParam(check_out), except});
  if (!rows) return Fail(rows.error());
  std::vector<std::string> out;
  for (const auto& row : *rows) out.push_back(row.Text(0));
  return out;
}

// Ids that match no room are simply absent from the result, and repeated ids give one number, so
// the result can be shorter than the input.
Result<std::vector<std::string>> Repository::RoomNumbers(db::Executor& q,
                                                         const std::vector<Uuid>& room_ids) {
  auto rows = q.Query(
      "SELECT room_number FROM rooms WHERE id = ANY($1::uuid[]) ORDER BY room_number",
      {db::UuidArray(room_ids)});
  if (!rows) return Fail(rows.error());
  std::vector<std::string> out;
  for (const auto& row : *rows) out.push_back(row.Text(0));
  return out;
}

// Stores the reservation, then its lines under the id the database returned. These are two
// statements, so they need a surrounding transaction to succeed or fail together. The approval is
// written as FALSE whatever `r` says, and the id and stamps in `r` are ignored.
Result<Uuid> Repository::Insert(db::Executor& q, const Reservation& r, Instant now) {
  auto row = q.QueryRow(
      "INSERT INTO reservations (guest_id, booking_type, status, check_in, check_out, "
      "total_amount, notes, created_by, is_approved, checked_in_at, created_at, updated_at) "
      "VALUES ($1, $2, $3, $4::timestamptz, $5::timestamptz, $6::numeric, $7, $8, FALSE, "
      "$9::timestamptz, $10::timestamptz, $10::timestamptz) RETURNING id",
      {r.guest_id, r.booking_type, r.status, InstantParam(r.check_in), InstantParam(r.check_out),
       r.total_amount.ToString(2), r.notes, int64_t(r.created_by),
       r.checked_in_at ? db::Param(InstantParam(*r.checked_in_at)) : db::Param(nullptr),
       InstantParam(now)});
  if (!row) return Fail(row.error());
  auto id = row->AsUuid(0);
  if (auto st = InsertLines(q, id, r.rooms, now); !st) return Fail(st.error());
  return id;
}

Status Repository::InsertLines(db::Executor& q, const Uuid& reservation_id,
                               const std::vector<ReservationRoom>& lines, Instant now) {
  // Without this, the statement would end after VALUES and be a syntax error.
  if (lines.empty()) return Ok();
  db::Args args;
  // The reservation id and the stamp are added once and their placeholders reused in each row, so
  // a statement takes 2 + 5 × lines parameters: 12 for two rooms.
  std::string res = args.Add(reservation_id);
  std::string stamp = args.Add(InstantParam(now));
  std::string sql =
      "INSERT INTO reservation_rooms (reservation_id, room_id, room_rate, adults, children, "
      "total_amount, created_at, updated_at) VALUES ";
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    if (i) sql += ", ";
    // Add stores a value and returns its placeholder together, so numbers and values match even
    // though C++ does not fix the order in which these operands are evaluated.
    sql += "(" + res + "::uuid, " + args.Add(l.room_id) + "::uuid, " +
           args.Add(l.room_rate.ToString(2)) + "::numeric, " +
           args.Add(l.adults) + "::integer, " + args.Add(l.children) +
           "::integer, " + args.Add(l.total_amount.ToString(2)) + "::numeric, " + stamp +
           "::timestamptz, " + stamp + "::timestamptz)";
  }
  auto done = q.Exec(sql, args.params);
  if (!done) return Fail(done.error());
  return Ok();
}

Status Repository::DeleteLines(db::Executor& q, const Uuid& reservation_id) {
  auto done = q.Exec("DELETE FROM reservation_rooms WHERE reservation_id = $1", {reservation_id});
  if (!done) return Fail(done.error());
  return Ok();
}

// Reads just the room and its rate, by room id. The other members keep the struct's defaults, so
// the result is not fit for showing or for inserting again as it is.
Result<std::vector<ReservationRoom>> Repository::Lines(db::Executor& q,
                                                       const Uuid& reservation_id) {
  auto rows = q.Query(
      "SELECT room_id, room_rate FROM reservation_rooms WHERE reservation_id = $1 "
      "ORDER BY room_id",
      {reservation_id});
  if (!rows) return Fail(rows.error());
  std::vector<ReservationRoom> out;
  for (const auto& row : *rows) {
    ReservationRoom l;
    l.room_id = row.AsUuid(0);
    l.room_rate = row.AsDecimal(1);
    out.push_back(std::move(l));
  }
  return out;
}

// Recomputes the line totals from the stored rates: 3 nights at 12500.50 give 37501.50. The
// reservation's own total is not touched here; Update writes it.
Status Repository::SetLineTotals(db::Executor& q, const Uuid& reservation_id, int64_t nights,
                                 Instant now) {
  // Rates are stored to the cent, so nights × rate is exact in numeric.
  auto done = q.Exec(
      "UPDATE reservation_rooms SET total_amount = ROUND($2::integer * room_rate, 2), "
      "updated_at = $3::timestamptz WHERE reservation_id = $1",
      {reservation_id, nights, InstantParam(now)});
  if (!done) return Fail(done.error());
  return Ok();
}

// Reads the current values and locks the row until the transaction ends, so a status check made on
// the result still holds when the change is written. An unknown id gives an empty optional, not an
// error.
Result<std::optional<LockedReservation>> Repository::Lock(db::Executor& q, const Uuid& id) {
  auto row = q.QueryOptional("SELECT status, guest_id, booking_type, " + InstantSql("check_in") +
                                 ", " + InstantSql("check_out") +
                                 ", COALESCE(notes, '') FROM reservations WHERE id = $1 "
                                 "FOR UPDATE",
                             {id});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<LockedReservation>();
  const auto& r = **row;
  LockedReservation l;
  l.status = r.Text(0);
  l.guest_id = r.AsUuid(1);
  l.booking_type = r.Text(2);
  l.check_in = db::ReadInstant(r, 3);
  l.check_out = db::ReadInstant(r, 4);
  l.notes = r.Text(5);
  return std::optional<LockedReservation>(std::move(l));
}

// Overwrites the booking and withdraws its approval in the same statement, so changed terms never
// keep an old approval. Notes change only when given: without them $7 is false and the '' bound to
// $8 is unused, while an empty text that was given does clear them. The status is left alone, and
// an unknown id gives a count of 0.
Result<int64_t> Repository::Update(db::Executor& q, const Uuid& id, const ReservationEdit& e,
                                   Instant now) {
  return q.Exec(
      "UPDATE reservations SET guest_id = $2, booking_type = $3, check_in = $4::timestamptz, "
      "check_out = $5::timestamptz, total_amount = $6::numeric, notes = CASE WHEN $7::boolean "
      "THEN $8 ELSE notes END, is_approved = FALSE, approved_by = NULL, approved_at = NULL, "
      "updated_at = $9::timestamptz WHERE id = $1",
      {id, e.guest_id, e.booking_type, InstantParam(e.check_in), InstantParam(e.check_out),
       e.total_amount.ToString(2), e.notes.has_value(), e.notes.value_or(""), InstantParam(now)});
}

Status Repository::SetStatus(db::Executor& q, const Uuid& id, std::string_view status,
                             std::string_view stamp_column, Instant now) {
  // The stamp column is one of two names chosen by the service, never input.
  std::string stamp;
  // Any other column name, an empty one included, changes only the status and updated_at. When a
  // stamp is written it shares $3 with updated_at, so the two are equal.
  if (stamp_column == "checked_in_at" || stamp_column == "checked_out_at") {
    stamp = ", " + std::string(stamp_column) + " = $3::timestamptz";
  }
  auto done = q.Exec("UPDATE reservations SET status = $2, updated_at = $3::timestamptz" + stamp +
                         " WHERE id = $1",
                     {id, status, InstantParam(now)});
  if (!done) return Fail(done.error());
  return Ok();
}

// Records who approved and when, and leaves the status as it is. Approving again replaces the
// earlier approver and time. The user id is cast because PostgreSQL integers are signed.
Result<int64_t> Repository::Approve(db::Executor& q, const Uuid& id, uint64_t user, Instant now) {
  return q.Exec(
      "UPDATE reservations SET is_approved = TRUE, approved_by = $2, approved_at = "
      "$3::timestamptz, updated_at = $3::timestamptz WHERE id = $1",
      {id, int64_t(user), InstantParam(now)});
}

// Finds the rooms through the stored lines, so it acts on the lines as they are when it runs;
// after DeleteLines it would change nothing and still succeed.
Status Repository::SetRoomsStatus(db::Executor& q, const Uuid& reservation_id,
                                  std::string_view status, Instant now) {
  auto done = q.Exec(
      "UPDATE rooms SET status = $2, updated_at = $3::timestamptz WHERE id IN "
      "(SELECT room_id FROM reservation_rooms WHERE reservation_id = $1)",
      {reservation_id, status, InstantParam(now)});
  if (!done) return Fail(done.error());
  return Ok();
}

// Compares the phone as exact text, so the same number written with other spacing does not match.
// No match is an empty optional, kept apart from a failed query.
Result<std::optional<Uuid>> Repository::FindGuestByPhone(db::Executor& q, std::string_view phone) {
  auto row = q.QueryOptional("SELECT id FROM guests WHERE phone = $1 LIMIT 1", {phone});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<Uuid>();
  return std::optional<Uuid>((*row)->AsUuid(0));
}

// Empty NIC, phone and e-mail are stored as NULL. Address, nationality and notes are not listed
// and take their column defaults; kColumns reads a NULL there as ''.
Result<Uuid> Repository::InsertGuest(db::Executor& q, const WalkInGuest& g, Instant now) {
  auto row = q.QueryRow(
      "INSERT INTO guests (name, nic, phone, email, nic_photo_url, nic_photo_back_url, "
      "created_at, updated_at) VALUES ($1, $2, $3, $4, '', '', $5::timestamptz, "
      "$5::timestamptz) RETURNING id",
      {g.name, text(g.nic), text(g.phone), text(g.email), InstantParam(now)});
  if (!row) return Fail(row.error());
  return row->AsUuid(0);
}

Result<std::optional<Reservation>> Repository::Find(db::Executor& q, const Uuid& id) {
  // One statement (a row per line), so one consistent read without a transaction around it.
  auto rows = q.Query("SELECT " + kColumns + ", " + kLineColumns + kFrom +
                          " LEFT JOIN reservation_rooms rr ON rr.reservation_id = res.id "
                          "LEFT JOIN rooms rm ON rm.id = rr.room_id WHERE res.id = $1 "
                          "ORDER BY rm.room_number, rr.id",
                      {id});
  if (!rows) return Fail(rows.error());
  if (rows->empty()) return std::optional<Reservation>();
  // The reservation and guest columns repeat on each row, so the first row is enough for them.
  Reservation r = readReservation((*rows)[0]);
  for (const auto& row : *rows) {
    // A reservation without lines still yields one row, with NULL for the line's id at index 28;
    // skipping it keeps `rooms` empty.
    if (!row.IsNull(kReservationWidth)) r.rooms.push_back(readLine(row, kReservationWidth));
  }
  return std::optional<Reservation>(std::move(r));
}

Result<ReservationPage> Repository::List(db::Executor& q, const ReservationFilter& f) {
  db::Args args;
  std::string where = " WHERE TRUE";
  if (f.status) where += " AND res.status = " + args.Add(*f.status);
  if (f.guest_id) where += " AND res.guest_id = " + args.Add(*f.guest_id) + "::uuid";
  // Counted before limit and offset are added, because the parameters sent must match the
  // placeholders in the statement. With both filters set the count uses $1 and $2, and the page
  // then adds $3 and $4.
  auto count = q.QueryRow("SELECT COUNT(*) FROM reservations res" + where, args.params);
  if (!count) return Fail(count.error());
  std::string limit = args.Add(f.paging.limit);
  std::string offset = args.Add(f.paging.offset);
  // Ordering by id after the arrival gives reservations with the same check-in a fixed order, so
  // pages do not repeat or skip them as long as the data stays the same.
  auto page =
      readAll(q,
              "SELECT " + kColumns + kFrom + where + " ORDER BY res.check_in DESC, res.id LIMIT " +
                  limit + " OFFSET " + offset,
              args.params);
  if (!page) return Fail(page.error());
  return ReservationPage{std::move(*page), count->Int64(0)};
}

// Returns the guests in house without paging, the next to leave first, with the id settling equal
// departures.
Result<std::vector<Reservation>> Repository::CheckedIn(db::Executor& q) {
  return readAll(q,
                 "SELECT " + kColumns + kFrom +
                     " WHERE res.status = 'CHECKED_IN' ORDER BY res.check_out, res.id",
                 {});
}

}  // namespace dorvex::reservations
