#include "core/db/document_number_max.hpp"

#include <cctype>
#include <optional>

namespace dorvex::db {

namespace {

// Must equal the lock space of NextDocumentNumber: both take the same lock for a series.
constexpr std::int32_t kDocumentLockSpace = 0x444e554d;  // "DNUM"

// The regular expression of a number in `format` ("CB-%05d" → "^CB-([0-9]+)$"); only formats
// whose text around the number is letters, digits, '-' and '_' are accepted.
std::optional<std::string> numberPattern(std::string_view format) {
  auto pos = format.find('%');
  if (pos == std::string_view::npos) return std::nullopt;
  auto end = format.find('d', pos);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view before = format.substr(0, pos), after = format.substr(end + 1);
  auto plain = [](std::string_view s) {
    for (char c : s) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
    }
    return true;
  };
  if (!plain(before) || !plain(after)) return std::nullopt;
  return "^" + std::string(before) + "([0-9]+)" + std::string(after) + "$";
}

}  // namespace

Result<std::string> NextDocumentNumberAfterHighest(Tx& tx, const DocumentSeries& series,
                                                   std::string_view column) {
  auto pattern = numberPattern(series.format);
  if (!IsPlainIdentifier(series.table) || !IsPlainIdentifier(column) || !pattern ||
      series.name.empty()) {
    return Fail(ErrorKind::kInternal,
                "document series \"" + std::string(series.name) + "\" cannot be numbered");
  }
  if (auto lock = tx.Exec("SELECT pg_advisory_xact_lock($1::int4, hashtext($2))",
                          {kDocumentLockSpace, series.name});
      !lock) {
    return Fail(lock.error().Wrap("lock document series"));
  }
  auto row = tx.QueryRow("SELECT COALESCE(MAX(substring(" + std::string(column) +
                             " FROM $1)::bigint), 0) FROM " + std::string(series.table),
                         {*pattern});
  if (!row) return Fail(row.error().Wrap("highest document number"));
  std::int64_t n = 0;
  try {
    n = row->Int64(0);
  } catch (const ColumnError& e) {
    return Fail(ErrorKind::kInternal, std::string("highest document number: ") + e.what());
  }
  return FormatDocumentNumber(series.format, n + 1);
}

}  // namespace dorvex::db
