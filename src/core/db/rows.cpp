/*
 * Keeps the cells of a result in one text buffer and hands them out as typed values.
 * ResultBlock::Add fills the buffer; the Row accessors go through cell, which checks the column
 * range and tells NULL from text. Required accessors then use View, which throws on NULL, while
 * optional ones return nullopt. Both share the same parsers, so malformed text throws ColumnError
 * either way.
 */
#include "core/db/rows.hpp"

#include <charconv>

namespace dorvex::db {

std::size_t Columns::IndexOf(std::string_view name) const {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  throw ColumnError("no column \"" + std::string(name) + "\" in result");
}

void ResultBlock::Add(std::optional<std::string_view> value) {
  // A NULL keeps the default null flag, while an empty string clears it with length 0, which is
  // how the two stay distinct. Offsets are stored because appending may move the buffer: "ab",
  // NULL, "c" gives (0, 2), null, (2, 1).
  Cell c;
  if (value) {
    c.offset = text.size();
    c.length = value->size();
    c.null = false;
    text.append(*value);
  }
  cells.push_back(c);
}

Row::Row(std::shared_ptr<const Columns> columns, std::vector<std::optional<std::string>> cells) {
  auto block = std::make_shared<ResultBlock>();
  // The width follows the cells, not the column names, and row_ stays 0 because the block holds
  // this row alone.
  block->width = cells.size();
  block->columns = std::move(columns);
  for (const auto& c : cells) {
    block->Add(c ? std::optional<std::string_view>(*c) : std::nullopt);
  }
  block_ = std::move(block);
}

const std::vector<std::string>& Row::names() const {
  // Static, so the returned reference stays valid for a row without a block or names.
  static const std::vector<std::string> kNone;
  return block_ && block_->columns ? block_->columns->names : kNone;
}

int Row::index(std::string_view name) const {
  if (!block_ || !block_->columns) {
    throw ColumnError("no column \"" + std::string(name) + "\" in empty row");
  }
  return static_cast<int>(block_->columns->IndexOf(name));
}

std::optional<std::string_view> Row::cell(int col) const {
  // The sign is tested before the cast, which would turn -1 into a huge index. A
  // default-constructed Row has size 0, so it throws here before block_ is dereferenced.
  if (col < 0 || static_cast<std::size_t>(col) >= size()) {
    throw ColumnError("column " + std::to_string(col) + " out of range (row has " +
                      std::to_string(size()) + ")");
  }
  // Cells lie row after row: with width 3, column 1 of row 2 is cell 2 * 3 + 1 = 7.
  const auto& c = block_->cells[row_ * block_->width + static_cast<std::size_t>(col)];
  if (c.null) return std::nullopt;
  return std::string_view(block_->text).substr(c.offset, c.length);
}

namespace {

std::string columnLabel(const Row& row, int col) {
  const auto& n = row.names();
  // Falls back to the number when no name is known, so that building an error message can't itself
  // fail on the lookup.
  if (col >= 0 && static_cast<std::size_t>(col) < n.size()) return "\"" + n[col] + "\"";
  return std::to_string(col);
}

std::int64_t parseInt64(const Row& row, int col, std::string_view text) {
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Refuses values beyond 64 bits and partial reads: "12.50" would otherwise give 12.
  if (ec != std::errc() || ptr != text.data() + text.size()) {
    throw ColumnError("column " + columnLabel(row, col) + " is not an integer: " +
                      std::string(text));
  }
  return v;
}

bool parseBool(const Row& row, int col, std::string_view text) {
  // PostgreSQL prints booleans as "t" and "f"; the long words are what Param writes for a bool.
  // Other text, "1" included, throws.
  if (text == "t" || text == "true") return true;
  if (text == "f" || text == "false") return false;
  throw ColumnError("column " + columnLabel(row, col) + " is not a boolean: " + std::string(text));
}

}  // namespace

std::string_view Row::View(int col) const {
  auto c = cell(col);
  if (!c) throw ColumnError("column " + columnLabel(*this, col) + " is NULL");
  return *c;
}

std::string Row::Text(int col) const { return std::string(View(col)); }

std::optional<std::string> Row::OptText(int col) const {
  auto c = cell(col);
  if (!c) return std::nullopt;
  return std::string(*c);
}

std::int64_t Row::Int64(int col) const { return parseInt64(*this, col, View(col)); }

std::optional<std::int64_t> Row::OptInt64(int col) const {
  auto c = cell(col);
  if (!c) return std::nullopt;
  return parseInt64(*this, col, *c);
}

bool Row::Bool(int col) const { return parseBool(*this, col, View(col)); }

std::optional<bool> Row::OptBool(int col) const {
  auto c = cell(col);
  if (!c) return std::nullopt;
  return parseBool(*this, col, *c);
}

namespace {

Decimal parseDecimal(const Row& row, int col, std::string_view text) {
  auto d = Decimal::Parse(text);
  if (!d) {
    throw ColumnError("column " + columnLabel(row, col) + " is not a number: " + std::string(text));
  }
  return *d;
}

Uuid parseUuid(const Row& row, int col, std::string_view text) {
  auto u = Uuid::Parse(text);
  if (!u) {
    throw ColumnError("column " + columnLabel(row, col) + " is not a uuid: " + std::string(text));
  }
  return *u;
}

}  // namespace

Decimal Row::AsDecimal(int col) const { return parseDecimal(*this, col, View(col)); }

std::optional<Decimal> Row::AsOptDecimal(int col) const {
  auto c = cell(col);
  if (!c) return std::nullopt;
  return parseDecimal(*this, col, *c);
}

Uuid Row::AsUuid(int col) const { return parseUuid(*this, col, View(col)); }

std::optional<Uuid> Row::AsOptUuid(int col) const {
  auto c = cell(col);
  if (!c) return std::nullopt;
  return parseUuid(*this, col, *c);
}

std::string UuidArray(const std::vector<Uuid>& ids) {
  // No ids give "{}", an empty array, which = ANY matches with nothing.
  std::string out = "{";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ",";
    out += ids[i].ToString();
  }
  return out + "}";
}

}  // namespace dorvex::db
