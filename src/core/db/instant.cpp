/*
 * Reads timestamps as microsecond counts and writes them as RFC 3339 text. InstantSql has the
 * server compute the integer that ReadOptInstant parses, so both must keep the same unit.
 */
#include "core/db/instant.hpp"

#include <charconv>
#include <chrono>

namespace dorvex::db {

std::string InstantSql(std::string_view column) {
  return "(EXTRACT(EPOCH FROM " + std::string(column) + ") * 1000000)::bigint";
}

std::optional<Instant> ReadOptInstant(const Row& row, int col) {
  if (row.IsNull(col)) return std::nullopt;
  std::string_view text = row.View(col);
  long long micros = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), micros);
  // from_chars stops at the first character it can't use, so the end is checked too: "2024-01-01"
  // would otherwise be read as 2024 microseconds.
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw ColumnError("column " + std::to_string(col) + " is not an instant: \"" +
                      std::string(text.substr(0, 40)) + "\"");
  }
  return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::microseconds(micros)));
}

Instant ReadInstant(const Row& row, int col) {
  auto t = ReadOptInstant(row, col);
  if (!t) throw ColumnError("column " + std::to_string(col) + " is NULL, an instant was expected");
  return *t;
}

std::string InstantParam(Instant t) { return FormatRfc3339Nano(t); }

}  // namespace dorvex::db
