#pragma once

#include <span>
#include <string>
#include <string_view>

// Text helpers every module uses for input normalisation and messages. ASCII case rules only:
// codes, statuses and e-mail addresses are ASCII in this system.
namespace dorvex::text {

// Without leading and trailing spaces, tabs, carriage returns, new lines, form and line feeds.
std::string Trim(std::string_view s);
std::string Upper(std::string_view s);
std::string Lower(std::string_view s);
// Codes, room numbers, statuses and priorities: trimmed and upper-cased.
inline std::string NormalizeCode(std::string_view s) { return Upper(Trim(s)); }
bool OneOf(std::string_view value, std::span<const std::string_view> allowed);
// Characters of UTF-8 text as the database counts them for varchar(n): code points, not bytes.
size_t Length(std::string_view s);
// The text in double quotes with quotes and backslashes escaped and control characters written
// as \n, \r, \t or \xNN, so a value quoted in a message can never break the line it sits on.
std::string Quote(std::string_view s);

}  // namespace dorvex::text
