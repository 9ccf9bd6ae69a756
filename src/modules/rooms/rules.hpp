#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/values/date.hpp"
#include "modules/rooms/model.hpp"

// The module's rules that need no database: normalisation, the price grid, paging and the
// calendar's date range. Failures are the module's invalid-input errors unless said otherwise.
namespace dorvex::rooms {

std::string Trim(std::string_view s);
// Codes, room numbers, statuses and priorities: trimmed and upper-cased.
std::string NormalizeCode(std::string_view s);
bool OneOf(std::string_view value, std::span<const std::string_view> allowed);

// The grid rows for `inputs`, in their order (`buildRoomTypeRates`). The first failure ends it:
// "invalid booking_type %q" quoting the value as sent, "duplicate booking_type %q" quoting the
// normalised code, "rate prices cannot be negative". Prices are kept to the cent.
Result<std::vector<RoomTypeRate>> BuildRoomTypeRates(const std::vector<RoomTypeRateInput>& inputs);

struct Paging {
  int64_t limit = 0;
  int64_t offset = 0;
};
// `limit` empty or 0 gives `fallback`, above `max` gives `max`; a negative or non-numeric value
// of either is "invalid pagination".
Result<Paging> ParsePaging(std::string_view limit, std::string_view offset, int64_t fallback,
                           int64_t max);

// The longest calendar span, end minus start.
inline constexpr int64_t kMaxCalendarDays = 90;

struct DateRange {
  Date start;
  Date end;  // inclusive: the query runs to the day after at 00:00
};
// The calendar's query dates. Failures are kInvalidInput with the handler's exact texts
// ("start_date and end_date are required (YYYY-MM-DD)", …).
Result<DateRange> ParseCalendarRange(std::string_view start, std::string_view end);
// The status board's optional `date`: empty is none; anything else must be YYYY-MM-DD.
Result<std::optional<Date>> ParseBoardDate(std::string_view date);

// "%q" of Go: the text in double quotes with quotes, backslashes and control characters escaped.
std::string Quote(std::string_view s);

}  // namespace dorvex::rooms
