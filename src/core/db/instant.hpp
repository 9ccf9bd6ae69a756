#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db/rows.hpp"
#include "core/values/date.hpp"

// The one way timestamp columns are read. A timestamptz is selected as whole microseconds since
// 1970 (UTC), so what the code reads never depends on the session's DateStyle or TimeZone:
//
//   "SELECT id, " + db::InstantSql("created_at") + " FROM rooms"   →   db::ReadInstant(row, 1)
//
// A value that is not such a number (the column was selected without InstantSql) or a NULL read
// as a required instant throws ColumnError, which the transaction runners answer as an internal
// error: a timestamp is never silently replaced by a default.
namespace dorvex::db {

// The select expression for a timestamptz column or expression.
std::string InstantSql(std::string_view column);

Instant ReadInstant(const Row& row, int col);
std::optional<Instant> ReadOptInstant(const Row& row, int col);

// A parameter for a timestamptz placeholder: RFC 3339 in UTC, read the same under any DateStyle.
std::string InstantParam(Instant t);

}  // namespace dorvex::db
