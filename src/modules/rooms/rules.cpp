/*
 * Turns request values into checked ones before any statement runs: a price grid, a calendar date
 * range and the list and read routes' query parameters. The grid builder and the range parser stop
 * at the first failure and hand back no partial result. The calendar's query record calls the
 * range parser itself, so a parsed calendar query already carries its range. Each query record is
 * built once, on the first call, and later calls return a reference to that same object, which
 * lives until the program ends.
 */
#include "modules/rooms/rules.hpp"

#include <limits>

#include "core/values/text.hpp"

namespace dorvex::rooms {

Result<std::vector<RoomTypeRate>> BuildRoomTypeRates(const std::vector<RoomTypeRateInput>& inputs) {
  std::vector<RoomTypeRate> out;
  out.reserve(inputs.size());
  for (const auto& in : inputs) {
    std::string code = text::NormalizeCode(in.BookingType);
    if (!text::OneOf(code, kBookingTypes)) {
      return Fail(ErrInvalid("invalid booking_type " + text::Quote(in.BookingType)));
    }
    // Compares normalised codes, so two spellings that normalise alike count as duplicates. Rows
    // sent as disabled count too, because the enabled flag is not consulted here.
    for (const auto& seen : out) {
      if (seen.booking_type == code) {
        return Fail(ErrInvalid("duplicate booking_type " + text::Quote(code)));
      }
    }
    // Tests the amounts as sent, before Money() brings them to the cent, so even -0.001 is
    // refused.
    if (in.Price1.IsNegative() || in.Price2.IsNegative() || in.Price3.IsNegative() ||
        in.Price4Plus.IsNegative()) {
      return Fail(ErrInvalid("rate prices cannot be negative"));
    }
    for (const Decimal* price : {&in.Price1, &in.Price2, &in.Price3, &in.Price4Plus}) {
      // The limit applies to the value that will be stored, not the one sent: 9999999999.99 passes
      // and 10000000000.00 fails.
      if (price->Money() > kMaxRate) {
        return Fail(ErrInvalid("rate prices cannot exceed " + kMaxRate.ToString(2)));
      }
    }
    RoomTypeRate r;
    r.booking_type = std::move(code);
    r.enabled = in.Enabled;
    r.price_1 = in.Price1.Money();
    r.price_2 = in.Price2.Money();
    r.price_3 = in.Price3.Money();
    r.price_4_plus = in.Price4Plus.Money();
    out.push_back(std::move(r));
  }
  return out;
}

Result<DateRange> ParseCalendarRange(std::string_view start, std::string_view end) {
  auto bad = [](const char* text) { return Fail(ErrorKind::kInvalidInput, text); };
  if (start.empty() || end.empty()) {
    return bad("start_date and end_date are required (YYYY-MM-DD)");
  }
  auto s = Date::Parse(start);
  if (!s) return bad("invalid start_date format (use YYYY-MM-DD)");
  auto e = Date::Parse(end);
  if (!e) return bad("invalid end_date format (use YYYY-MM-DD)");
  // Equal dates fail too, although the end is inclusive, so the shortest range is two consecutive
  // dates. Checking the order first keeps the span below positive.
  if (*e <= *s) return bad("end_date must be after start_date");
  // 2025-01-01 to 2025-04-01 is 31 + 28 + 31 = 90 days and passes; ending on 2025-04-02 gives 91
  // and fails. The message spells out 90, so change it together with kMaxCalendarDays.
  if (Date::DaysBetween(*s, *e) > kMaxCalendarDays) return bad("date range cannot exceed 90 days");
  return DateRange{*s, *e};
}

const kit::QueryRecord<RoomListQuery>& RoomListQueryRecord() {
  using Q = RoomListQuery;
  static const auto r =
      kit::QueryRecord<Q>()
          .Page(&Q::paging, kit::StrictPage{kRoomPage, "invalid input: invalid pagination"})
          .Flag("include_inactive", &Q::include_inactive)
          .Id("room_type_id", &Q::room_type_id, "invalid input: invalid uuid")
          .Integer("floor", &Q::floor, 0, std::numeric_limits<int64_t>::max(),
                   "invalid input: invalid floor")
          .Enum("status", &Q::status, kRoomStatuses, "invalid input: unsupported status");
  return r;
}

const kit::QueryRecord<TaskListQuery>& TaskListQueryRecord() {
  using Q = TaskListQuery;
  static const auto r =
      kit::QueryRecord<Q>()
          .Page(&Q::paging, kit::StrictPage{kTaskPage, "invalid input: invalid pagination"})
          .Id("room_id", &Q::room_id, "invalid input: invalid uuid")
          .Enum("status", &Q::status, kTaskStatuses, "invalid input: unsupported status");
  return r;
}

const kit::QueryRecord<TypeListQuery>& TypeListQueryRecord() {
  static const auto r = kit::QueryRecord<TypeListQuery>().Flag(
      "include_inactive", &TypeListQuery::include_inactive);
  return r;
}

const kit::QueryRecord<BoardQuery>& BoardQueryRecord() {
  static const auto r = kit::QueryRecord<BoardQuery>().Day(
      "date", &BoardQuery::date, "invalid date format (use YYYY-MM-DD)",
      "business date; today when absent");
  return r;
}

const kit::QueryRecord<CalendarQuery>& CalendarQueryRecord() {
  using Q = CalendarQuery;
  // Both dates stay text at first because the order and span rules need the pair; the last step
  // reads them together.
  static const auto r = kit::QueryRecord<Q>()
                            .TextAs("start_date", &Q::start_date, openapi::DateText())
                            .TextAs("end_date", &Q::end_date, openapi::DateText())
                            .Required("start_date")
                            .Required("end_date")
                            .Then([](Q& q) -> Status {
                              // A failure passes on the parser's own error, text included, and
                              // leaves q.range unset.
                              auto range = ParseCalendarRange(q.start_date, q.end_date);
                              if (!range) return Fail(range.error());
                              q.range = *range;
                              return Ok();
                            });
  return r;
}

}  // namespace dorvex::rooms
