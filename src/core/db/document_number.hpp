#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/database.hpp"
#include "core/error.hpp"

namespace dorvex::db {

// A counter-numbered document series: "BILL" counted over table "bills", printed "BILL-%05d".
// All three come from constants in code; table names are checked to be plain identifiers.
struct DocumentSeries {
  std::string_view name;    // lock key; one series, one name
  std::string_view table;   // rows counted: the number is count(*) + 1
  std::string_view format;  // text around exactly one "%d" or "%0Nd"
};

// Takes the series' transaction-level advisory lock, then counts the table's rows and formats
// count + 1. The lock is held until tx ends, so concurrent transactions numbering the same series
// wait for each other and, because each count runs after the lock is granted (READ COMMITTED
// takes a fresh snapshot per statement), see the rows the previous holder committed. The caller
// must insert the document in the same transaction.
Result<std::string> NextDocumentNumber(Tx& tx, const DocumentSeries& series);
Result<std::string> NextDocumentNumber(Tx& tx, std::string_view series, std::string_view table,
                                       std::string_view format);

// "BILL-%05d", 7 → "BILL-00007". Only %d and %0Nd (N ≤ 20) are understood, and "%%".
Result<std::string> FormatDocumentNumber(std::string_view format, std::int64_t n);

// Lower-case SQL identifier as used for table and column names: [a-z_][a-z0-9_]{0,62}.
bool IsPlainIdentifier(std::string_view name);

}  // namespace dorvex::db
