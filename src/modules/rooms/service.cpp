#include "modules/rooms/service.hpp"

#include <charconv>

#include "core/db/errors.hpp"

namespace dorvex::rooms {

namespace {

// What a database failure means for one operation: a unique violation (a code or number taken
// by an active row) and a broken reference each become the error given, when one is; any other
// failure passes on unchanged. Told apart by SQLSTATE only.
struct DbMeaning {
  std::optional<Error> unique;
  std::optional<Error> foreign_key;
};
Error classify(const Error& e, const DbMeaning& m) {
  if (m.unique && db::IsUniqueViolation(e)) return *m.unique;
  if (m.foreign_key && db::IsForeignKeyViolation(e)) return *m.foreign_key;
  return e;
}

const DbMeaning kRoomWrite{ErrConflict(), ErrInvalid("room_type_id does not exist")};
const DbMeaning kTypeWrite{ErrConflict(), ErrConflict()};

std::optional<int64_t> parseFloor(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0) return std::nullopt;
  return v;
}

}  // namespace

Result<Uuid> ParseID(std::string_view text) {
  auto id = Uuid::Parse(text);
  if (!id) return Fail(ErrInvalid("invalid uuid"));
  return *id;
}

Result<RoomType> Service::loadType(const Uuid& id) {
  auto t = repo_->FindRoomType(id);
  if (!t) return Fail(t.error());
  if (!*t) return Fail(ErrNotFound());
  return std::move(**t);
}

Result<Room> Service::loadRoom(const Uuid& id) {
  auto r = repo_->FindRoom(id);
  if (!r) return Fail(r.error());
  if (!*r) return Fail(ErrNotFound());
  return std::move(**r);
}

Result<RoomType> Service::CreateRoomType(const CreateRoomTypeRequest& req) {
  RoomType t;
  t.name = Trim(req.Name);
  t.code = NormalizeCode(req.Code);
  if (t.name.empty() || t.code.empty()) return Fail(ErrInvalid("name and code are required"));
  if (req.BaseRate.IsNegative()) return Fail(ErrInvalid("base_rate cannot be negative"));
  t.description = Trim(req.Description);
  t.base_rate = req.BaseRate.Money();
  t.advanced_rates_enabled = req.AdvancedRatesEnabled;
  auto rates = BuildRoomTypeRates(req.Rates);
  if (!rates) return Fail(rates.error());

  auto id = repo_->DB().InTx([&](db::Tx& tx) -> Result<Uuid> {
    auto id = repo_->InsertRoomType(tx, t);
    if (!id) return Fail(classify(id.error(), kTypeWrite));
    if (auto st = repo_->InsertRates(tx, *id, *rates); !st) return Fail(st.error());
    return *id;
  });
  if (!id) return Fail(id.error());
  return loadType(*id);
}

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
    if (req.BaseRate->IsNegative()) return Fail(ErrInvalid("base_rate cannot be negative"));
    patch.base_rate = req.BaseRate->Money();
  }
  patch.is_active = req.IsActive;
  patch.advanced_rates_enabled = req.AdvancedRatesEnabled;
  std::optional<std::vector<RoomTypeRate>> rates;
  if (req.Rates) {
    auto built = BuildRoomTypeRates(*req.Rates);
    if (!built) return Fail(built.error());
    rates = std::move(*built);
  }
  if (patch.Empty() && !rates) return Fail(ErrInvalid("at least one field is required"));

  // Columns and grid change in one transaction: a refused code leaves the grid as it was.
  auto st = repo_->DB().InTx([&](db::Tx& tx) -> Status {
    auto found = repo_->LockRoomType(tx, id);
    if (!found) return Fail(found.error());
    if (!*found) return Fail(ErrNotFound());
    if (!patch.Empty()) {
      auto n = repo_->UpdateRoomType(tx, id, patch);
      if (!n) return Fail(classify(n.error(), kTypeWrite));
    }
    if (rates) {
      if (auto st = repo_->DeleteRates(tx, id); !st) {
        return Fail(st.error().Wrap("clear room type rates"));
      }
      if (auto st = repo_->InsertRates(tx, id, *rates); !st) {
        return Fail(st.error().Wrap("insert room type rates"));
      }
    }
    return Ok();
  });
  if (!st) return Fail(st.error());
  return loadType(id);
}

Status Service::DeleteRoomType(const Uuid& id) {
  return repo_->DB().InTx([&](db::Tx& tx) -> Status {
    auto active = repo_->LockRoomType(tx, id);
    if (!active) return Fail(active.error());
    if (!*active || !**active) return Fail(ErrNotFound());
    auto in_use = repo_->CountActiveRoomsOfType(tx, id);
    if (!in_use) return Fail(in_use.error());
    if (*in_use > 0) return Fail(ErrConflict("room type is in use"));
    return repo_->DeactivateRoomType(tx, id);
  });
}

Result<std::vector<RoomType>> Service::ListRoomTypes(bool include_inactive) {
  return repo_->ListRoomTypes(include_inactive);
}

Result<Room> Service::CreateRoom(const CreateRoomRequest& req) {
  Room r;
  r.room_number = NormalizeCode(req.RoomNumber);
  if (r.room_number.empty()) return Fail(ErrInvalid("room_number is required"));
  if (req.Floor < 0) return Fail(ErrInvalid("floor cannot be negative"));
  r.floor = req.Floor;
  r.status = NormalizeCode(req.Status);
  if (r.status.empty()) r.status = "AVAILABLE";
  if (!OneOf(r.status, kRoomStatuses)) return Fail(ErrInvalid("unsupported room status"));
  auto type = ParseID(Trim(req.RoomTypeID));
  if (!type) return Fail(type.error());
  r.room_type_id = *type;
  r.notes = Trim(req.Notes);
  auto created = repo_->InsertRoom(r);
  if (!created) return Fail(classify(created.error(), kRoomWrite));
  return created;
}

Result<Room> Service::GetRoom(const Uuid& id) { return loadRoom(id); }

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
  auto n = repo_->UpdateRoom(id, patch);
  if (!n) return Fail(classify(n.error(), kRoomWrite));
  if (*n == 0) return Fail(ErrNotFound());
  return loadRoom(id);
}

Result<Room> Service::UpdateRoomStatus(const Uuid& id, const UpdateRoomStatusRequest& req) {
  std::string status = NormalizeCode(req.Status);
  if (!OneOf(status, kRoomStatuses)) return Fail(ErrInvalid("unsupported room status"));
  bool stamp_now = !req.CleanedAt && status == "AVAILABLE";
  auto n = repo_->UpdateRoomStatus(id, status, Trim(req.Notes), req.CleanedAt, stamp_now);
  if (!n) return Fail(n.error());
  if (*n == 0) return Fail(ErrNotFound());
  return loadRoom(id);
}

Status Service::DeleteRoom(const Uuid& id) {
  auto n = repo_->DeactivateRoom(id);
  if (!n) return Fail(n.error());
  if (*n == 0) return Fail(ErrNotFound());
  return Ok();
}

Result<std::vector<Room>> Service::ListRooms(const RoomListQuery& q) {
  RoomFilter f;
  auto paging = ParsePaging(q.limit, q.offset, kRoomPageDefault, kRoomPageMax);
  if (!paging) return Fail(paging.error());
  f.paging = *paging;
  f.include_inactive = q.include_inactive;
  if (!q.room_type_id.empty()) {
    auto id = ParseID(q.room_type_id);
    if (!id) return Fail(id.error());
    f.room_type_id = *id;
  }
  if (!q.floor.empty()) {
    f.floor = parseFloor(q.floor);
    if (!f.floor) return Fail(ErrInvalid("invalid floor"));
  }
  if (std::string status = NormalizeCode(q.status); !status.empty()) {
    if (!OneOf(status, kRoomStatuses)) return Fail(ErrInvalid("unsupported status"));
    f.status = std::move(status);
  }
  return repo_->ListRooms(f);
}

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
  t.notes = Trim(req.Notes);
  t.status = "OPEN";
  t.assigned_to = req.AssignedTo;
  t.due_at = req.DueAt;
  auto created = repo_->InsertTask(t);
  if (!created) {
    return Fail(
        classify(created.error(), {std::nullopt, ErrInvalid("room_id or assigned_to is invalid")}));
  }
  return created;
}

Result<std::vector<HousekeepingTask>> Service::ListTasks(const TaskListQuery& q) {
  TaskFilter f;
  auto paging = ParsePaging(q.limit, q.offset, kTaskPageDefault, kTaskPageMax);
  if (!paging) return Fail(paging.error());
  f.paging = *paging;
  if (!q.room_id.empty()) {
    auto id = ParseID(q.room_id);
    if (!id) return Fail(id.error());
    f.room_id = *id;
  }
  if (std::string status = NormalizeCode(q.status); !status.empty()) {
    if (!OneOf(status, kTaskStatuses)) return Fail(ErrInvalid("unsupported status"));
    f.status = std::move(status);
  }
  return repo_->ListTasks(f);
}

Result<HousekeepingTask> Service::UpdateTaskStatus(const Uuid& id,
                                                   const UpdateTaskStatusRequest& req) {
  std::string status = NormalizeCode(req.Status);
  if (!OneOf(status, kTaskStatuses)) return Fail(ErrInvalid("unsupported task status"));
  auto t = repo_->UpdateTaskStatus(id, status, Trim(req.Notes));
  if (!t) return Fail(t.error());
  if (!*t) return Fail(ErrNotFound());
  return std::move(**t);
}

Result<std::vector<RoomStatusBoardItem>> Service::StatusBoard(std::optional<Date> date) {
  return repo_->StatusBoard(date);
}

Result<std::vector<CalendarRoomItem>> Service::Calendar(const DateRange& range) {
  return repo_->Calendar(range);
}

}  // namespace dorvex::rooms
