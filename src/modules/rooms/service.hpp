#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/kit/deps.hpp"
#include "core/values/clock.hpp"
#include "modules/rooms/model.hpp"
#include "modules/rooms/repository.hpp"
#include "modules/rooms/rules.hpp"

namespace dorvex::rooms {

// Room types, rooms, housekeeping tasks, the status board and the calendar. Errors are the
// module's: invalid input (400), not found (404), conflict (409); anything else is a database
// failure the handler answers with its fixed "failed to …" text. Writes of several statements
// run in one transaction (InTx); reads of several statements in one read transaction (ReadTx);
// single statements run on the pool. Rows are stamped from the bundle's clock.
class Service {
 public:
  explicit Service(kit::Deps deps) : deps_(std::move(deps)) {}

  Result<RoomType> CreateRoomType(const CreateRoomTypeRequest& req);
  // Every change of one call, the grid included, commits together or not at all.
  Result<RoomType> UpdateRoomType(const Uuid& id, const UpdateRoomTypeRequest& req);
  // Conflict "room type is in use" while an active room has the type.
  Status DeleteRoomType(const Uuid& id);
  Result<std::vector<RoomType>> ListRoomTypes(bool include_inactive);

  Result<Room> CreateRoom(const CreateRoomRequest& req);
  Result<Room> GetRoom(const Uuid& id);
  Result<Room> UpdateRoom(const Uuid& id, const UpdateRoomRequest& req);
  // `housekeeping_only`: the caller may move the room only among the housekeeping statuses
  // (from one of them to another); anything else is refused as forbidden.
  Result<Room> UpdateRoomStatus(const Uuid& id, const UpdateRoomStatusRequest& req,
                                bool housekeeping_only = false);
  Status DeleteRoom(const Uuid& id);
  Result<std::vector<Room>> ListRooms(const RoomListQuery& q);

  // `requested_by` is the signed-in user (0: none).
  Result<HousekeepingTask> CreateTask(uint64_t requested_by, const CreateTaskRequest& req);
  Result<std::vector<HousekeepingTask>> ListTasks(const TaskListQuery& q);
  Result<HousekeepingTask> UpdateTaskStatus(const Uuid& id, const UpdateTaskStatusRequest& req);

  Result<std::vector<RoomStatusBoardItem>> StatusBoard(std::optional<Date> date);
  Result<std::vector<CalendarRoomItem>> Calendar(const DateRange& range);

 private:
  Result<RoomType> loadType(const Uuid& id);
  Result<Room> loadRoom(const Uuid& id);

  db::Database& db() { return *deps_.db; }
  // Every row written is stamped from the injected clock, never from SQL now().
  Instant now() const { return deps_.clock->Now(); }

  kit::Deps deps_;
  Repository repo_;
};

// An identifier in a body or query: "invalid input: invalid uuid" when it is not one.
Result<Uuid> ParseID(std::string_view text);

}  // namespace dorvex::rooms
