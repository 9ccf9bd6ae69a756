#include "core/db/rows.hpp"

#include <charconv>

namespace dorvex::db {

std::size_t Columns::IndexOf(std::string_view name) const {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  throw ColumnError("no column \"" + std::string(name) + "\" in result");
}

const std::vector<std::string>& Row::names() const {
  static const std::vector<std::string> kNone;
  return columns_ ? columns_->names : kNone;
}

int Row::index(std::string_view name) const {
  if (!columns_) throw ColumnError("no column \"" + std::string(name) + "\" in empty row");
  return static_cast<int>(columns_->IndexOf(name));
}

const std::optional<std::string>& Row::cell(int col) const {
  if (col < 0 || static_cast<std::size_t>(col) >= cells_.size()) {
    throw ColumnError("column " + std::to_string(col) + " out of range (row has " +
                      std::to_string(cells_.size()) + ")");
  }
  return cells_[static_cast<std::size_t>(col)];
}

namespace {

std::string columnLabel(const Row& row, int col) {
  const auto& n = row.names();
  if (col >= 0 && static_cast<std::size_t>(col) < n.size()) return "\"" + n[col] + "\"";
  return std::to_string(col);
}

std::int64_t parseInt64(const Row& row, int col, const std::string& text) {
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) {
    throw ColumnError("column " + columnLabel(row, col) + " is not an integer: " + text);
  }
  return v;
}

bool parseBool(const Row& row, int col, const std::string& text) {
  if (text == "t" || text == "true") return true;
  if (text == "f" || text == "false") return false;
  throw ColumnError("column " + columnLabel(row, col) + " is not a boolean: " + text);
}

}  // namespace

std::string Row::Text(int col) const {
  const auto& c = cell(col);
  if (!c) throw ColumnError("column " + columnLabel(*this, col) + " is NULL");
  return *c;
}

std::int64_t Row::Int64(int col) const { return parseInt64(*this, col, Text(col)); }

std::optional<std::int64_t> Row::OptInt64(int col) const {
  const auto& c = cell(col);
  if (!c) return std::nullopt;
  return parseInt64(*this, col, *c);
}

bool Row::Bool(int col) const { return parseBool(*this, col, Text(col)); }

std::optional<bool> Row::OptBool(int col) const {
  const auto& c = cell(col);
  if (!c) return std::nullopt;
  return parseBool(*this, col, *c);
}

namespace {

Decimal parseDecimal(const Row& row, int col, const std::string& text) {
  auto d = Decimal::Parse(text);
  if (!d) throw ColumnError("column " + columnLabel(row, col) + " is not a number: " + text);
  return *d;
}

Uuid parseUuid(const Row& row, int col, const std::string& text) {
  auto u = Uuid::Parse(text);
  if (!u) throw ColumnError("column " + columnLabel(row, col) + " is not a uuid: " + text);
  return *u;
}

}  // namespace

Decimal Row::AsDecimal(int col) const { return parseDecimal(*this, col, Text(col)); }

std::optional<Decimal> Row::AsOptDecimal(int col) const {
  const auto& c = cell(col);
  if (!c) return std::nullopt;
  return parseDecimal(*this, col, *c);
}

Uuid Row::AsUuid(int col) const { return parseUuid(*this, col, Text(col)); }

std::optional<Uuid> Row::AsOptUuid(int col) const {
  const auto& c = cell(col);
  if (!c) return std::nullopt;
  return parseUuid(*this, col, *c);
}

}  // namespace dorvex::db
