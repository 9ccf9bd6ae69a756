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
#include "modules/guests/model.hpp"

namespace dorvex::reservations {

// The room of a line as answers show it.
struct ReservationRoomRef {
  Uuid id;
  std::string room_number;
};

struct ReservationRoom {
  Uuid id;
  Uuid reservation_id;
  Uuid room_id;
  Decimal room_rate;  // nightly, to the cent
  int64_t adults = 1;
  int64_t children = 0;
  Decimal total_amount;  // nights × rate, to the cent
  Instant created_at{};
  Instant updated_at{};
  ReservationRoomRef room;
};

struct Reservation {
  Uuid id;
  Uuid guest_id;
  std::string booking_type;  // RO, BB, HB, FB
  std::string status = "PENDING";
  Instant check_in{};
  Instant check_out{};
  Decimal total_amount;  // room charges only
  std::string notes;
  uint64_t created_by = 0;
  bool is_approved = false;
  std::optional<uint64_t> approved_by;
  std::optional<Instant> approved_at;
  std::optional<Instant> checked_in_at;
  std::optional<Instant> checked_out_at;
  Instant created_at{};
  Instant updated_at{};
  std::optional<guests::Guest> guest;  // always loaded on reads
  std::vector<ReservationRoom> rooms;  // by room number
};

nlohmann::json ToJson(const ReservationRoom& r);
nlohmann::json ToJson(const Reservation& r);
openapi::Schema ReservationSchema();
openapi::Schema ReservationPageSchema();       // {"reservations", "count", "total"}
openapi::Schema CheckedInReservationsSchema();  // {"reservations", "count"}

// Errors of this module: the kit's ("invalid input: detail"), and the coded conflicts in rules.
using namespace kit::errors;  // ErrInvalid, ErrNotFound and their texts

// Enumerations, stored as their upper-case text.
inline constexpr std::string_view kBookingTypes[] = {"RO", "BB", "HB", "FB"};
inline constexpr std::string_view kStatuses[] = {"PENDING", "CONFIRMED", "CHECKED_IN",
                                                 "CHECKED_OUT", "CANCELLED"};
// The statuses that hold a room for their stay.
inline constexpr std::string_view kOccupyingStatuses[] = {"PENDING", "CONFIRMED", "CHECKED_IN"};
inline constexpr std::string_view kPaymentMethods[] = {"CASH", "CARD", "BANK_TRANSFER", "CHEQUE",
                                                       "OTHER"};

// Request records with their binding rules.
struct ReservationRoomInput {
  Uuid RoomID;  // nil when left out: the service names the missing room
  Decimal RoomRate;
  int64_t Adults = 0;
  int64_t Children = 0;
};

struct AdvancePaymentInput {
  Decimal Amount;
  std::string Method;
};

struct CreateReservationRequest {
  Uuid GuestID;
  std::string BookingType;
  std::string CheckIn;
  std::string CheckOut;
  std::string Notes;
  std::vector<ReservationRoomInput> Rooms;
};

// Members left out keep the stored value.
struct UpdateReservationRequest {
  std::optional<std::string> GuestID;
  std::optional<std::string> BookingType;
  std::optional<std::string> CheckIn;
  std::optional<std::string> CheckOut;
  std::optional<std::string> Notes;
  std::optional<std::vector<ReservationRoomInput>> Rooms;
};

struct WalkInRequest {
  std::string GuestName;
  std::string GuestNIC;
  std::string GuestPhone;
  std::string GuestEmail;
  std::string BookingType;
  std::string CheckIn;
  std::string CheckOut;
  std::string Notes;
  std::vector<ReservationRoomInput> Rooms;
  std::optional<AdvancePaymentInput> AdvancePayment;
};

const json::Record<ReservationRoomInput>& ReservationRoomInputRecord();
const json::Record<AdvancePaymentInput>& AdvancePaymentInputRecord();
const json::Record<CreateReservationRequest>& CreateReservationRequestRecord();
const json::Record<UpdateReservationRequest>& UpdateReservationRequestRecord();
const json::Record<WalkInRequest>& WalkInRequestRecord();


struct ReservationPage {
  std::vector<Reservation> reservations;
  int64_t total = 0;
};

}  // namespace dorvex::reservations
