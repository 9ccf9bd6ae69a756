/*
 * Reads and writes room types with their rate grids, rooms, housekeeping tasks, the status board
 * and the calendar in PostgreSQL. Every method runs on the executor its caller passes in, so the
 * caller decides which calls share a transaction, and the row locks taken here last only as long
 * as that transaction. Column lists and reader functions are matched by position, and both must
 * change together. A database error comes back as a failed Result, while a missing row is an empty
 * optional or a count of 0. The only state kept between calls is a flag saying that the
 * reservation tables exist.
 */
#include "modules/rooms/repository.hpp"

#include <map>
#include <unordered_map>

#include "core/db/instant.hpp"
#include "core/db/sql.hpp"

namespace dorvex::rooms {

namespace {

using db::InstantSql;
using db::ReadOptInstant;

using db::InstantArg;
// Stamps are written by the service for every row it creates, but rows from older versions may
// lack one: a missing stamp reads as the epoch, a malformed one is an error.
using db::StampAt;

// readType reads these columns by index, so a column put in the middle shifts every number after
// it. The names need the alias t in the query. The std::string around the second literal is there
// because two literals cannot be joined with +.
const std::string kTypeColumns =
    "t.id, t.name, t.code, COALESCE(t.description, ''), t.base_rate, " +
    std::string("t.advanced_rates_enabled, t.is_active, ") + InstantSql("t.created_at") + ", " +
    InstantSql("t.updated_at");

// Leaves the rates empty; they come from a second query in loadRates.
RoomType readType(const db::Row& r) {
  RoomType t;
  t.id = r.AsUuid(0);
  t.name = r.Text(1);
  t.code = r.Text(2);
  t.description = r.Text(3);
  t.base_rate = r.AsDecimal(4);
  t.advanced_rates_enabled = r.Bool(5);
  t.is_active = r.Bool(6);
  t.created_at = StampAt(r, 7);
  t.updated_at = StampAt(r, 8);
  return t;
}

// Read by index in readRoom. The alias r is needed even in an INSERT, which is why InsertRoom
// names its table "rooms AS r" before using this list in RETURNING.
const std::string kRoomColumns = "r.id, r.room_number, r.room_type_id, r.floor, r.status, " +
                                 std::string("COALESCE(r.notes, ''), ") + InstantSql("r.last_cleaned_at") +
                                 ", r.is_active, " + InstantSql("r.created_at") + ", " + InstantSql("r.updated_at");

Room readRoom(const db::Row& row) {
  Room r;
  r.id = row.AsUuid(0);
  r.room_number = row.Text(1);
  r.room_type_id = row.AsUuid(2);
  r.floor = row.Int64(3);
  r.status = row.Text(4);
  r.notes = row.Text(5);
  // Read as an optional, so a NULL stays "no cleaning time", unlike the two stamps below, where a
  // missing value becomes the epoch.
  r.last_cleaned_at = ReadOptInstant(row, 6);
  r.is_active = row.Bool(7);
  r.created_at = StampAt(row, 8);
  r.updated_at = StampAt(row, 9);
  return r;
}

// Read by index in readTask and used after SELECT, INSERT and UPDATE alike, each of which gives
// the table the alias h.
const std::string kTaskColumns =
    "h.id, h.room_id, h.title, COALESCE(h.notes, ''), h.status, h.priority, h.requested_by, "
    "h.assigned_to, " +
    InstantSql("h.due_at") + ", " + InstantSql("h.completed_at") + ", " + InstantSql("h.created_at") + ", " +
    InstantSql("h.updated_at");

HousekeepingTask readTask(const db::Row& row) {
  HousekeepingTask t;
  t.id = row.AsUuid(0);
  t.room_id = row.AsUuid(1);
  t.title = row.Text(2);
  t.notes = row.Text(3);
  t.status = row.Text(4);
  t.priority = row.Text(5);
  // User ids are unsigned in the struct but pass through the database layer as signed 64-bit
  // numbers; InsertTask makes the opposite cast.
  t.requested_by = uint64_t(row.Int64(6));
  // An unassigned task has NULL here and keeps the member unset, so it is not mistaken for user 0.
  if (auto a = row.OptInt64(7)) t.assigned_to = uint64_t(*a);
  t.due_at = ReadOptInstant(row, 8);
  t.completed_at = ReadOptInstant(row, 9);
  t.created_at = StampAt(row, 10);
  t.updated_at = StampAt(row, 11);
  return t;
}

// Fills the grids of `types` with one query.
Status loadRates(db::Executor& q, std::vector<RoomType*> types) {
  // With no types there is nothing to fill, which saves a query with an empty array.
  if (types.empty()) return Ok();
  std::vector<Uuid> ids;
  // Leads from a rate row back to the type it belongs to. If two entries had the same id, only the
  // later one would be filled, so callers pass each type once.
  std::map<Uuid, RoomType*> by_id;
  for (RoomType* t : types) {
    ids.push_back(t->id);
    by_id[t->id] = t;
  }
  // array_position turns the plan into its rank, RO 1, BB 2, HB 3 and FB 4, because sorting the
  // texts would put BB first. A plan outside the list gives NULL, which PostgreSQL sorts last; the
  // id settles ties.
  auto rows = q.Query(
      "SELECT id, room_type_id, booking_type, enabled, price_1, price_2, price_3, price_4_plus, " +
          InstantSql("created_at") + ", " + InstantSql("updated_at") +
          " FROM room_type_rates WHERE room_type_id = ANY($1::uuid[]) "
          "ORDER BY room_type_id, array_position(ARRAY['RO','BB','HB','FB']::text[], "
          "booking_type::text), id",
      {db::UuidArray(ids)});
  if (!rows) return Fail(rows.error());
  for (const auto& row : *rows) {
    RoomTypeRate r;
    r.id = row.AsUuid(0);
    r.room_type_id = row.AsUuid(1);
    r.booking_type = row.Text(2);
    r.enabled = row.Bool(3);
    r.price_1 = row.AsDecimal(4);
    r.price_2 = row.AsDecimal(5);
    r.price_3 = row.AsDecimal(6);
    r.price_4_plus = row.AsDecimal(7);
    r.created_at = StampAt(row, 8);
    r.updated_at = StampAt(row, 9);
    // The pointer is there because the query asked only for ids in the map; for any other id,
    // operator[] would insert a null pointer. Rates are appended, so the types must come in with
    // empty grids.
    by_id[r.room_type_id]->rates.push_back(std::move(r));
  }
  return Ok();
}

// Puts `where` into the SQL as it stands, so it must be fixed text with its values in `params`.
// LIMIT 1 follows it directly, which lets a caller add an ORDER BY to choose among several rows.
Result<std::optional<RoomType>> findType(db::Executor& q, std::string_view where,
                                         const db::Params& params) {
  auto row = q.QueryOptional(
      "SELECT " + kTypeColumns + " FROM room_types t WHERE " + std::string(where) + " LIMIT 1",
      params);
  if (!row) return Fail(row.error());
  // A success holding an empty optional: the query worked but no row matched. Callers have to test
  // the Result first and then the optional.
  if (!*row) return std::optional<RoomType>();
  RoomType t = readType(**row);
  if (auto st = loadRates(q, {&t}); !st) return Fail(st.error());
  return std::optional<RoomType>(std::move(t));
}

// Reads five neighbouring columns from `at` on, in the order id, name, nic, phone, photo. The
// status board passes 14 and the calendar 9. A stay whose guest was not found has NULL in all
// five, and these become empty texts.
StatusBoardGuest readGuest(const db::Row& row, int at) {
  StatusBoardGuest g;
  g.id = row.OptText(at).value_or("");
  g.name = row.OptText(at + 1).value_or("");
  g.nic = row.OptText(at + 2).value_or("");
  g.phone = row.OptText(at + 3).value_or("");
  g.nic_photo_url = row.OptText(at + 4).value_or("");
  return g;
}

}  // namespace

// Stores the type's own row and returns the new id; the rates in `t` are not written and need
// InsertRates with that id. The type is inserted as active whatever t.is_active says, and $6 fills
// both stamps so that they start out equal.
Result<Uuid> Repository::InsertRoomType(db::Executor& q, const RoomType& t, Instant now) {
  auto row = q.QueryRow(
      "INSERT INTO room_types (name, code, description, base_rate, advanced_rates_enabled, "
      "is_active, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, TRUE, $6, $6) "
      "RETURNING id",
      {t.name, t.code, t.description, t.base_rate.ToString(2), t.advanced_rates_enabled,
       InstantArg(now)});
  if (!row) return Fail(row.error());
  return row->AsUuid(0);
}

// Writes the whole grid with one statement, so either all of its rates are stored or none. The
// room type comes from the parameter; the id, room type and stamps inside each rate are ignored.
Status Repository::InsertRates(db::Executor& q, const Uuid& room_type_id,
                               const std::vector<RoomTypeRate>& rates, Instant now) {
  // Without rates the statement would end after VALUES, which is not valid SQL.
  if (rates.empty()) return Ok();
  db::Args args;
  // Add stores a value and returns its placeholder. The type id and the stamp are added once,
  // before the loop, and every row reuses them, so a grid of four plans takes 2 + 4 * 6 = 26
  // parameters.
  std::string type = args.Add(room_type_id);
  std::string stamp = args.Add(InstantArg(now)) + "::timestamptz";
  std::string sql =
      "INSERT INTO room_type_rates (room_type_id, booking_type, enabled, price_1, price_2, "
      "price_3, price_4_plus, created_at, updated_at) VALUES ";
  for (size_t i = 0; i < rates.size(); ++i) {
    const auto& r = rates[i];
    if (i) sql += ", ";
    // C++ does not fix the order in which these Add calls run, but each placeholder lands where
    // its own value belongs, so the numbering does not matter. The casts state the types in the
    // SQL instead of leaving them to be inferred.
    sql += "(" + type + "::uuid, " + args.Add(r.booking_type) + ", " + args.Add(r.enabled) +
           "::boolean, " + args.Add(r.price_1.ToString(2)) + "::numeric, " +
           args.Add(r.price_2.ToString(2)) + "::numeric, " + args.Add(r.price_3.ToString(2)) +
           "::numeric, " + args.Add(r.price_4_plus.ToString(2)) + "::numeric, " + stamp + ", " +
           stamp + ")";
  }
  auto done = q.Exec(sql, args.params);
  if (!done) return Fail(done.error());
  return Ok();
}

// A type without rates is no error, as the number of deleted rows is not looked at. To replace a
// grid, run this and InsertRates in one transaction; otherwise a reader could see the type with no
// rates in between.
Status Repository::DeleteRates(db::Executor& q, const Uuid& room_type_id) {
  auto done = q.Exec("DELETE FROM room_type_rates WHERE room_type_id = $1", {room_type_id});
  if (!done) return Fail(done.error());
  return Ok();
}

// Locks the row until the transaction ends, so outside a transaction the lock is gone at once. The
// inner optional says whether the type exists and the bool inside it whether it is active: testing
// only the optional takes an inactive type for an active one.
Result<std::optional<bool>> Repository::LockRoomType(db::Executor& q, const Uuid& id) {
  auto row = q.QueryOptional("SELECT is_active FROM room_types WHERE id = $1 FOR UPDATE", {id});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<bool>();
  return std::optional<bool>((*row)->Bool(0));
}

Result<int64_t> Repository::UpdateRoomType(db::Executor& q, const Uuid& id, const RoomTypePatch& p,
                                           Instant now) {
  // The id goes in first so that it is $1, which the WHERE clause below relies on. Values added
  // through the Set are numbered after it.
  db::Args args{id};
  db::Set set(args);
  // updated_at is written in any case, so the SET list is never empty even when the patch is.
  // Unset members are left out: a patch with just a name changes name and updated_at and nothing
  // else. The price is turned into text only when it is present, so that "not given" survives the
  // conversion.
  set.Always("updated_at", InstantArg(now))
      .Optional("name", p.name)
      .Optional("code", p.code)
      .Optional("description", p.description)
      .Optional("base_rate", p.base_rate ? std::optional(p.base_rate->ToString(2)) : std::nullopt)
      .Optional("is_active", p.is_active)
      .Optional("advanced_rates_enabled", p.advanced_rates_enabled);
  // Returns the number of rows changed, 0 when no type has this id.
  return q.Exec("UPDATE room_types SET " + set.Text() + " WHERE id = $1", args.params);
}

// Deactivated rooms that still refer to the type are not counted. The number is true for the
// moment of the query; a room added afterwards does not show in it.
Result<int64_t> Repository::CountActiveRoomsOfType(db::Executor& q, const Uuid& room_type_id) {
  auto row = q.QueryRow("SELECT COUNT(*) FROM rooms WHERE room_type_id = $1 AND is_active = TRUE",
                         {room_type_id});
  if (!row) return Fail(row.error());
  return row->Int64(0);
}

// The row and its rates stay, so rooms that refer to the type can still show its name and code.
// Success does not prove that the type existed, as the row count is dropped here, while
// DeactivateRoom returns it.
Status Repository::DeactivateRoomType(db::Executor& q, const Uuid& id, Instant now) {
  auto done = q.Exec("UPDATE room_types SET is_active = FALSE, updated_at = $2 WHERE id = $1",
                     {id, InstantArg(now)});
  if (!done) return Fail(done.error());
  return Ok();
}

// Finds deactivated types too; a caller that wants active ones has to look at is_active.
Result<std::optional<RoomType>> Repository::FindRoomType(db::Executor& q, const Uuid& id) {
  return findType(q, "t.id = $1", {id});
}

Result<std::optional<RoomType>> Repository::FindRoomTypeByCode(db::Executor& q, std::string_view code) {
  // Inactive types may share a code with an active one. TRUE sorts after FALSE, so DESC puts the
  // active type first, and among the rest the oldest wins. The match is exact, so the code must
  // already be trimmed and in upper case, as it is stored.
  return findType(q, "t.code = $1 ORDER BY t.is_active DESC, t.created_at", {code});
}

Result<std::vector<RoomType>> Repository::ListRoomTypes(db::Executor& q, bool include_inactive) {
  auto rows =
      q.Query("SELECT " + kTypeColumns + " FROM room_types t" +
                 (include_inactive ? "" : " WHERE t.is_active = TRUE") + " ORDER BY t.name, t.id");
  if (!rows) return Fail(rows.error());
  std::vector<RoomType> types;
  types.reserve(rows->size());
  for (const auto& row : *rows) types.push_back(readType(row));
  // Pointers are taken only once the vector is complete, because growing it would move the types
  // and leave earlier pointers dangling. All grids then come from one further query, however many
  // types there are.
  std::vector<RoomType*> ptrs;
  for (auto& t : types) ptrs.push_back(&t);
  if (auto st = loadRates(q, ptrs); !st) return Fail(st.error());
  return types;
}

// Returns the row as stored, read back through RETURNING, so the id and any column defaults are
// included. is_active and last_cleaned_at in `r` are ignored: the first is written as TRUE, the
// second is left to the table.
Result<Room> Repository::InsertRoom(db::Executor& q, const Room& r, Instant now) {
  auto row = q.QueryRow(
      "INSERT INTO rooms AS r (room_number, room_type_id, floor, status, notes, is_active, "
      "created_at, updated_at) VALUES ($1, $2, $3, $4, $5, TRUE, $6, $6) RETURNING " +
          kRoomColumns,
      {r.room_number, r.room_type_id, r.floor, r.status, r.notes, InstantArg(now)});
  if (!row) return Fail(row.error());
  return readRoom(*row);
}

// Returns deactivated rooms as well, unlike FindActiveRoomByNumber.
Result<std::optional<Room>> Repository::FindRoom(db::Executor& q, const Uuid& id) {
  return db::ReadOne<Room>(
      q.QueryOptional("SELECT " + kRoomColumns + " FROM rooms r WHERE r.id = $1", {id}), readRoom);
}

// A deactivated room may have the same number and is skipped. The comparison is exact, so the
// number must be in its stored form, trimmed and upper case.
Result<std::optional<Room>> Repository::FindActiveRoomByNumber(db::Executor& q, std::string_view number) {
  return db::ReadOne<Room>(
      q.QueryOptional(
          "SELECT " + kRoomColumns + " FROM rooms r WHERE r.room_number = $1 AND r.is_active",
          {number}),
      readRoom);
}

Result<std::vector<Room>> Repository::ListRooms(db::Executor& q, const RoomFilter& f) {
  db::Args args;
  // Starting from TRUE lets each filter add its own " AND ..." without knowing whether it is the
  // first. Only fixed text is joined into the SQL; the values travel as parameters. Floor 2 with
  // status DIRTY gives r.floor = $1::integer AND r.status = $2, then LIMIT $3 OFFSET $4.
  std::string where = "TRUE";
  if (!f.include_inactive) where += " AND r.is_active = TRUE";
  if (f.room_type_id) where += " AND r.room_type_id = " + args.Add(*f.room_type_id);
  if (f.floor) where += " AND r.floor = " + args.Add(*f.floor) + "::integer";
  if (f.status) where += " AND r.status = " + args.Add(*f.status);
  std::string limit = args.Add(f.paging.limit);
  std::string offset = args.Add(f.paging.offset);
  // The id after the room number gives rows with equal numbers a fixed order, so pages neither
  // repeat nor skip them. Numbers sort as text, which puts "10" before "2".
  return db::ReadAll<Room>(
      q.Query("SELECT " + kRoomColumns + " FROM rooms r WHERE " + where +
                  " ORDER BY r.room_number, r.id LIMIT " + limit + " OFFSET " + offset,
              args.params),
      readRoom);
}

Result<int64_t> Repository::UpdateRoom(db::Executor& q, const Uuid& id, const RoomPatch& p,
                                       Instant now) {
  // Built like UpdateRoomType: the id must be $1, absent members are left alone, and a result of 0
  // means there is no such room.
  db::Args args{id};
  db::Set set(args);
  set.Always("updated_at", InstantArg(now))
      .Optional("room_number", p.room_number)
      .Optional("room_type_id", p.room_type_id)
      .Optional("notes", p.notes);
  return q.Exec("UPDATE rooms SET " + set.Text() + " WHERE id = $1", args.params);
}

Result<int64_t> Repository::UpdateRoomStatus(db::Executor& q, const Uuid& id,
                                             std::string_view status, std::string_view notes,
                                             std::optional<Instant> cleaned_at,
                                             std::optional<Instant> stamp, Instant now) {
  // COALESCE takes the first time that is given: cleaned_at, then stamp, then the value already
  // stored. With no cleaned_at and a stamp of 10:00 the room gets 10:00; with neither it keeps its
  // old time. Status and notes are overwritten in every case, so an empty text for notes clears
  // them.
  return q.Exec(
      "UPDATE rooms SET status = $2, notes = $3, updated_at = $6, last_cleaned_at = "
      "COALESCE($4::timestamptz, $5::timestamptz, last_cleaned_at) WHERE id = $1",
      {id, status, notes, InstantArg(cleaned_at), InstantArg(stamp), InstantArg(now)});
}

// Locks the room's row and returns its present status, so that a caller can judge a change and
// then call UpdateRoomStatus in the same transaction with no other writer in between. An empty
// optional means there is no such room; a deactivated one is still found.
Result<std::optional<std::string>> Repository::LockRoomStatus(db::Executor& q, const Uuid& id) {
  auto row = q.QueryOptional("SELECT status FROM rooms WHERE id = $1 FOR UPDATE", {id});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>{(*row)->Text(0)};
}

// Returns 0 only when the id is unknown. A room that is already inactive counts as changed and
// gets a new updated_at.
Result<int64_t> Repository::DeactivateRoom(db::Executor& q, const Uuid& id, Instant now) {
  return q.Exec("UPDATE rooms SET is_active = FALSE, updated_at = $2 WHERE id = $1",
                {id, InstantArg(now)});
}

Result<HousekeepingTask> Repository::InsertTask(db::Executor& q, const HousekeepingTask& t,
                                                Instant now) {
  // Kept as an optional through the cast so that an unassigned task is stored as NULL and not as
  // user 0.
  std::optional<int64_t> assigned;
  if (t.assigned_to) assigned = int64_t(*t.assigned_to);
  // completed_at is not among the columns, so even a task inserted as COMPLETED gets no completion
  // time from here. Status and priority are stored as the caller set them.
  auto row = q.QueryRow(
      "INSERT INTO housekeeping_tasks AS h (room_id, title, notes, status, priority, "
      "requested_by, assigned_to, due_at, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, "
      "$6, $7, $8::timestamptz, $9, $9) RETURNING " +
          kTaskColumns,
      {t.room_id, t.title, t.notes, t.status, t.priority, int64_t(t.requested_by), assigned,
       InstantArg(t.due_at), InstantArg(now)});
  if (!row) return Fail(row.error());
  return readTask(*row);
}

Result<std::vector<HousekeepingTask>> Repository::ListTasks(db::Executor& q, const TaskFilter& f) {
  db::Args args;
  std::string where = "TRUE";
  if (f.room_id) where += " AND h.room_id = " + args.Add(*f.room_id);
  if (f.status) where += " AND h.status = " + args.Add(*f.status);
  std::string limit = args.Add(f.paging.limit);
  std::string offset = args.Add(f.paging.offset);
  // Newest first; the id keeps the order fixed between pages when several tasks share a creation
  // time.
  return db::ReadAll<HousekeepingTask>(
      q.Query("SELECT " + kTaskColumns + " FROM housekeeping_tasks h WHERE " + where +
                  " ORDER BY h.created_at DESC, h.id LIMIT " + limit + " OFFSET " + offset,
              args.params),
      readTask);
}

Result<std::optional<HousekeepingTask>> Repository::UpdateTaskStatus(db::Executor& q,
                                                                     const Uuid& id,
                                                                     std::string_view status,
                                                                     std::string_view notes,
                                                                     Instant now) {
  // $2 is both stored and compared, and PostgreSQL rejects a parameter for which it infers two
  // different types, so both uses have the same cast. Moving a task to COMPLETED stamps it with
  // `now`, also when it was completed before; any other status keeps the old completion time, so a
  // reopened task still shows it.
  auto row = q.QueryOptional(
      "UPDATE housekeeping_tasks AS h SET status = $2::varchar, notes = $3, updated_at = $4, "
      "completed_at = CASE WHEN $2::varchar = 'COMPLETED' THEN $4::timestamptz "
      "ELSE h.completed_at END WHERE h.id = $1 RETURNING " +
          kTaskColumns,
      {id, status, notes, InstantArg(now)});
  return db::ReadOne<HousekeepingTask>(std::move(row), readTask);
}

// Tells whether the three reservation tables exist, so the board and the calendar also work on a
// database without them. to_regclass gives NULL for an unknown table where naming it in a query
// would fail.
Result<bool> Repository::reservationsReady(db::Executor& q) {
  // Relaxed order is enough because the flag guards no other data: at worst several threads run
  // the same check. Only a positive answer is kept, so tables created later are noticed, but
  // tables dropped while the process runs are not.
  if (reservations_ready_.load(std::memory_order_relaxed)) return true;
  auto row = q.QueryRow(
      "SELECT to_regclass('reservations') IS NOT NULL AND to_regclass('reservation_rooms') IS "
      "NOT NULL AND to_regclass('guests') IS NOT NULL");
  if (!row) return Fail(row.error());
  bool ready = row->Bool(0);
  if (ready) reservations_ready_.store(true, std::memory_order_relaxed);
  return ready;
}

Result<std::vector<RoomStatusBoardItem>> Repository::StatusBoard(db::Executor& q, std::optional<Date> date) {
  auto ready = reservationsReady(q);
  if (!ready) return Fail(ready.error());
  // Both queries below begin with these seven columns, so the loop can read indexes 0 to 6 without
  // knowing which one ran.
  const std::string rooms =
      "SELECT r.id, r.room_number, r.floor, r.status, COALESCE(t.name, ''), COALESCE(t.code, ''), "
      "COALESCE(t.base_rate, 0)";
  std::string sql;
  db::Params params;
  // Without the tables the query must not mention them, and the date has nothing to filter; the
  // board then lists the rooms alone.
  if (!*ready) {
    sql = rooms +
          " FROM rooms r LEFT JOIN room_types t ON t.id = r.room_type_id "
          "WHERE r.is_active = TRUE ORDER BY r.room_number, r.id";
  } else {
    // Each room's current stay: the one in the house first, then a confirmed one, then the
    // rest, each the earliest first. Picked for all rooms at once (DISTINCT ON over one pass of
    // the candidate stays) rather than by a sub-query per room.
    sql =
        "WITH cur AS ("
        " SELECT DISTINCT ON (rr.room_id) rr.room_id, res.id, res.booking_type, res.status, "
        " res.check_in, res.check_out, rr.adults, rr.children, res.guest_id"
        " FROM reservation_rooms rr JOIN reservations res ON res.id = rr.reservation_id"
        " WHERE res.status IN ('CHECKED_IN', 'CONFIRMED', 'PENDING')"
        " AND ($1::date IS NULL OR (res.check_in::date <= $1::date AND "
        " res.check_out::date > $1::date))"
        " ORDER BY rr.room_id, CASE res.status WHEN 'CHECKED_IN' THEN 0 WHEN 'CONFIRMED' THEN 1"
        " ELSE 2 END, res.check_in, res.id) " +
        rooms +
        ", cur.id::text, cur.booking_type, cur.status, "
        "to_char(cur.check_in AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), "
        "to_char(cur.check_out AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), "
        "cur.adults, cur.children, g.id::text, g.name, g.nic, g.phone, g.nic_photo_url "
        "FROM rooms r LEFT JOIN room_types t ON t.id = r.room_type_id "
        "LEFT JOIN cur ON cur.room_id = r.id LEFT JOIN guests g ON g.id = cur.guest_id "
        "WHERE r.is_active = TRUE ORDER BY r.room_number, r.id";
    // A missing date goes in as NULL, which switches the date test off, so the pick is made from
    // all stays with one of the three statuses. With a date the check-out day is excluded: for 3
    // March, a stay from 1 to 3 March does not match and one from 3 to 5 March does.
    params.push_back(date ? db::Param(date->ToString()) : db::Param(nullptr));
  }
  auto rows = q.Query(sql, params);
  if (!rows) return Fail(rows.error());
  std::vector<RoomStatusBoardItem> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    RoomStatusBoardItem i;
    i.id = row.AsUuid(0);
    i.room_number = row.Text(1);
    i.floor = row.Int64(2);
    i.status = row.Text(3);
    i.room_type_name = row.Text(4);
    i.room_type_code = row.Text(5);
    i.base_rate = row.AsDecimal(6);
    // `ready` is tested first because the shorter query has no column 7. A NULL there means that
    // no stay was joined to the room.
    if (*ready && !row.IsNull(7)) {
      StatusBoardReservation r;
      r.id = row.Text(7);
      r.booking_type = row.OptText(8).value_or("");
      r.status = row.OptText(9).value_or("");
      r.check_in = row.OptText(10).value_or("");
      r.check_out = row.OptText(11).value_or("");
      r.adults = row.OptInt64(12).value_or(0);
      r.children = row.OptInt64(13).value_or(0);
      r.guest = readGuest(row, 14);
      i.current_reservation = std::move(r);
    }
    out.push_back(std::move(i));
  }
  return out;
}

// Reads the active rooms and then the stays in the range, and joins the two in memory. Unlike the
// status board it includes CHECKED_OUT stays. For 1 to 3 March, a stay ending at 00:00 on 1 March
// is left out, one starting at 23:00 on 3 March is in and one starting at 00:00 on 4 March is out.
Result<std::vector<CalendarRoomItem>> Repository::Calendar(db::Executor& q, const DateRange& range) {
  auto ready = reservationsReady(q);
  if (!ready) return Fail(ready.error());
  auto rooms = q.Query(
      "SELECT r.id, r.room_number, r.floor, r.status, r.room_type_id, COALESCE(t.name, ''), "
      "COALESCE(t.code, ''), COALESCE(t.base_rate, 0) FROM rooms r "
      "LEFT JOIN room_types t ON t.id = r.room_type_id "
      "WHERE r.is_active = TRUE ORDER BY r.room_number, r.id");
  if (!rooms) return Fail(rooms.error());
  std::vector<CalendarRoomItem> out;
  out.reserve(rooms->size());
  // Maps a room's id to its index in `out`. An index stays valid when the vector moves its
  // elements, which a pointer would not.
  std::unordered_map<Uuid, size_t> at;
  for (const auto& row : *rooms) {
    CalendarRoomItem i;
    i.id = row.AsUuid(0);
    i.room_number = row.Text(1);
    i.floor = row.Int64(2);
    i.status = row.Text(3);
    i.room_type_id = row.AsUuid(4);
    i.room_type_name = row.Text(5);
    i.room_type_code = row.Text(6);
    i.base_rate = row.AsDecimal(7);
    at.emplace(i.id, out.size());
    out.push_back(std::move(i));
  }
  // Without the reservation tables the rooms are still returned, each with an empty list of stays.
  if (!*ready) return out;

  // Every stay of an active room overlapping the half-open interval [start 00:00, the day after
  // end 00:00), midnights of the session's (business) time zone, earliest first; the rooms above
  // take them in that order. The times are shown to the minute in the same zone.
  auto stays = q.Query(
      "SELECT rr.room_id, res.id::text, res.booking_type, res.status, "
      "date_trunc('minute', res.check_in::timestamp)::text, "
      "date_trunc('minute', res.check_out::timestamp)::text, rr.adults, rr.children, "
      "res.is_approved, g.id::text, g.name, g.nic, g.phone, g.nic_photo_url "
      "FROM reservation_rooms rr JOIN reservations res ON res.id = rr.reservation_id "
      "JOIN rooms r ON r.id = rr.room_id AND r.is_active = TRUE "
      "LEFT JOIN guests g ON g.id = res.guest_id "
      "WHERE res.status IN ('CHECKED_IN', 'CONFIRMED', 'PENDING', 'CHECKED_OUT') "
      "AND res.check_in < ($2::date + 1)::timestamptz AND res.check_out > $1::date::timestamptz "
      "ORDER BY res.check_in, res.id",
      {range.start.ToString(), range.end.ToString()});
  if (!stays) return Fail(stays.error());
  // "2026-03-01 14:00:00" → "2026-03-01T14:00"
  auto minute = [](std::optional<std::string> text) {
    // A missing time becomes an empty text and skips the reshaping below.
    std::string s = text.value_or("");
    // Ten characters of date, one space and five of time make 16, and index 10 is that space. The
    // length test keeps the write to s[10] inside the text; a shorter one passes through
    // unchanged.
    if (s.size() >= 16) {
      s.resize(16);
      s[10] = 'T';
    }
    return s;
  };
  for (const auto& row : *stays) {
    auto room = at.find(row.AsUuid(0));
    if (room == at.end()) continue;  // made active between the two reads
    CalendarReservation r;
    r.id = row.Text(1);
    r.booking_type = row.OptText(2).value_or("");
    r.status = row.OptText(3).value_or("");
    r.check_in = minute(row.OptText(4));
    r.check_out = minute(row.OptText(5));
    r.adults = row.OptInt64(6).value_or(0);
    r.children = row.OptInt64(7).value_or(0);
    r.is_approved = row.OptBool(8).value_or(false);
    r.guest = readGuest(row, 9);
    // Rows arrive by check-in time, so appending leaves each room's list in that order. A
    // reservation covering two rooms has a row for each and appears under both.
    out[room->second].reservations.push_back(std::move(r));
  }
  return out;
}

}  // namespace dorvex::rooms
