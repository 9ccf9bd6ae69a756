#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/values/decimal.hpp"
#include "core/values/uuid.hpp"
#include "core/values/uuid.hpp"

namespace dorvex::db {

// A statement parameter: always sent as text for a `$n` placeholder, or SQL NULL. Numerics travel
// as text so money never passes through a double.
class Param {
 public:
  Param(std::nullopt_t) {}
  Param(std::nullptr_t) {}
  Param(std::string v) : value_(std::move(v)) {}
  Param(std::string_view v) : value_(std::string(v)) {}
  Param(const char* v) {
    if (v != nullptr) value_ = std::string(v);
  }
  Param(bool v) : value_(v ? "true" : "false") {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Param(I v)
      : value_(std::to_string(v)) {}
  Param(double) = delete;
  Param(float) = delete;
  // Value types of this code base (Decimal, Uuid, …) that print themselves as their SQL text.
  template <class T>
  requires requires(const T& t) {
    { t.ToString() } -> std::convertible_to<std::string>;
  }
  Param(const T& v) : value_(std::string(v.ToString())) {}
  template <class T>
  Param(const std::optional<T>& v) {
    if (v) value_ = Param(*v).value_;
  }

  const std::optional<std::string>& value() const { return value_; }

 private:
  std::optional<std::string> value_;
};

using Params = std::vector<Param>;

// The array literal of ids for a `= ANY($n::uuid[])` parameter: "{id,id,…}".
std::string UuidArray(const std::vector<Uuid>& ids);

// Thrown by Row accessors when code asks for a column that is not there or reads a value as a
// type it does not have (NULL as Text, "abc" as Int64). It marks a mismatch between the SQL and
// the code reading it, never bad input; InTx turns it into an internal error.
class ColumnError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

struct Columns {
  std::vector<std::string> names;
  // Index of the first column with that name; throws ColumnError when absent.
  std::size_t IndexOf(std::string_view name) const;
};

// The cells of a whole result, copied out of the driver in one piece so they stay valid after
// the connection went back to the pool: every text one after another, and where each cell is.
struct ResultBlock {
  struct Cell {
    std::size_t offset = 0;
    std::size_t length = 0;
    bool null = true;
  };
  std::shared_ptr<const Columns> columns;
  std::size_t width = 0;  // cells per row
  std::string text;
  std::vector<Cell> cells;  // row by row

  // Appends a row's cell; rows are filled in order, `width` cells each.
  void Add(std::optional<std::string_view> value);
};

// One result row. Columns are addressed by position (int) or by name.
class Row {
 public:
  Row() = default;
  Row(std::shared_ptr<const ResultBlock> block, std::size_t row)
      : block_(std::move(block)), row_(row) {}
  // A row of its own, from its cells.
  Row(std::shared_ptr<const Columns> columns, std::vector<std::optional<std::string>> cells);

  std::size_t size() const { return block_ ? block_->width : 0; }
  const std::vector<std::string>& names() const;

  bool IsNull(int col) const { return !cell(col).has_value(); }
  bool IsNull(std::string_view name) const { return IsNull(index(name)); }

  std::string Text(int col) const;
  std::string Text(std::string_view name) const { return Text(index(name)); }
  std::optional<std::string> OptText(int col) const;
  std::optional<std::string> OptText(std::string_view name) const { return OptText(index(name)); }
  // The text without a copy; valid as long as the row (or a copy of it) lives.
  std::string_view View(int col) const;

  std::int64_t Int64(int col) const;
  std::int64_t Int64(std::string_view name) const { return Int64(index(name)); }
  std::optional<std::int64_t> OptInt64(int col) const;
  std::optional<std::int64_t> OptInt64(std::string_view name) const {
    return OptInt64(index(name));
  }

  bool Bool(int col) const;
  bool Bool(std::string_view name) const { return Bool(index(name)); }
  std::optional<bool> OptBool(int col) const;
  std::optional<bool> OptBool(std::string_view name) const { return OptBool(index(name)); }

  // A numeric column as its exact decimal text ("1250.00"); Decimal parses it without loss.
  std::string Numeric(int col) const { return Text(col); }
  std::string Numeric(std::string_view name) const { return Text(name); }
  std::optional<std::string> OptNumeric(int col) const { return OptText(col); }
  std::optional<std::string> OptNumeric(std::string_view name) const { return OptText(name); }

  // A numeric column parsed exactly (the text never passes through a double).
  Decimal AsDecimal(int col) const;
  Decimal AsDecimal(std::string_view name) const { return AsDecimal(index(name)); }
  std::optional<Decimal> AsOptDecimal(int col) const;
  std::optional<Decimal> AsOptDecimal(std::string_view name) const {
    return AsOptDecimal(index(name));
  }

  Uuid AsUuid(int col) const;
  Uuid AsUuid(std::string_view name) const { return AsUuid(index(name)); }
  std::optional<Uuid> AsOptUuid(int col) const;
  std::optional<Uuid> AsOptUuid(std::string_view name) const { return AsOptUuid(index(name)); }

 private:
  std::optional<std::string_view> cell(int col) const;
  int index(std::string_view name) const;

  std::shared_ptr<const ResultBlock> block_;
  std::size_t row_ = 0;
};

// A whole result, plus the number of rows an INSERT/UPDATE/DELETE touched.
class Rows {
 public:
  Rows() = default;
  Rows(std::vector<Row> rows, std::int64_t affected)
      : rows_(std::move(rows)), affected_(affected) {}

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const Row& operator[](std::size_t i) const { return rows_[i]; }
  const Row& front() const { return rows_.front(); }
  auto begin() const { return rows_.begin(); }
  auto end() const { return rows_.end(); }
  std::int64_t affected() const { return affected_; }

 private:
  std::vector<Row> rows_;
  std::int64_t affected_ = 0;
};

}  // namespace dorvex::db
