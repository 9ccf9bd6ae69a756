#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/kit/query.hpp"
#include "core/kit/values.hpp"
#include "core/values/date.hpp"
#include "core/values/decimal.hpp"
#include "modules/reservations/model.hpp"

// The module's rules that need no database: stay times, nights, room lines and their totals,
// conflict texts and the dates written in guest messages. Failures are the module's
// invalid-input errors.
namespace dorvex::reservations {

// `check_in` or `check_out` as sent: trimmed, then "YYYY-MM-DDTHH:MM" (UTC), an RFC 3339
// date-time with offset, or "YYYY-MM-DD" (midnight UTC). `field` names it in the failure
// "invalid input: invalid check_in format (use YYYY-MM-DD or YYYY-MM-DDTHH:MM)".
Result<Instant> ParseStayTime(std::string_view text, std::string_view field);

// The stay's hours divided by 24, rounded up; at least 1 (46 hours: 2, 49 hours: 3).
int64_t StayNights(Instant check_in, Instant check_out);

// Trimmed and upper-cased; one of RO, BB, HB, FB ("unsupported booking_type (use FB, HB, BB, RO)").
Result<std::string> NormalizeBookingType(std::string_view text);

// The room lines of a booking and its total. Each line keeps its rate to the cent, adults at
// least 1, children at least 0, and nights × the rate as sent, to the cent; the total is the sum
// of the line totals. Failures: "at least one room is required", "room_id is required for every
// room", "the same room was selected more than once", "room_rate cannot be negative",
// "room_rate cannot exceed 9999999999.99".
struct RoomLines {
  std::vector<ReservationRoom> lines;  // in the order given
  Decimal total;
};
Result<RoomLines> BuildReservationRooms(const std::vector<ReservationRoomInput>& inputs,
                                        int64_t nights);

// A line total at the stored rate: nights × rate, to the cent.
Decimal LineTotal(int64_t nights, const Decimal& rate);

// The conflict detail for the room numbers that clash (already ordered): "room 101 is already
// booked for the selected dates" or "rooms 101, 102 are already booked for the selected dates".
std::string ClashDetail(const std::vector<std::string>& room_numbers);

// Room numbers joined by ", ".
std::string RoomLabel(const std::vector<std::string>& room_numbers);

// Dates as guest messages write them, in UTC: "Sun, 01 Mar 2026" and "01 Mar 2026".
std::string LongDate(Instant t);
std::string ShortDate(Instant t);

// The list window: limit 50 when absent, unreadable or below 1, at most 200; offset at least 0.
inline constexpr kit::LenientPage kReservationPage{50, 50, 200};

// The rooms of a refused booking, told apart by the code kRoomsBooked and naming the room
// numbers under "rooms"; its text is ClashDetail's, or "the selected rooms are already booked for
// the selected dates" when none can be named.
inline constexpr std::string_view kRoomsBooked = "rooms_booked";
Error ErrRoomsBooked(const std::vector<std::string>& room_numbers);
// A walk-in guest whose phone number another guest has (code kGuestPhoneTaken).
inline constexpr std::string_view kGuestPhoneTaken = "guest_phone_taken";
Error ErrGuestPhoneTaken();

// The list's query parameters.
struct ReservationListQuery {
  kit::Paging paging;
  std::optional<std::string> status;
  std::optional<Uuid> guest_id;
};
const kit::QueryRecord<ReservationListQuery>& ReservationListQueryRecord();

// The largest rate the columns hold (NUMERIC(12,2)).
inline constexpr Decimal kMaxRate =
    Decimal::FromUnits(static_cast<__int128>(999'999'999'999) * 10'000);  // 9999999999.99

}  // namespace dorvex::reservations
