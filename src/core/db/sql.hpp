#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/database.hpp"
#include "core/db/instant.hpp"
#include "core/db/rows.hpp"

// What repositories build statements and read results with, so none writes its own:
//
//   db::Args args{id};                                   // $1 is the id
//   std::string where = "r.is_active";
//   if (f.status) where += " AND r.status = " + args.Add(*f.status);
//   if (f.search) where += " AND r.name ILIKE " + args.Add(db::ContainsPattern(*f.search)) +
//                          " ESCAPE '\\'";
//   db::Set set(args);                                   // optional SET members
//   set.Always("updated_at", db::InstantParam(now));
//   set.Optional("name", patch.name);
//   return db::ReadAll<Room>(ex.Query(sql, args.params), readRoom);
//
// Every value travels as a `$n` parameter; only the program's own column names are written
// into the text.
namespace dorvex::db {

// Parameters of one statement, numbered as they are added.
class Args {
 public:
  Args() = default;
  Args(std::initializer_list<Param> first) : params(first) {}

  // Adds `p` and answers its placeholder ("$3").
  std::string Add(Param p) {
    params.push_back(std::move(p));
    return "$" + std::to_string(params.size());
  }

  Params params;
};

// The members of an UPDATE's SET list, each value a parameter of `args`.
class Set {
 public:
  explicit Set(Args& args) : args_(args) {}

  Set& Always(std::string_view column, Param value) {
    append(column, args_.Add(std::move(value)));
    return *this;
  }
  // The member only when the value is given.
  template <class T>
  Set& Optional(std::string_view column, const std::optional<T>& value) {
    if (value) append(column, args_.Add(Param(*value)));
    return *this;
  }
  // A member whose value is SQL the program wrote (an expression over the row's own columns).
  Set& Expression(std::string_view column, std::string_view sql) {
    append(column, std::string(sql));
    return *this;
  }
  bool Empty() const { return text_.empty(); }
  const std::string& Text() const { return text_; }

 private:
  void append(std::string_view column, const std::string& value) {
    if (!text_.empty()) text_ += ", ";
    text_ += std::string(column) + " = " + value;
  }
  Args& args_;
  std::string text_;
};

// `text` for LIKE/ILIKE … ESCAPE '\': its own %, _ and \ match themselves, and the pattern
// matches any value containing it.
std::string ContainsPattern(std::string_view text);

// An instant for a timestamptz placeholder (nothing gives SQL NULL).
inline Param InstantArg(Instant t) { return Param(InstantParam(t)); }
inline Param InstantArg(const std::optional<Instant>& t) {
  if (!t) return Param(std::nullopt);
  return Param(InstantParam(*t));
}

// The array literal of integer ids for a `= ANY($n::bigint[])` parameter: "{1,2,…}".
std::string IdArray(const std::vector<uint64_t>& ids);

// Every row read by `read`.
template <class T, class F>
Result<std::vector<T>> ReadAll(Result<Rows> rows, F read) {
  if (!rows) return Fail(rows.error());
  std::vector<T> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) out.push_back(read(row));
  return out;
}

// The row read by `read`, or nothing when there was none.
template <class T, class F>
Result<std::optional<T>> ReadOne(Result<std::optional<Row>> row, F read) {
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<T>();
  return std::optional<T>(read(**row));
}

// Whether the statement answers a row.
inline Result<bool> Exists(Executor& ex, std::string_view sql, const Params& params) {
  auto row = ex.QueryOptional(sql, params);
  if (!row) return Fail(row.error());
  return row->has_value();
}

// A stamp column that older rows may lack: the epoch then.
inline Instant StampAt(const Row& row, int col) { return ReadOptInstant(row, col).value_or(Instant{}); }

}  // namespace dorvex::db
