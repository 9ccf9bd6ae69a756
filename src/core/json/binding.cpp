/*
 * Parses comma-separated rule text into Rule records, tests values against them, and words the
 * errors for JSON that does not fit. The calls build on each other: ParseRules settles names and
 * parameters, CheckApplies then refuses a rule on a kind of value it cannot judge, and Passes
 * relies on both having succeeded. A bad rule is thrown as std::invalid_argument, while bad input
 * comes back as an Error of kind kInvalidInput, built from a JSON value or from message lines
 * joined at the end. Nothing is kept between calls; each function works from its arguments and a
 * few constants.
 */
#include "core/json/binding.hpp"

#include <stdexcept>

namespace dorvex::json::binding_detail {
namespace {

// Folds A-Z only, so the result does not depend on the locale; bytes outside ASCII must match
// exactly.
bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// "'in progress' done" gives "in progress" and "done". A quote that is never closed runs to the
// end of the text, and '' gives an empty word.
std::vector<std::string> splitChoices(std::string_view param) {
  // Space-separated words; a word may be single-quoted to hold spaces.
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < param.size()) {
    if (param[i] == ' ') {
      ++i;
      continue;
    }
    if (param[i] == '\'') {
      std::size_t end = param.find('\'', i + 1);
      if (end == std::string_view::npos) end = param.size();
      out.emplace_back(param.substr(i + 1, end - i - 1));
      // Steps past the closing quote. Without one, i becomes size + 1, which still ends the loop.
      i = end + 1;
    } else {
      std::size_t end = param.find(' ', i);
      if (end == std::string_view::npos) end = param.size();
      out.emplace_back(param.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

// The parameter is unsigned so that the 0x80 test works: held in a signed char, byte 0xC3 would be
// -61 and fail it.
bool isAtext(unsigned char c) {
  if (c >= 0x80) return true;  // internationalised addresses
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

bool isLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}
bool isAlnum(unsigned char c) { return isLetter(c) || (c >= '0' && c <= '9'); }

// Dotted local part (or a quoted one) and a host name of at least two labels whose last label
// begins and ends with a letter, or a bracketed address literal.
bool isEmail(std::string_view s) {
  // Splits at the last '@', because a quoted local part may hold one itself, as in
  // "a@b"@example.com.
  std::size_t at = s.rfind('@');
  // Both sides must be non-empty; the front() and back() calls below depend on it.
  if (at == std::string_view::npos || at == 0 || at + 1 >= s.size()) return false;
  std::string_view local = s.substr(0, at), domain = s.substr(at + 1);
  if (local.size() > 64 || domain.size() > 255) return false;
  // The size test keeps a lone quote from counting as both the opening and the closing one; it
  // goes to the other branch, where isAtext refuses it.
  if (local.size() >= 2 && local.front() == '"' && local.back() == '"') {
    for (std::size_t i = 1; i + 1 < local.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(local[i]);
      if (c < 0x20 || c == '"') return false;
      // Skips the character after a backslash, so an escaped quote does not end up in the test
      // above.
      if (c == '\\') ++i;
    }
  } else {
    if (local.front() == '.' || local.back() == '.') return false;
    for (std::size_t i = 0; i < local.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(local[i]);
      if (c == '.') {
        // Reading i + 1 stays in range because a local part ending in '.' was refused above.
        if (local[i + 1] == '.') return false;
      } else if (!isAtext(c)) {
        return false;
      }
    }
  }
  if (domain.front() == '[') {
    // Three characters is the least that leaves something between the brackets. [IPv6:2001:db8::1]
    // passes, since its letters, digits, dots and colons are all accepted.
    if (domain.back() != ']' || domain.size() < 3) return false;
    for (char c : domain.substr(1, domain.size() - 2))
      if (!(isAlnum(static_cast<unsigned char>(c)) || c == '.' || c == ':')) return false;
    return true;
  }
  // Drops one trailing dot, so "example.com." is read as "example.com". With two, an empty label
  // is left over and refused below.
  if (domain.back() == '.') domain.remove_suffix(1);
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = domain.find('.', start);
    // For "mail.example.com" start takes the values 0, 5 and 13, giving "mail", "example" and
    // "com". After the last dot the count is npos, which takes the rest.
    labels.push_back(domain.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (labels.size() < 2) return false;
  for (std::string_view l : labels) {
    // The empty test has to come before front() and back(); it also refuses "a..b".
    if (l.empty() || l.size() > 63) return false;
    if (!isAlnum(static_cast<unsigned char>(l.front())) ||
        !isAlnum(static_cast<unsigned char>(l.back())))
      return false;
    for (char c : l) {
      unsigned char u = static_cast<unsigned char>(c);
      if (!(isAlnum(u) || c == '-' || c == '_' || c == '~')) return false;
    }
  }
  std::string_view tld = labels.back();
  return isLetter(static_cast<unsigned char>(tld.front())) &&
         isLetter(static_cast<unsigned char>(tld.back()));
}

// An optional sign, digits, then optionally a dot with more digits. "-12.50" passes; "", "+",
// ".5", "5." and "1e3" do not.
bool isNumericText(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == start) return false;
  if (i < s.size() && s[i] == '.') {
    std::size_t f = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == f) return false;
  }
  return i == s.size();
}

// These two layouts are compared as plain text to pick a parser; neither is interpreted as a
// format. Supporting another one needs a change both in ParseRules and in Passes.
constexpr std::string_view kDateLayout = "2006-01-02";
constexpr std::string_view kRfc3339Layout = "2006-01-02T15:04:05Z07:00";

const char* kindName(Kind k) {
  switch (k) {
    case Kind::kString:
      return "text";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kList:
      return "list";
    case Kind::kUuid:
      return "uuid";
    case Kind::kDate:
      return "date";
    case Kind::kTime:
      return "time";
    case Kind::kRecord:
      return "record";
    case Kind::kRaw:
      return "raw JSON";
  }
  return "value";
}

// Size or value the comparison rules compare with their parameter.
Decimal measure(const View& v) {
  if (v.kind == Kind::kNumber) return v.number;
  return Decimal(static_cast<std::int64_t>(v.count));
}

// A number is shown with its value, as in "number 1.5"; a string, list or object is named by type
// only, so its content stays out of the message.
std::string typeName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "number " + v.dump();
    case nlohmann::json::value_t::boolean:
      return "bool";
    default:
      return v.type_name();
  }
}

}  // namespace

// "required,oneof=a b" gives two rules, in the order written. Commas are split first, even inside
// quotes, so a parameter cannot contain one.
Rules ParseRules(std::string_view text) {
  Rules rules;
  if (text.empty()) return rules;
  std::size_t start = 0;
  // The <= lets an empty item after a trailing comma be seen: "required," has size 9, start
  // becomes 9, and the empty name is refused as unknown. After the last item start is size + 1,
  // which ends the loop.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string_view item = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    // Only the first '=' separates, so "oneof=a=b" has the parameter "a=b".
    std::size_t eq = item.find('=');
    Rule r;
    r.name = std::string(item.substr(0, eq));
    r.param = eq == std::string_view::npos ? std::string() : std::string(item.substr(eq + 1));
    auto bad = [&](std::string_view why) {
      return std::invalid_argument("binding: rule '" + std::string(item) +
                                   "': " + std::string(why));
    };
    struct Known {
      std::string_view name;
      Tag tag;
      bool needs_param;
    };
    static constexpr Known kKnown[] = {
        {"required", Tag::kRequired, false},
        {"omitempty", Tag::kOmitEmpty, false},
        {"dive", Tag::kDive, false},
        {"email", Tag::kEmail, false},
        {"gt", Tag::kGt, true},
        {"gte", Tag::kGte, true},
        {"lt", Tag::kLt, true},
        {"lte", Tag::kLte, true},
        {"min", Tag::kMin, true},
        {"max", Tag::kMax, true},
        {"len", Tag::kLen, true},
        {"oneof", Tag::kOneOf, true},
        {"uuid", Tag::kUuid, false},
        {"numeric", Tag::kNumeric, false},
        {"datetime", Tag::kDatetime, true},
    };
    const Known* known = nullptr;
    for (const auto& k : kKnown)
      if (k.name == r.name) known = &k;
    if (known == nullptr) throw bad("unknown rule");
    r.tag = known->tag;
    if (known->needs_param && r.param.empty()) throw bad("needs a parameter");
    // Tests for the '=' itself, so "required=" is refused as well.
    if (!known->needs_param && eq != std::string_view::npos) throw bad("takes no parameter");
    switch (r.tag) {
      case Tag::kGt:
      case Tag::kGte:
      case Tag::kLt:
      case Tag::kLte:
      case Tag::kMin:
      case Tag::kMax:
      case Tag::kLen: {
        // Parsed once here, so Passes can compare with r.number directly.
        auto n = Decimal::Parse(r.param);
        if (!n) throw bad("parameter is not a number");
        r.number = *n;
        break;
      }
      case Tag::kOneOf:
        r.choices = splitChoices(r.param);
        // A parameter of spaces alone passes the earlier empty test but yields no words.
        if (r.choices.empty()) throw bad("needs at least one value");
        break;
      case Tag::kDatetime:
        if (r.param != kDateLayout && r.param != kRfc3339Layout) throw bad("unsupported layout");
        break;
      default:
        break;
    }
    rules.push_back(std::move(r));
  }
  return rules;
}

void CheckApplies(const Rule& rule, Kind kind, std::string_view where) {
  bool ok = true;
  switch (rule.tag) {
    case Tag::kRequired:
    case Tag::kOmitEmpty:
    case Tag::kDive:
      break;
    case Tag::kGt:
    case Tag::kGte:
    case Tag::kLt:
    case Tag::kLte:
    case Tag::kMin:
    case Tag::kMax:
    case Tag::kLen:
      ok = kind == Kind::kString || kind == Kind::kList || kind == Kind::kNumber;
      // Strings and lists are compared by their count, so the bound must be whole: "min=1.5" is
      // accepted for a number and refused for a string.
      if (ok && kind != Kind::kNumber && !rule.number.IsInteger()) ok = false;
      break;
    case Tag::kOneOf:
      ok = kind == Kind::kString || kind == Kind::kNumber;
      if (ok && kind == Kind::kNumber) {
        // One choice that is not a number rules out the whole list for a numeric field.
        for (const auto& c : rule.choices) ok = ok && Decimal::Parse(c).has_value();
      }
      break;
    case Tag::kEmail:
    case Tag::kDatetime:
      ok = kind == Kind::kString;
      break;
    case Tag::kUuid:
      ok = kind == Kind::kString || kind == Kind::kUuid;
      break;
    case Tag::kNumeric:
      ok = kind == Kind::kString || kind == Kind::kNumber;
      break;
  }
  if (!ok) {
    throw std::invalid_argument("binding: rule '" + rule.name + (rule.param.empty() ? "" : "=") +
                                rule.param + "' cannot apply to " + std::string(where) + " (" +
                                kindName(kind) + ")");
  }
}

// With nonzero false, a number passes when it came through an optional and fails otherwise; a list
// or raw value ignores via_optional.
bool HasValue(const View& v, bool via_optional) {
  // A present optional counts as having a value even when it holds zero; a list counts only
  // when it was sent.
  if (v.kind == Kind::kList || v.kind == Kind::kRaw) return v.nonzero;
  return via_optional || v.nonzero;
}

// Expects a pair that CheckApplies accepted: the comparisons read number or count, and the text
// rules read v.text, without checking the kind again.
bool Passes(const Rule& r, const View& v, bool via_optional) {
  switch (r.tag) {
    case Tag::kRequired:
      return HasValue(v, via_optional);
    // These two reject nothing here.
    case Tag::kOmitEmpty:
    case Tag::kDive:
      return true;
    case Tag::kGt:
      return measure(v) > r.number;
    case Tag::kGte:
    case Tag::kMin:
      return measure(v) >= r.number;
    case Tag::kLt:
      return measure(v) < r.number;
    case Tag::kLte:
    case Tag::kMax:
      return measure(v) <= r.number;
    case Tag::kLen:
      return measure(v) == r.number;
    case Tag::kOneOf:
      for (const auto& c : r.choices) {
        if (v.kind == Kind::kString) {
          if (v.text == c) return true;
        } else {
          auto n = Decimal::Parse(c);
          if (n && *n == v.number) return true;
        }
      }
      return false;
    case Tag::kEmail:
      return isEmail(v.text);
    case Tag::kUuid:
      return v.kind == Kind::kUuid || Uuid::Parse(v.text).has_value();
    case Tag::kNumeric:
      return v.kind == Kind::kNumber || isNumericText(v.text);
    case Tag::kDatetime:
      // ParseRules admits just two layouts, so anything but the date layout means RFC 3339.
      return r.param == kDateLayout ? Date::Parse(v.text).has_value()
                                    : ParseRfc3339(v.text).has_value();
  }
  return false;
}

std::string Line(std::string_view key, std::string_view field, std::string_view tag) {
  std::string s;
  // The fixed wording takes 58 characters, so 64 spare ones avoid a second allocation.
  s.reserve(key.size() + field.size() + tag.size() + 64);
  s.append("Key: '").append(key).append("' Error:Field validation for '").append(field);
  s.append("' failed on the '").append(tag).append("' tag");
  return s;
}

// An exact match wins over one that differs in case. Among several of the latter the first in key
// order is taken: for "name", "NAME" comes before "Name". The pointer refers into `object` and is
// valid only while that member exists. Null means no such key.
const nlohmann::json* Lookup(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it != object.end()) return &*it;
  for (auto i = object.begin(); i != object.end(); ++i)
    if (asciiEqualFold(i.key(), key)) return &*i;
  return nullptr;
}

Error Mismatch(const nlohmann::json& got, std::string_view path, std::string_view expected) {
  return Error(ErrorKind::kInvalidInput, "json: cannot unmarshal " + typeName(got) +
                                             " into field " + std::string(path) + " of type " +
                                             std::string(expected));
}

Error BadValue(std::string_view path, std::string_view why) {
  return Error(ErrorKind::kInvalidInput,
               "json: field " + std::string(path) + ": " + std::string(why));
}

Error NotAnObject(const nlohmann::json& got, std::string_view record) {
  return Error(ErrorKind::kInvalidInput,
               "json: cannot unmarshal " + typeName(got) + " into " + std::string(record));
}

bool HoldsNul(const nlohmann::json& v) {
  // Walked with an explicit stack: a raw member may nest as deep as the body allows.
  std::vector<const nlohmann::json*> todo{&v};
  while (!todo.empty()) {
    const nlohmann::json& j = *todo.back();
    todo.pop_back();
    if (j.is_string()) {
      // The string knows its length, so find sees a NUL in the middle where C string functions
      // would stop.
      if (j.get_ref<const std::string&>().find('\0') != std::string::npos) return true;
    } else if (j.is_object()) {
      for (auto it = j.begin(); it != j.end(); ++it) {
        // Keys are tested as well as values, at every depth.
        if (it.key().find('\0') != std::string::npos) return true;
        todo.push_back(&it.value());
      }
    } else if (j.is_array()) {
      for (const auto& e : j) todo.push_back(&e);
    }
  }
  return false;
}

Error ValidationFailed(const std::vector<std::string>& lines) {
  std::string msg;
  for (const auto& l : lines) {
    // Puts the newline between lines, not after the last: "a" and "b" give "a\nb".
    if (!msg.empty()) msg += '\n';
    msg += l;
  }
  return Error(ErrorKind::kInvalidInput, std::move(msg));
}

}  // namespace dorvex::json::binding_detail
