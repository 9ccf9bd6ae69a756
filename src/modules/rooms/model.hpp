#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/binding.hpp"
#include "core/kit/errors.hpp"
#include "core/openapi/doc.hpp"
#include "core/values/date.hpp"
#include "core/values/decimal.hpp"
#include "core/values/uuid.hpp"

namespace dorvex::rooms {

struct RoomTypeRate {
  Uuid id;
  Uuid room_type_id;
  std::string booking_type;  // RO, BB, HB, FB
  bool enabled = false;
  // The grid for one, two, three, and four or more adults on the plan.
  Decimal price_1, price_2, price_3, price_4_plus;
  Instant created_at{};
  Instant updated_at{};
};

struct RoomType {
  Uuid id;
  std::string name;
  std::string code;  // trimmed, upper case; unique among active types
  std::string description;
  Decimal base_rate;
  bool advanced_rates_enabled = false;
  bool is_active = true;
  Instant created_at{};
  Instant updated_at{};
  std::vector<RoomTypeRate> rates;  // in plan order RO, BB, HB, FB
};

struct Room {
  Uuid id;
  std::string room_number;  // trimmed, upper case; unique among active rooms
  Uuid room_type_id;
  int64_t floor = 0;
  std::string status = "AVAILABLE";
  std::string notes;
  std::optional<Instant> last_cleaned_at;
  bool is_active = true;
  Instant created_at{};
  Instant updated_at{};
};

struct HousekeepingTask {
  Uuid id;
  Uuid room_id;
  std::string title;
  std::string notes;
  std::string status = "OPEN";
  std::string priority = "MEDIUM";
  uint64_t requested_by = 0;
  std::optional<uint64_t> assigned_to;
  std::optional<Instant> due_at;
  std::optional<Instant> completed_at;
  Instant created_at{};
  Instant updated_at{};
};

// Read models of the status board and the calendar. Missing values of joined rows are empty
// texts, 0 or false.
struct StatusBoardGuest {
  std::string id;
  std::string name;
  std::string nic;
  std::string phone;
  std::string nic_photo_url;  // the stored photo key, not a URL
};

struct StatusBoardReservation {
  std::string id;
  std::string booking_type;
  std::string status;
  std::string check_in;  // RFC 3339
  std::string check_out;
  int64_t adults = 0;
  int64_t children = 0;
  StatusBoardGuest guest;
};

struct RoomStatusBoardItem {
  Uuid id;
  std::string room_number;
  int64_t floor = 0;
  std::string status;
  std::string room_type_name;
  std::string room_type_code;
  Decimal base_rate;
  std::optional<StatusBoardReservation> current_reservation;
};

struct CalendarReservation {
  std::string id;
  std::string booking_type;
  std::string status;
  std::string check_in;  // "2026-03-01T14:00" in the connection's time zone
  std::string check_out;
  int64_t adults = 0;
  int64_t children = 0;
  bool is_approved = false;
  StatusBoardGuest guest;
};

struct CalendarRoomItem {
  Uuid id;
  std::string room_number;
  int64_t floor = 0;
  std::string status;
  Uuid room_type_id;
  std::string room_type_name;
  std::string room_type_code;
  Decimal base_rate;
  std::vector<CalendarReservation> reservations;
};

nlohmann::json ToJson(const RoomTypeRate& r);
nlohmann::json ToJson(const RoomType& t);  // with `rates`, an empty list when there are none
nlohmann::json ToJson(const Room& r);
nlohmann::json ToJson(const HousekeepingTask& t);
nlohmann::json ToJson(const RoomStatusBoardItem& i);  // `current_reservation` null when none
// The calendar's answer data, {"count": n, "rooms": [...]}, written as text: thousands of stays
// are not built as documents first. Members are in sorted order, as documents dump them.
std::string CalendarJsonText(const std::vector<CalendarRoomItem>& rooms);

// The schemas of what the ToJson functions above write, for the API document.
openapi::Schema RoomTypeSchema();
openapi::Schema RoomSchema();
openapi::Schema TaskSchema();
openapi::Schema StatusBoardItemSchema();
openapi::Schema CalendarRoomSchema();

// Errors of this module: the kit's (validation failures read "invalid input: detail").
using namespace kit::errors;  // ErrInvalid, ErrNotFound, ErrConflict and their texts

// Enumerations, stored as their upper-case text.
// The statuses housekeeping moves a room among without `rooms:manage`: a room that is occupied,
// under maintenance or out of service is the front office's to change.
inline constexpr std::string_view kHousekeepingStatuses[] = {"DIRTY", "CLEANING", "AVAILABLE"};
inline constexpr std::string_view kRoomStatuses[] = {"AVAILABLE", "DIRTY", "CLEANING", "OCCUPIED",
                                                     "OUT_OF_SERVICE"};
inline constexpr std::string_view kTaskStatuses[] = {"OPEN", "IN_PROGRESS", "COMPLETED",
                                                     "CANCELLED"};
inline constexpr std::string_view kTaskPriorities[] = {"LOW", "MEDIUM", "HIGH", "URGENT"};
inline constexpr std::string_view kBookingTypes[] = {"RO", "BB", "HB", "FB"};

// Request records with their binding rules. Members that a PATCH may leave out are optional, so
// "absent" and "set to empty" stay apart.
struct RoomTypeRateInput {
  std::string BookingType;
  bool Enabled = false;
  Decimal Price1, Price2, Price3, Price4Plus;
};

struct CreateRoomTypeRequest {
  std::string Name;
  std::string Code;
  std::string Description;
  Decimal BaseRate;
  bool AdvancedRatesEnabled = false;
  std::vector<RoomTypeRateInput> Rates;
};

struct UpdateRoomTypeRequest {
  std::optional<std::string> Name;
  std::optional<std::string> Code;
  std::optional<std::string> Description;
  std::optional<Decimal> BaseRate;
  std::optional<bool> IsActive;
  std::optional<bool> AdvancedRatesEnabled;
  std::optional<std::vector<RoomTypeRateInput>> Rates;  // [] empties the grid
};

struct CreateRoomRequest {
  std::string RoomNumber;
  std::string RoomTypeID;  // parsed by the service, so a bad id reads "invalid uuid"
  int64_t Floor = 0;
  std::string Status;
  std::string Notes;
};

struct UpdateRoomRequest {
  std::optional<std::string> RoomNumber;
  std::optional<std::string> RoomTypeID;
  std::optional<std::string> Notes;
};

struct UpdateRoomStatusRequest {
  std::string Status;
  std::string Notes;  // always written: leaving it out clears the room's notes
  std::optional<Instant> CleanedAt;
};

struct CreateTaskRequest {
  std::string RoomID;
  std::string Title;
  std::string Notes;
  std::string Priority;
  std::optional<uint64_t> AssignedTo;
  std::optional<Instant> DueAt;
};

struct UpdateTaskStatusRequest {
  std::string Status;
  std::string Notes;  // always written
};

const json::Record<RoomTypeRateInput>& RoomTypeRateInputRecord();
const json::Record<CreateRoomTypeRequest>& CreateRoomTypeRequestRecord();
const json::Record<UpdateRoomTypeRequest>& UpdateRoomTypeRequestRecord();
const json::Record<CreateRoomRequest>& CreateRoomRequestRecord();
const json::Record<UpdateRoomRequest>& UpdateRoomRequestRecord();
const json::Record<UpdateRoomStatusRequest>& UpdateRoomStatusRequestRecord();
const json::Record<CreateTaskRequest>& CreateTaskRequestRecord();
const json::Record<UpdateTaskStatusRequest>& UpdateTaskStatusRequestRecord();

}  // namespace dorvex::rooms
