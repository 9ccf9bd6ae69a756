/*
 * Builds the text of two kinds of statement parameter, search patterns and integer array literals.
 */
#include "core/db/sql.hpp"

namespace dorvex::db {

std::string ContainsPattern(std::string_view text) {
  std::string out = "%";
  for (char ch : text) {
    // For example, "5%_a" becomes "%5\%\_a%".
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  return out + "%";
}

std::string IdArray(const std::vector<uint64_t>& ids) {
  std::string out = "{";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(ids[i]);
  }
  return out + "}";
}

}  // namespace dorvex::db
