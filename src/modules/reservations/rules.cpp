/*
 * Turns what a booking request sends into checked values, and booked rooms and dates back into
 * text and errors. Nothing here touches the database, and bad input comes back as a failed Result
 * instead of an exception. The stay times that ParseStayTime reads feed StayNights, whose count
 * BuildReservationRooms multiplies into each line's total. The clash texts and date labels work on
 * values the caller already holds.
 */
#include "modules/reservations/rules.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include "core/values/text.hpp"

namespace dorvex::reservations {

namespace {

// Checks the bounds first, so a short text answers false instead of being read past its end.
bool digits(std::string_view s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t i = from; i < from + n; ++i) {
    // The cast matters because isdigit is undefined for a negative char, which bytes above 127 can
    // be.
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Ignores the result of from_chars, so callers must have passed the same range through digits
// first; otherwise "1x" would read as 1 and "xx" as 0.
int number(std::string_view s, size_t from, size_t n) {
  int v = 0;
  std::from_chars(s.data() + from, s.data() + from + n, v);
  return v;
}

// "YYYY-MM-DDTHH:MM", taken as UTC.
std::optional<Instant> parseMinute(std::string_view s) {
  // The length test comes first and makes the fixed indexes below valid.
  if (s.size() != 16 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':') {
    return std::nullopt;
  }
  if (!digits(s, 0, 4) || !digits(s, 5, 2) || !digits(s, 8, 2) || !digits(s, 11, 2) ||
      !digits(s, 14, 2)) {
    return std::nullopt;
  }
  auto day = Date::Parse(s.substr(0, 10));
  // The range is checked before the date becomes a time point.
  if (!day || !InPlainDateRange(*day)) return std::nullopt;
  int hour = number(s, 11, 2), minute = number(s, 14, 2);
  // 23:59 is the last minute accepted; 24:00 is refused, not rolled into the next day.
  if (hour > 23 || minute > 59) return std::nullopt;
  return day->ToTimePoint() + std::chrono::hours(hour) + std::chrono::minutes(minute);
}

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Starts at Sunday because LongDate indexes it directly with Weekday().
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string twoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

Result<Instant> ParseStayTime(std::string_view text, std::string_view field) {
  std::string s = text::Trim(text);
  // Each form that does not match falls through to the next, so the error is reached once all
  // three have failed.
  if (auto t = parseMinute(s)) return *t;
  if (auto t = ParseRfc3339(s)) return *t;
  if (auto d = Date::Parse(s); d && InPlainDateRange(*d)) return d->ToTimePoint();
  return Fail(
      ErrInvalid("invalid " + std::string(field) + " format (use YYYY-MM-DD or YYYY-MM-DDTHH:MM)"));
}

int64_t StayNights(Instant check_in, Instant check_out) {
  auto span = check_out - check_in;
  using Span = decltype(span);
  // An empty or reversed stay counts as one night here; it is not reported as an error.
  if (span <= Span::zero()) return 1;
  // Any part of a day counts as a night.
  auto day = std::chrono::duration_cast<Span>(std::chrono::hours(24));
  // Whole days plus one for any remainder: 49 hours give 2 + 1 = 3, while exactly 48 give 2 + 0 =
  // 2.
  int64_t nights = span / day + (span % day != Span::zero() ? 1 : 0);
  return std::max<int64_t>(nights, 1);
}

Result<std::string> NormalizeBookingType(std::string_view text) {
  // The normalized code is both checked and returned, so callers keep the spelling that matched
  // kBookingTypes.
  std::string code = text::NormalizeCode(text);
  if (!text::OneOf(code, kBookingTypes)) {
    return Fail(ErrInvalid("unsupported booking_type (use FB, HB, BB, RO)"));
  }
  return code;
}

Decimal LineTotal(int64_t nights, const Decimal& rate) { return Decimal(nights).MulRound(rate, 2); }

Result<RoomLines> BuildReservationRooms(const std::vector<ReservationRoomInput>& inputs,
                                        int64_t nights) {
  if (inputs.empty()) return Fail(ErrInvalid("at least one room is required"));
  RoomLines out;
  std::set<Uuid> seen;
  for (const auto& in : inputs) {
    if (in.RoomID.IsNil()) return Fail(ErrInvalid("room_id is required for every room"));
    // insert reports false in second when the id is already in the set, which catches a repeat
    // anywhere in the list.
    if (!seen.insert(in.RoomID).second) {
      return Fail(ErrInvalid("the same room was selected more than once"));
    }
    // A negative rate would make a negative stay and a bill line that billing refuses; one the
    // column cannot hold would fail the whole write.
    if (in.RoomRate.IsNegative()) return Fail(ErrInvalid("room_rate cannot be negative"));
    // Compares the rate rounded to the cent, since that is the value the line keeps:
    // 9999999999.994 still passes.
    if (in.RoomRate.Money() > kMaxRate) {
      return Fail(ErrInvalid("room_rate cannot exceed " + kMaxRate.ToString(2)));
    }
    ReservationRoom line;
    line.room_id = in.RoomID;
    line.room_rate = in.RoomRate.Money();
    // Guest counts out of range are corrected silently, unlike rates, which are refused.
    line.adults = in.Adults <= 0 ? 1 : in.Adults;
    line.children = in.Children < 0 ? 0 : in.Children;
    // Uses the rate as sent, not the rounded one stored above. At 33.333 for 3 nights the total is
    // 100.00, while the stored 33.33 would give 99.99.
    line.total_amount = LineTotal(nights, in.RoomRate);
    out.total += line.total_amount;
    out.lines.push_back(std::move(line));
  }
  out.total = out.total.Money();
  return out;
}

std::string RoomLabel(const std::vector<std::string>& room_numbers) {
  std::string out;
  for (const auto& n : room_numbers) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// Needs at least one number to read properly; ErrRoomsBooked handles the empty list before calling
// it.
std::string ClashDetail(const std::vector<std::string>& room_numbers) {
  if (room_numbers.size() == 1) {
    return "room " + room_numbers[0] + " is already booked for the selected dates";
  }
  return "rooms " + RoomLabel(room_numbers) + " are already booked for the selected dates";
}

std::string ShortDate(Instant t) {
  Date d = Date::FromTimePoint(t);
  // Month() counts from 1 and the table from 0, hence the subtraction.
  return twoDigits(d.Day()) + " " + kMonths[d.Month() - 1] + " " + std::to_string(d.Year());
}

std::string LongDate(Instant t) {
  Date d = Date::FromTimePoint(t);
  return std::string(kWeekdays[d.Weekday()]) + ", " + ShortDate(t);
}

Error ErrRoomsBooked(const std::vector<std::string>& room_numbers) {
  std::string text = room_numbers.empty()
                         ? "the selected rooms are already booked for the selected dates"
                         : ClashDetail(room_numbers);
  return Error(ErrorKind::kConflict, std::move(text))
      .WithCode(std::string(kRoomsBooked))
      .With("rooms", room_numbers);
}

Error ErrGuestPhoneTaken() {
  return Error(ErrorKind::kConflict, "guest with this phone number already exists")
      .WithCode(std::string(kGuestPhoneTaken));
}

const kit::QueryRecord<ReservationListQuery>& ReservationListQueryRecord() {
  using Q = ReservationListQuery;
  // Built on the first call and shared afterwards, so the returned reference stays valid for later
  // callers.
  static const auto r =
      kit::QueryRecord<Q>()
          .Page(&Q::paging, kReservationPage)
          .Enum("status", &Q::status, std::vector<std::string>{}, {}, kit::Case::kUpper,
                "PENDING, CONFIRMED, CHECKED_IN, CHECKED_OUT or CANCELLED")
          .Id("guest_id", &Q::guest_id, "invalid input: invalid guest_id");
  return r;
}

}  // namespace dorvex::reservations
