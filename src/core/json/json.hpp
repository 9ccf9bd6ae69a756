#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <type_traits>

#include "core/error.hpp"
#include "core/values/date.hpp"
#include "core/values/decimal.hpp"
#include "core/values/uuid.hpp"

namespace dorvex::json {

// Parses JSON text. Fractional numbers are kept as doubles, but every one is checked against its
// own text: a number is accepted only when its six-decimal value read from the double equals the
// value read from the text, so DecimalFromJson gives exactly what the client wrote. Every money,
// quantity and cost in this system passes (they have at most 15 significant digits); a number
// with more precision than a double carries fails as undecodable instead of drifting.
// Failure: kInvalidInput with the parser's message; an empty text is "request body is empty".
Result<nlohmann::json> ParseJson(std::string_view text);

// A JSON number as an exact Decimal: integers directly, fractions through the shortest text that
// reads back as the same double. Failure: kInvalidInput.
Result<Decimal> DecimalFromJson(const nlohmann::json& v);

// A Decimal as a JSON number: an integer when whole ("100"), otherwise a double whose shortest
// text is the Decimal's shortest text (12.30 is written 12.3, 1234.5 as 1234.5).
nlohmann::json DecimalToJson(const Decimal& d);

// An instant as the API writes it: RFC 3339 in UTC with its fraction ("…T09:30:00.25Z").
inline nlohmann::json TimeToJson(Instant t) { return FormatRfc3339Nano(t); }

// An optional member: null when absent, instants written as TimeToJson does.
template <class T>
nlohmann::json OptionalToJson(const std::optional<T>& v) {
  if (!v) return nullptr;
  if constexpr (std::is_same_v<T, Instant>) {
    return TimeToJson(*v);
  } else {
    return *v;
  }
}

}  // namespace dorvex::json

namespace dorvex {

// Found by argument-dependent lookup, so `nlohmann::json j = {{"amount", Decimal("12.30")}}`
// and `j.get<Uuid>()` work. from_json throws nlohmann::json::type_error on a mismatch, as the
// library's own conversions do.
void to_json(nlohmann::json& j, const Decimal& d);
void from_json(const nlohmann::json& j, Decimal& d);
void to_json(nlohmann::json& j, const Uuid& u);  // canonical text
void from_json(const nlohmann::json& j, Uuid& u);
void to_json(nlohmann::json& j, const Date& d);  // "YYYY-MM-DD"
void from_json(const nlohmann::json& j, Date& d);

}  // namespace dorvex
