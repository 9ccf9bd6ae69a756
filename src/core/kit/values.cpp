/*
 * Turns request text into typed values, answering with the caller's own error when the text does
 * not parse. ParsePaging reads both of its values through ReadInteger, which trims first; ParseId
 * reads its text as it stands.
 */
#include "core/kit/values.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/values/text.hpp"

namespace dorvex::kit {

std::optional<int64_t> ReadInteger(std::string_view raw) {
  const std::string trimmed = text::Trim(raw);
  std::string_view t = trimmed;
  if (t.empty()) return std::nullopt;
  // from_chars takes a '-' but no '+', so "+5" would fail without this.
  if (t.front() == '+') t.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Overflow shows in ec and trailing text in end: "12x" stops at the x.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

Result<Uuid> ParseUuid(std::string_view text, const Error& invalid) {
  auto id = Uuid::Parse(text);
  if (!id) return Fail(invalid);
  return *id;
}

Result<uint64_t> ParseId(std::string_view text, const Error& invalid) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return Fail(invalid);
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v == 0) return Fail(invalid);
  return v;
}

Result<Paging> ParsePaging(std::string_view limit, std::string_view offset, PageRule rule,
                           const Error& invalid) {
  Paging p{rule.fallback, 0};
  if (!limit.empty()) {
    auto v = ReadInteger(limit);
    if (!v || *v < 0) return Fail(invalid);
    // A limit of 0 leaves the fallback in place; under the default rule 500 becomes 200.
    if (*v > 0) p.limit = std::min(*v, rule.max);
  }
  if (!offset.empty()) {
    auto v = ReadInteger(offset);
    if (!v || *v < 0) return Fail(invalid);
    p.offset = *v;
  }
  return p;
}

}  // namespace dorvex::kit
