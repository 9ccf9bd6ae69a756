/*
 * Builds new strings, or a count or match result, from text views by scanning bytes without any
 * locale; the strings returned are copies, so the input may go away afterwards.
 */
#include "core/values/text.hpp"

#include <algorithm>
#include <cstdio>

namespace dorvex::text {

std::string Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  auto first = s.find_first_not_of(kSpace);
  // Empty or all-blank input ends here, so the length below is only computed when both ends exist.
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kSpace);
  // For "  a b " first is 2 and last is 4, which keeps three characters: "a b".
  return std::string(s.substr(first, last - first + 1));
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

bool OneOf(std::string_view value, std::span<const std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char ch : s) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Read as unsigned, bytes from 0x80 up miss this branch, so UTF-8 sequences pass through
        // whole, while byte 0x1b is written as \x1b.
        if (ch < 0x20 || ch == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", ch);
          out += buf;
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  return out + "\"";
}

size_t Length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;  // continuation bytes do not start a character
  return n;
}

}  // namespace dorvex::text
