#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/kit/values.hpp"
#include "modules/rooms/model.hpp"
#include "modules/rooms/rules.hpp"

namespace dorvex::rooms {

// The columns a room-type PATCH changes; absent ones keep their value.
struct RoomTypePatch {
  std::optional<std::string> name, code, description;
  std::optional<Decimal> base_rate;
  std::optional<bool> is_active, advanced_rates_enabled;
  bool Empty() const {
    return !name && !code && !description && !base_rate && !is_active && !advanced_rates_enabled;
  }
};

struct RoomPatch {
  std::optional<std::string> room_number;
  std::optional<Uuid> room_type_id;
  std::optional<std::string> notes;
};

struct RoomFilter {
  bool include_inactive = false;
  std::optional<Uuid> room_type_id;
  std::optional<int64_t> floor;
  std::optional<std::string> status;
  kit::Paging paging;
};

struct TaskFilter {
  std::optional<Uuid> room_id;
  std::optional<std::string> status;
  kit::Paging paging;
};

// SQL of the room tables. Every method runs its statements on the executor it is given, so a
// statement always belongs to its caller's transaction (or is one autocommit statement when the
// caller passes the Database). Failures are the database's errors, classified by SQLSTATE: the
// service decides what a unique or foreign-key violation means for its operation. Look-ups that
// may find nothing answer an empty optional; updates answer the number of rows they touched.
class Repository {
 public:
  // Room types, always with their grid. Writes stamp their rows with `now`, the service's clock.
  Result<Uuid> InsertRoomType(db::Executor& q, const RoomType& t, Instant now);
  Status InsertRates(db::Executor& q, const Uuid& room_type_id,
                     const std::vector<RoomTypeRate>& rates, Instant now);
  Status DeleteRates(db::Executor& q, const Uuid& room_type_id);
  // Locks the type's row; answers whether it is active, or nothing when there is no such type.
  Result<std::optional<bool>> LockRoomType(db::Executor& q, const Uuid& id);
  Result<int64_t> UpdateRoomType(db::Executor& q, const Uuid& id, const RoomTypePatch& patch,
                                 Instant now);
  Result<int64_t> CountActiveRoomsOfType(db::Executor& q, const Uuid& room_type_id);
  Status DeactivateRoomType(db::Executor& q, const Uuid& id, Instant now);
  // Two statements (the type, then its grid): run them in one read transaction.
  Result<std::optional<RoomType>> FindRoomType(db::Executor& q, const Uuid& id);
  Result<std::optional<RoomType>> FindRoomTypeByCode(db::Executor& q,
                                                     std::string_view code);  // any state
  Result<std::vector<RoomType>> ListRoomTypes(db::Executor& q, bool include_inactive);  // by name

  // Rooms.
  Result<Room> InsertRoom(db::Executor& q, const Room& r, Instant now);
  Result<std::optional<Room>> FindRoom(db::Executor& q, const Uuid& id);
  Result<std::optional<Room>> FindActiveRoomByNumber(db::Executor& q, std::string_view number);
  Result<std::vector<Room>> ListRooms(db::Executor& q, const RoomFilter& f);  // by room number
  Result<int64_t> UpdateRoom(db::Executor& q, const Uuid& id, const RoomPatch& patch, Instant now);
  // `cleaned_at` is written when given; otherwise `stamp` (the service's clock) when set.
  Result<int64_t> UpdateRoomStatus(db::Executor& q, const Uuid& id, std::string_view status,
                                   std::string_view notes, std::optional<Instant> cleaned_at,
                                   std::optional<Instant> stamp, Instant now);
  Result<int64_t> DeactivateRoom(db::Executor& q, const Uuid& id, Instant now);
  // The room's status, its row locked for the caller's transaction; empty when there is no room.
  Result<std::optional<std::string>> LockRoomStatus(db::Executor& q, const Uuid& id);

  // Housekeeping tasks.
  Result<HousekeepingTask> InsertTask(db::Executor& q, const HousekeepingTask& t, Instant now);
  Result<std::vector<HousekeepingTask>> ListTasks(db::Executor& q,
                                                  const TaskFilter& f);  // newest first
  // Writes status and notes; COMPLETED also stamps completed_at with `now`. Nothing when there
  // is no task.
  Result<std::optional<HousekeepingTask>> UpdateTaskStatus(db::Executor& q, const Uuid& id,
                                                           std::string_view status,
                                                           std::string_view notes, Instant now);

  // Read models. The board is one statement whatever the number of rooms; the calendar is two
  // (rooms, then stays), so it runs in one read transaction. Day boundaries are midnights of the
  // session's time zone, the business zone.
  Result<std::vector<RoomStatusBoardItem>> StatusBoard(db::Executor& q, std::optional<Date> date);
  Result<std::vector<CalendarRoomItem>> Calendar(db::Executor& q, const DateRange& range);

 private:
  // Whether the reservation tables exist yet. Once seen they stay (tables are never dropped), so
  // the answer is cached; before that it is asked again on each read.
  Result<bool> reservationsReady(db::Executor& q);

  std::atomic<bool> reservations_ready_{false};
};

}  // namespace dorvex::rooms
