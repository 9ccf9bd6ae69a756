#include "modules/rooms/rules.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace dorvex::rooms {

std::string Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kSpace);
  return std::string(s.substr(first, last - first + 1));
}

std::string NormalizeCode(std::string_view s) {
  std::string out = Trim(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  return out;
}

bool OneOf(std::string_view value, std::span<const std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char ch : s) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (ch < 0x20 || ch == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", ch);
          out += buf;
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  return out + "\"";
}

Result<std::vector<RoomTypeRate>> BuildRoomTypeRates(const std::vector<RoomTypeRateInput>& inputs) {
  std::vector<RoomTypeRate> out;
  out.reserve(inputs.size());
  for (const auto& in : inputs) {
    std::string code = NormalizeCode(in.BookingType);
    if (!OneOf(code, kBookingTypes)) {
      return Fail(ErrInvalid("invalid booking_type " + Quote(in.BookingType)));
    }
    for (const auto& seen : out) {
      if (seen.booking_type == code) {
        return Fail(ErrInvalid("duplicate booking_type " + Quote(code)));
      }
    }
    if (in.Price1.IsNegative() || in.Price2.IsNegative() || in.Price3.IsNegative() ||
        in.Price4Plus.IsNegative()) {
      return Fail(ErrInvalid("rate prices cannot be negative"));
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

namespace {

// A whole decimal number, optionally signed; nullopt for anything else.
std::optional<int64_t> parseInt(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

Result<Paging> ParsePaging(std::string_view limit, std::string_view offset, int64_t fallback,
                           int64_t max) {
  Paging p{fallback, 0};
  if (!limit.empty()) {
    auto v = parseInt(limit);
    if (!v || *v < 0) return Fail(ErrInvalid("invalid pagination"));
    if (*v > 0) p.limit = std::min(*v, max);
  }
  if (!offset.empty()) {
    auto v = parseInt(offset);
    if (!v || *v < 0) return Fail(ErrInvalid("invalid pagination"));
    p.offset = *v;
  }
  return p;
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
  if (*e <= *s) return bad("end_date must be after start_date");
  if (Date::DaysBetween(*s, *e) > kMaxCalendarDays) return bad("date range cannot exceed 90 days");
  return DateRange{*s, *e};
}

Result<std::optional<Date>> ParseBoardDate(std::string_view date) {
  if (date.empty()) return std::optional<Date>();
  auto d = Date::Parse(date);
  if (!d) return Fail(ErrorKind::kInvalidInput, "invalid date format (use YYYY-MM-DD)");
  return std::optional<Date>(*d);
}

}  // namespace dorvex::rooms
