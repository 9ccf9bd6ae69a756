/*
 * Numbers documents from the row count of their table and renders the number through a small
 * printf-like formatter. The series overload hands its three fields to the longer one, which
 * checks the table name, takes the lock, counts, and then formats count plus one. Failures come
 * back as error results, and nothing is written here, so a number is taken only once the caller's
 * row is in the table.
 */
#include "core/db/document_number.hpp"

#include <cassert>

namespace dorvex::db {

namespace {

// First key of the two-key advisory lock: keeps document-number locks apart from any other
// advisory lock the program takes.
constexpr std::int32_t kDocumentLockSpace = 0x444e554d;  // "DNUM"

}  // namespace

// The first character is tested separately because digits are allowed only after it: "bills_2"
// passes, while "2bills", "Bills" and "a.b" fail.
bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  if (!(name[0] == '_' || (name[0] >= 'a' && name[0] <= 'z'))) return false;
  for (char c : name) {
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

Result<std::string> FormatDocumentNumber(std::string_view format, std::int64_t n) {
  std::string out;
  bool seen = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int width = 0;
    bool zero = false;
    if (j < format.size() && format[j] == '0') {
      zero = true;
      ++j;
    }
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
      width = width * 10 + (format[j] - '0');
      ++j;
      // Checked after each digit, so a long run of digits fails before width can overflow.
      if (width > 20) return Fail(ErrorKind::kInternal, "document number format too wide");
    }
    if (j >= format.size() || format[j] != 'd' || seen) {
      return Fail(ErrorKind::kInternal,
                  "bad document number format \"" + std::string(format) + "\"");
    }
    seen = true;
    // The sign is split off so that zeros go between it and the digits: "%05d" with -7 has length
    // 2, pad 3, and gives "-0007".
    std::string digits = std::to_string(n);
    bool negative = !digits.empty() && digits[0] == '-';
    if (negative) digits.erase(0, 1);
    std::size_t len = digits.size() + (negative ? 1 : 0);
    if (static_cast<std::size_t>(width) > len) {
      std::size_t pad = width - len;
      if (zero) {
        digits.insert(0, pad, '0');
      } else {
        out.append(pad, ' ');
      }
    }
    if (negative) out += '-';
    out += digits;
    // j is at the 'd'; the loop's increment then steps past it.
    i = j;
  }
  if (!seen) {
    return Fail(ErrorKind::kInternal,
                "document number format \"" + std::string(format) + "\" has no %d");
  }
  return out;
}

Result<std::string> NextDocumentNumber(Tx& tx, std::string_view series, std::string_view table,
                                       std::string_view format) {
  // The table name is spliced into the SQL text, so it must be one of the program's own
  // constants; anything else is a programming error.
  assert(IsPlainIdentifier(table));
  // Repeats the assert's test because NDEBUG builds drop the assert.
  if (!IsPlainIdentifier(table) || series.empty()) {
    return Fail(ErrorKind::kInternal,
                "document series \"" + std::string(series) + "\" has an invalid table name");
  }
  if (auto lock = tx.Exec("SELECT pg_advisory_xact_lock($1::int4, hashtext($2))",
                          {kDocumentLockSpace, series});
      !lock) {
    return Fail(lock.error().Wrap("lock document series"));
  }
  auto row = tx.QueryRow("SELECT count(*) FROM " + std::string(table));
  if (!row) return Fail(row.error().Wrap("count documents"));
  std::int64_t n = 0;
  try {
    n = row->Int64(0);
  } catch (const ColumnError& e) {
    return Fail(ErrorKind::kInternal, std::string("count documents: ") + e.what());
  }
  // An empty table gives 1. A bad format is noticed only here, with the lock already held.
  return FormatDocumentNumber(format, n + 1);
}

Result<std::string> NextDocumentNumber(Tx& tx, const DocumentSeries& series) {
  return NextDocumentNumber(tx, series.name, series.table, series.format);
}

}  // namespace dorvex::db
