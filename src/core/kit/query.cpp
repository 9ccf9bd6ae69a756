/*
 * Reads lenient list windows, where bad values become defaults instead of errors, and holds the
 * non-template helpers that QueryRecord's readers call.
 */
#include "core/kit/query.hpp"

#include <algorithm>
#include <charconv>

namespace dorvex::kit {

int64_t ReadLimit(std::string_view limit, const LenientPage& rule) {
  auto l = ReadInteger(limit);
  if (!l) return rule.absent;
  if (*l < 1) return rule.below_one;
  // With max 200 a limit of 500 becomes 200; with max 0 it stays 500.
  return rule.max > 0 ? std::min(*l, rule.max) : *l;
}

Paging ReadPage(std::string_view limit, std::string_view offset, const LenientPage& rule) {
  Paging p;
  p.limit = ReadLimit(limit, rule);
  auto o = ReadInteger(offset);
  p.offset = o && *o > 0 ? *o : 0;
  return p;
}

namespace query_detail {

Error Refusal(std::string_view text) { return Error(ErrorKind::kInvalidInput, std::string(text)); }

std::string Folded(std::string_view text, Case c) {
  // Under kUpper, " vip " becomes "VIP".
  return c == Case::kUpper ? text::Upper(text::Trim(text)) : text::Lower(text::Trim(text));
}

openapi::Schema EnumSchema(const std::vector<std::string>& values) {
  return openapi::EnumOf(values);
}

}  // namespace query_detail

}  // namespace dorvex::kit
