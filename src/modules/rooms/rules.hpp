#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/kit/query.hpp"
#include "core/kit/values.hpp"
#include "core/values/date.hpp"
#include "core/values/decimal.hpp"
#include "modules/rooms/model.hpp"

// The module's rules that need no database: normalisation, the price grid, paging and the
// calendar's date range. Failures are the module's invalid-input errors unless said otherwise.
namespace dorvex::rooms {

// The grid rows for `inputs`, in their order (`buildRoomTypeRates`). The first failure ends it:
// "invalid booking_type %q" quoting the value as sent, "duplicate booking_type %q" quoting the
// normalised code, "rate prices cannot be negative". Prices are kept to the cent.
Result<std::vector<RoomTypeRate>> BuildRoomTypeRates(const std::vector<RoomTypeRateInput>& inputs);

// The room and task lists' windows ("invalid input: invalid pagination" otherwise).
inline constexpr kit::PageRule kRoomPage{50, 200};
inline constexpr kit::PageRule kTaskPage{100, 500};

// The largest values the columns hold: rates are NUMERIC(12,2), floors INTEGER.
inline constexpr Decimal kMaxRate = Decimal::FromUnits(static_cast<__int128>(999'999'999'999) *
                                                       10'000);  // 9999999999.99
inline constexpr int64_t kMaxFloor = 2'147'483'647;

// The longest calendar span, end minus start.
inline constexpr int64_t kMaxCalendarDays = 90;

struct DateRange {
  Date start;
  Date end;  // inclusive: the query runs to the day after at 00:00
};
// The calendar's query dates. Failures are kInvalidInput with the handler's exact texts
// ("start_date and end_date are required (YYYY-MM-DD)", …).
Result<DateRange> ParseCalendarRange(std::string_view start, std::string_view end);

// The list and read routes' query parameters.
struct RoomListQuery {
  bool include_inactive = false;
  kit::Paging paging;
  std::optional<Uuid> room_type_id;
  std::optional<int64_t> floor;
  std::optional<std::string> status;
};
struct TaskListQuery {
  kit::Paging paging;
  std::optional<Uuid> room_id;
  std::optional<std::string> status;
};
struct TypeListQuery {
  bool include_inactive = false;
};
// The status board's `date`: none is today; anything else must be YYYY-MM-DD.
struct BoardQuery {
  std::optional<Date> date;
};
struct CalendarQuery {
  std::string start_date, end_date;  // as sent; read together into `range`
  DateRange range;
};
const kit::QueryRecord<RoomListQuery>& RoomListQueryRecord();
const kit::QueryRecord<TaskListQuery>& TaskListQueryRecord();
const kit::QueryRecord<TypeListQuery>& TypeListQueryRecord();
const kit::QueryRecord<BoardQuery>& BoardQueryRecord();
const kit::QueryRecord<CalendarQuery>& CalendarQueryRecord();

}  // namespace dorvex::rooms
