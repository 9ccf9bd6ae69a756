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
  Paging paging;
};

struct TaskFilter {
  std::optional<Uuid> room_id;
  std::optional<std::string> status;
  Paging paging;
};

// SQL of the room tables. Failures are the database's errors, classified by SQLSTATE (the
// service decides what a unique or foreign-key violation means for its operation). Look-ups that
// may find nothing answer an empty optional; updates answer the number of rows they touched.
// Methods taking a Tx run in it.
class Repository {
 public:
  explicit Repository(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}
  db::Database& DB() { return *db_; }

  // Room types, always with their grid.
  Result<Uuid> InsertRoomType(db::Tx& tx, const RoomType& t);
  Status InsertRates(db::Tx& tx, const Uuid& room_type_id, const std::vector<RoomTypeRate>& rates);
  Status DeleteRates(db::Tx& tx, const Uuid& room_type_id);
  // Locks the type's row; answers whether it is active, or nothing when there is no such type.
  Result<std::optional<bool>> LockRoomType(db::Tx& tx, const Uuid& id);
  Result<int64_t> UpdateRoomType(db::Tx& tx, const Uuid& id, const RoomTypePatch& patch);
  Result<int64_t> CountActiveRoomsOfType(db::Tx& tx, const Uuid& room_type_id);
  Status DeactivateRoomType(db::Tx& tx, const Uuid& id);
  Result<std::optional<RoomType>> FindRoomType(const Uuid& id);
  Result<std::optional<RoomType>> FindRoomTypeByCode(std::string_view code);  // any state
  Result<std::vector<RoomType>> ListRoomTypes(bool include_inactive);         // by name

  // Rooms.
  Result<Room> InsertRoom(const Room& r);
  Result<std::optional<Room>> FindRoom(const Uuid& id);
  Result<std::optional<Room>> FindActiveRoomByNumber(std::string_view number);
  Result<std::vector<Room>> ListRooms(const RoomFilter& f);  // by room number
  Result<int64_t> UpdateRoom(const Uuid& id, const RoomPatch& patch);
  // `cleaned_at` is written when given; otherwise `stamp_now` sets it to now.
  Result<int64_t> UpdateRoomStatus(const Uuid& id, std::string_view status, std::string_view notes,
                                   std::optional<Instant> cleaned_at, bool stamp_now);
  Result<int64_t> DeactivateRoom(const Uuid& id);

  // Housekeeping tasks.
  Result<HousekeepingTask> InsertTask(const HousekeepingTask& t);
  Result<std::vector<HousekeepingTask>> ListTasks(const TaskFilter& f);  // newest first
  // Writes status and notes; COMPLETED also stamps completed_at. Nothing when there is no task.
  Result<std::optional<HousekeepingTask>> UpdateTaskStatus(const Uuid& id, std::string_view status,
                                                           std::string_view notes);

  // Read models, each one statement whatever the number of rooms or days.
  Result<std::vector<RoomStatusBoardItem>> StatusBoard(std::optional<Date> date);
  Result<std::vector<CalendarRoomItem>> Calendar(const DateRange& range);

 private:
  // Whether the reservation tables exist yet. Once seen they stay (tables are never dropped), so
  // the answer is cached; before that it is asked again on each read.
  Result<bool> reservationsReady();

  std::shared_ptr<db::Database> db_;
  std::atomic<bool> reservations_ready_{false};
};

}  // namespace dorvex::rooms
