/*
 * Turns requests for room types, rooms and housekeeping tasks into repository calls. Text is
 * trimmed, codes are normalized, and checks that need only the request run before the first query.
 * Constraint failures from inserts and column updates pass through db::Translate with the tables
 * below, so they reach the client as its own error. Lookups answer in two layers: a failed Result
 * is a database error, while an empty optional becomes not found.
 */
#include "modules/rooms/service.hpp"

#include <limits>

#include "core/db/errors.hpp"
#include "core/kit/values.hpp"
#include "core/values/text.hpp"

namespace dorvex::rooms {

namespace {

using text::NormalizeCode;
using text::OneOf;
using text::Trim;

// What a constraint failure means for each write: a code or number taken by an active row is
// the module's conflict; a room type that does not exist is invalid input.
const db::Meaning kRoomWrite{.unique = ErrConflict(),
                             .foreign_key = ErrInvalid("room_type_id does not exist")};
const db::Meaning kTypeWrite{.unique = ErrConflict(), .foreign_key = ErrConflict()};
// CreateTask returns this same text for an assigned_to beyond int64, so both ways of naming an
// impossible user read alike.
const db::Meaning kTaskWrite{.foreign_key = ErrInvalid("room_id or assigned_to is invalid")};

// Checked here rather than left to the column, so a value it cannot hold is the client's error
// with a plain text instead of a database failure.
Status checkFloor(int64_t floor) {
  // Both ends are allowed: 0 and kMaxFloor itself pass.
  if (floor < 0) return Fail(ErrInvalid("floor cannot be negative"));
  if (floor > kMaxFloor) return Fail(ErrInvalid("floor cannot exceed " + std::to_string(kMaxFloor)));
  return Ok();
}

// The sign is tested on the rate as sent, so -0.001 is refused whatever Money() would make of it.
// The upper limit is tested on the Money() value, because that is what the callers store; a rate
// equal to kMaxRate passes.
Status checkBaseRate(const Decimal& rate) {
  if (rate.IsNegative()) return Fail(ErrInvalid("base_rate cannot be negative"));
  if (rate.Money() > kMaxRate) {
    return Fail(ErrInvalid("base_rate cannot exceed " + kMaxRate.ToString(2)));
  }
  return Ok();
}

}  // namespace

// Does not trim; callers in this class trim request text before passing it in.
Result<Uuid> ParseID(std::string_view text) {
  return kit::ParseUuid(text, ErrInvalid("invalid uuid"));
}

// Used after a write to answer with the stored type. It opens its own read transaction, so it must
// be called once the writing one has ended.
Result<RoomType> Service::loadType(const Uuid& id) {
  auto t = deps_.db->ReadTx([&](db::Tx& tx) { return repo_.FindRoomType(tx, id); });
  if (!t) return Fail(t.error());
  if (!*t) return Fail(ErrNotFound());
  return std::move(**t);
}

Result<Room> Service::loadRoom(const Uuid& id) {
  auto r = repo_.FindRoom(db(), id);
  if (!r) return Fail(r.error());
  if (!*r) return Fail(ErrNotFound());
  return std::move(**r);
}

// The rate grid is built before the transaction opens, so a bad grid never leaves a type behind.
// The answer is read back after the commit; if that read fails, the caller gets an error although
// the type is saved.
Result<RoomType> Service::CreateRoomType(const CreateRoomTypeRequest& req) {
  RoomType t;
  t.name = Trim(req.Name);
  t.code = NormalizeCode(req.Code);
  if (t.name.empty() || t.code.empty()) return Fail(ErrInvalid("name and code are required"));
  if (auto st = checkBaseRate(req.BaseRate); !st) return Fail(st.error());
  t.description = Trim(req.Description);
  t.base_rate = req.BaseRate.Money();
  t.advanced_rates_enabled = req.AdvancedRatesEnabled;
  auto rates = BuildRoomTypeRates(req.Rates);
  if (!rates) return Fail(rates.error());

  auto id = deps_.db->InTx([&](db::Tx& tx) -> Result<Uuid> {
    auto id = repo_.InsertRoomType(tx, t, now());
    if (!id) return Fail(db::Translate(id.error(), kTypeWrite));
    // The rates need the new type's id, hence the order. A failure here also undoes the insert
    // above.
    if (auto st = repo_.InsertRates(tx, *id, *rates, now()); !st) return Fail(st.error());
    return *id;
  });
  if (!id) return Fail(id.error());
  return loadType(*id);
}

// An absent field stays unchanged. Name and code may not be emptied, but a description that trims
// to nothing is accepted and stored as empty text.
Result<RoomType> Service::UpdateRoomType(const Uuid& id, const UpdateRoomTypeRequest& req) {
  RoomTypePatch patch;
  if (req.Name) {
    patch.name = Trim(*req.Name);
    if (patch.name->empty()) return Fail(ErrInvalid("name is required"));
  }
  if (req.Code) {
    patch.code = NormalizeCode(*req.Code);
    if (patch.code->empty()) return Fail(ErrInvalid("code is required"));
  }
  if (req.Description) patch.description = Trim(*req.Description);
  if (req.BaseRate) {
    if (auto st = checkBaseRate(*req.BaseRate); !st) return Fail(st.error());
    patch.base_rate = req.BaseRate->Money();
  }
  patch.is_active = req.IsActive;
  patch.advanced_rates_enabled = req.AdvancedRatesEnabled;
  // Without a value the stored grid is kept; with one it is replaced as a whole.
  std::optional<std::vector<RoomTypeRate>> rates;
  if (req.Rates) {
    auto built = BuildRoomTypeRates(*req.Rates);
    if (!built) return Fail(built.error());
    rates = std::move(*built);
  }
  if (patch.Empty() && !rates) return Fail(ErrInvalid("at least one field is required"));

  // Columns and grid change in one transaction: a refused code leaves the grid as it was.
  auto st = deps_.db->InTx([&](db::Tx& tx) -> Status {
    // Only existence is checked, not the active flag, so an inactive type can still be edited and
    // switched on again through is_active. DeleteRoomType is stricter.
    auto found = repo_.LockRoomType(tx, id);
    if (!found) return Fail(found.error());
    if (!*found) return Fail(ErrNotFound());
    // A call that changes only the grid has no column to set and skips this statement.
    if (!patch.Empty()) {
      auto n = repo_.UpdateRoomType(tx, id, patch, now());
      if (!n) return Fail(db::Translate(n.error(), kTypeWrite));
    }
    if (rates) {
      // Old rates go first, so entries missing from the request disappear and the new ones cannot
      // collide with them.
      if (auto st = repo_.DeleteRates(tx, id); !st) {
        return Fail(st.error().Wrap("clear room type rates"));
      }
      if (auto st = repo_.InsertRates(tx, id, *rates, now()); !st) {
        return Fail(st.error().Wrap("insert room type rates"));
      }
    }
    return Ok();
  });
  if (!st) return Fail(st.error());
  return loadType(id);
}

// The type is deactivated, and only after the count of its active rooms came back as 0. All three
// steps share one transaction, with the type locked first.
Status Service::DeleteRoomType(const Uuid& id) {
  return deps_.db->InTx([&](db::Tx& tx) -> Status {
    auto active = repo_.LockRoomType(tx, id);
    if (!active) return Fail(active.error());
    // The inner value is the active flag: a type already deactivated counts as not found, so a
    // second delete answers 404.
    if (!*active || !**active) return Fail(ErrNotFound());
    auto in_use = repo_.CountActiveRoomsOfType(tx, id);
    if (!in_use) return Fail(in_use.error());
    if (*in_use > 0) return Fail(ErrConflict("room type is in use"));
    return repo_.DeactivateRoomType(tx, id, now());
  });
}

Result<std::vector<RoomType>> Service::ListRoomTypes(bool include_inactive) {
  return deps_.db->ReadTx([&](db::Tx& tx) { return repo_.ListRoomTypes(tx, include_inactive); });
}

// The room type is not looked up first. If it does not exist, the insert breaks the foreign key
// and kRoomWrite turns that into invalid input, which leaves no gap between a check and the write.
Result<Room> Service::CreateRoom(const CreateRoomRequest& req) {
  Room r;
  r.room_number = NormalizeCode(req.RoomNumber);
  if (r.room_number.empty()) return Fail(ErrInvalid("room_number is required"));
  if (auto st = checkFloor(req.Floor); !st) return Fail(st.error());
  r.floor = req.Floor;
  r.status = NormalizeCode(req.Status);
  // The default is set before the check below, so an omitted status passes as AVAILABLE while an
  // unknown one is refused.
  if (r.status.empty()) r.status = "AVAILABLE";
  if (!OneOf(r.status, kRoomStatuses)) return Fail(ErrInvalid("unsupported room status"));
  auto type = ParseID(Trim(req.RoomTypeID));
  if (!type) return Fail(type.error());
  r.room_type_id = *type;
  r.notes = Trim(req.Notes);
  auto created = repo_.InsertRoom(db(), r, now());
  if (!created) return Fail(db::Translate(created.error(), kRoomWrite));
  return created;
}

Result<Room> Service::GetRoom(const Uuid& id) { return loadRoom(id); }

// Changes number, type and notes only; the status has its own method because it needs the lock and
// the housekeeping rule.
Result<Room> Service::UpdateRoom(const Uuid& id, const UpdateRoomRequest& req) {
  RoomPatch patch;
  if (req.RoomNumber) {
    patch.room_number = NormalizeCode(*req.RoomNumber);
    if (patch.room_number->empty()) return Fail(ErrInvalid("room_number is required"));
  }
  if (req.RoomTypeID) {
    auto type = ParseID(Trim(*req.RoomTypeID));
    if (!type) return Fail(type.error());
    patch.room_type_id = *type;
  }
  if (req.Notes) patch.notes = Trim(*req.Notes);
  if (!patch.room_number && !patch.room_type_id && !patch.notes) {
    return Fail(ErrInvalid("at least one field is required"));
  }
  auto n = repo_.UpdateRoom(db(), id, patch, now());
  if (!n) return Fail(db::Translate(n.error(), kRoomWrite));
  // No row matched the id. This count replaces a lookup before the update.
  if (*n == 0) return Fail(ErrNotFound());
  return loadRoom(id);
}

Result<Room> Service::UpdateRoomStatus(const Uuid& id, const UpdateRoomStatusRequest& req,
                                       bool housekeeping_only) {
  std::string status = NormalizeCode(req.Status);
  if (!OneOf(status, kRoomStatuses)) return Fail(ErrInvalid("unsupported room status"));
  // The target status is judged before the database is asked, so a housekeeping caller gets
  // forbidden even for a room that does not exist.
  if (housekeeping_only && !OneOf(status, kHousekeepingStatuses)) {
    return Fail(ErrorKind::kForbidden, "forbidden");
  }
  // A room made available without a given cleaning time was cleaned now.
  const Instant at = now();
  std::optional<Instant> stamp;
  // The stamp is the same instant as the row's update time. A cleaning time sent by the caller
  // leaves it empty.
  if (!req.CleanedAt && status == "AVAILABLE") stamp = at;
  auto st = db().InTx([&](db::Tx& tx) -> Status {
    // The current status is read under the row's lock, so a check-in that occupies the room at
    // the same moment is either seen here or waits for this change.
    auto current = repo_.LockRoomStatus(tx, id);
    if (!current) return Fail(current.error());
    if (!*current) return Fail(ErrNotFound());
    // The other half of the rule: the room must also be leaving a housekeeping status. Tested
    // outside the lock, the status could change before the update.
    if (housekeeping_only && !OneOf(**current, kHousekeepingStatuses)) {
      return Fail(ErrorKind::kForbidden, "forbidden");
    }
    auto n = repo_.UpdateRoomStatus(tx, id, status, Trim(req.Notes), req.CleanedAt, stamp, at);
    if (!n) return Fail(n.error());
    return Ok();
  });
  if (!st) return Fail(st.error());
  return loadRoom(id);
}

// One statement does the work; a count of 0 is the only sign that the id matched nothing.
Status Service::DeleteRoom(const Uuid& id) {
  auto n = repo_.DeactivateRoom(db(), id, now());
  if (!n) return Fail(n.error());
  if (*n == 0) return Fail(ErrNotFound());
  return Ok();
}

// Filters go to the repository as given. Unlike the writes, nothing is normalized or checked here.
Result<std::vector<Room>> Service::ListRooms(const RoomListQuery& q) {
  RoomFilter f;
  f.paging = q.paging;
  f.include_inactive = q.include_inactive;
  f.room_type_id = q.room_type_id;
  f.floor = q.floor;
  f.status = q.status;
  return repo_.ListRooms(db(), f);
}

// The user comes as a separate argument, not from the request body, so a client cannot file a task
// in another user's name through the body. A new task starts as OPEN.
Result<HousekeepingTask> Service::CreateTask(uint64_t requested_by, const CreateTaskRequest& req) {
  if (requested_by == 0) return Fail(ErrInvalid("requested_by is required"));
  HousekeepingTask t;
  t.requested_by = requested_by;
  auto room = ParseID(Trim(req.RoomID));
  if (!room) return Fail(room.error());
  t.room_id = *room;
  t.title = Trim(req.Title);
  if (t.title.empty()) return Fail(ErrInvalid("title is required"));
  t.priority = NormalizeCode(req.Priority);
  if (t.priority.empty()) t.priority = "MEDIUM";
  if (!OneOf(t.priority, kTaskPriorities)) return Fail(ErrInvalid("unsupported priority"));
  // The request holds an unsigned 64-bit id, but ids above the signed range are refused:
  // 9223372036854775807 passes, 9223372036854775808 does not.
  if (req.AssignedTo && *req.AssignedTo > uint64_t(std::numeric_limits<int64_t>::max())) {
    return Fail(ErrInvalid("room_id or assigned_to is invalid"));
  }
  t.notes = Trim(req.Notes);
  t.status = "OPEN";
  t.assigned_to = req.AssignedTo;
  t.due_at = req.DueAt;
  auto created = repo_.InsertTask(db(), t, now());
  if (!created) return Fail(db::Translate(created.error(), kTaskWrite));
  return created;
}

Result<std::vector<HousekeepingTask>> Service::ListTasks(const TaskListQuery& q) {
  TaskFilter f;
  f.paging = q.paging;
  f.room_id = q.room_id;
  f.status = q.status;
  return repo_.ListTasks(db(), f);
}

// The new status must be a known one, but it is not compared with the current status, so any order
// of changes is accepted here. The update itself returns the row, which saves a second read.
Result<HousekeepingTask> Service::UpdateTaskStatus(const Uuid& id,
                                                   const UpdateTaskStatusRequest& req) {
  std::string status = NormalizeCode(req.Status);
  if (!OneOf(status, kTaskStatuses)) return Fail(ErrInvalid("unsupported task status"));
  auto t = repo_.UpdateTaskStatus(db(), id, status, Trim(req.Notes), now());
  if (!t) return Fail(t.error());
  if (!*t) return Fail(ErrNotFound());
  return std::move(**t);
}

// A missing date is passed on as it is; no default is chosen here.
Result<std::vector<RoomStatusBoardItem>> Service::StatusBoard(std::optional<Date> date) {
  return deps_.db->ReadTx([&](db::Tx& tx) { return repo_.StatusBoard(tx, date); });
}

Result<std::vector<CalendarRoomItem>> Service::Calendar(const DateRange& range) {
  return deps_.db->ReadTx([&](db::Tx& tx) { return repo_.Calendar(tx, range); });
}

}  // namespace dorvex::rooms
