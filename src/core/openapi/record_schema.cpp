/*
 * Turns the shape and binding rules of a request record into JSON Schema. RecordSchema walks the
 * fields, asking MemberSchema for the schema of each and MemberRequired whether it must be sent.
 * Both start from baseSchema, which knows only the type, and narrow it with applyRule up to the
 * first `dive`; MemberSchema hands the rules after that to the list's items. Nested records lead
 * back into RecordSchema, and their object schemas gather in the shared Components while a `$ref`
 * stands in their place.
 */
#include "core/openapi/record_schema.hpp"

#include <algorithm>
#include <string>

namespace dorvex::openapi {

namespace {

using binding::Kind;
using binding::Rule;
using binding::Rules;
using binding::Shape;
using binding::Tag;

// Whole numbers stay integers in the JSON, so a limit of 10 is not written as 10.0; other values
// go through double.
Json numberJson(const Decimal& d) {
  if (d.IsInteger()) return d.ToInt64();
  return std::stod(d.ToString());
}

// The rules that apply to the member itself: up to a `dive`.
std::size_t diveAt(const Rules& rules, std::size_t first) {
  for (std::size_t k = first; k < rules.size(); ++k)
    if (rules[k].tag == Tag::kDive) return k;
  // Without a `dive` the end is the list's size, so callers can use the result as an exclusive
  // bound and tell by `end < rules.size()` that a `dive` was found.
  return rules.size();
}

// Looks only at the member's own rules: in {dive, required} the `required` belongs to the items,
// so a search from 0 does not find it.
bool has(const Rules& rules, std::size_t first, Tag tag) {
  std::size_t end = diveAt(rules, first);
  for (std::size_t k = first; k < end; ++k)
    if (rules[k].tag == tag) return true;
  return false;
}

Json baseSchema(const Shape& shape, Components& components) {
  switch (shape.kind) {
    case Kind::kString:
      return {{"type", "string"}};
    case Kind::kBool:
      return {{"type", "boolean"}};
    case Kind::kNumber:
      if (!shape.integer) return {{"type", "number"}};
      // Starts from the type's own floor, which later rules can only tighten: `gte 5` raises
      // minimum to 5, and `gt 0` replaces it with exclusiveMinimum 0.
      if (shape.is_unsigned) return {{"type", "integer"}, {"minimum", 0}};
      return {{"type", "integer"}};
    case Kind::kList:
      // The items get no rules here; when the list has a `dive`, MemberSchema overwrites this
      // entry with one that does.
      return {{"type", "array"},
              {"items",
               shape.element ? MemberSchema(*shape.element, {}, 0, components) : Json::object()}};
    case Kind::kUuid:
      return {{"type", "string"}, {"format", "uuid"}};
    case Kind::kDate:
      return {{"type", "string"}, {"format", "date"}};
    case Kind::kTime:
      return {{"type", "string"}, {"format", "date-time"}};
    case Kind::kRecord: {
      // Only the `$ref` goes into the member. The object schema, with those it refers to in turn,
      // joins the caller's components, where recordNeedsMembers later looks it up.
      auto s = RecordSchema(shape.record,
                            shape.fields ? shape.fields() : std::vector<binding::FieldInfo>{});
      components.merge(s.components);
      return s.json;
    }
    case Kind::kRaw:
      return Json::object();
  }
  return Json::object();
}

// Of an inclusive and an exclusive bound on the same side only the stricter is kept.
void keepStricter(Json& s, const char* inclusive, const char* exclusive, bool lower_side) {
  if (!s.contains(inclusive) || !s.contains(exclusive)) return;
  double in = s[inclusive].get<double>(), ex = s[exclusive].get<double>();
  // A tie goes to the exclusive bound, since x > 5 refuses one value more than x >= 5. With
  // minimum 6 and exclusiveMinimum 5 the inclusive one stays.
  bool exclusive_wins = lower_side ? ex >= in : ex <= in;
  s.erase(exclusive_wins ? inclusive : exclusive);
}

// Tightens a lower (or upper) bound keyword: the stricter of the two wins.
void lower(Json& s, const char* key, const Json& v) {
  // The order of the rules does not matter: minimum 3 followed by 5 gives 5, and so does 5
  // followed by 3.
  if (!s.contains(key) || s[key].get<double>() < v.get<double>()) s[key] = v;
  keepStricter(s, "minimum", "exclusiveMinimum", true);
}
void upper(Json& s, const char* key, const Json& v) {
  if (!s.contains(key) || s[key].get<double>() > v.get<double>()) s[key] = v;
  keepStricter(s, "maximum", "exclusiveMaximum", false);
}

// The keywords the comparison and format rules add.
void applyRule(Json& s, const Rule& r, Kind kind) {
  const bool text = kind == Kind::kString;
  const bool list = kind == Kind::kList;
  // The same rule counts characters, items or the value itself: `gte 3` becomes minLength 3,
  // minItems 3 or minimum 3.
  const char* min_key = text ? "minLength" : list ? "minItems" : "minimum";
  const char* max_key = text ? "maxLength" : list ? "maxItems" : "maximum";
  const bool counted = text || list;
  switch (r.tag) {
    case Tag::kGt:
      // Lengths are whole numbers and have no exclusive keyword, so `gt 3` is written as a minimum
      // of 4.
      if (counted) return lower(s, min_key, r.number.ToInt64() + 1);
      return lower(s, "exclusiveMinimum", numberJson(r.number));
    case Tag::kGte:
    case Tag::kMin:
      return lower(s, min_key, numberJson(r.number));
    case Tag::kLt:
      // `lt 5` becomes a maximum of 4. The floor of 0 is there because maxLength and maxItems may
      // not be negative.
      if (counted) return upper(s, max_key, std::max<int64_t>(r.number.ToInt64() - 1, 0));
      return upper(s, "exclusiveMaximum", numberJson(r.number));
    case Tag::kLte:
    case Tag::kMax:
      return upper(s, max_key, numberJson(r.number));
    case Tag::kLen:
      lower(s, min_key, numberJson(r.number));
      return upper(s, max_key, numberJson(r.number));
    case Tag::kOneOf: {
      Json e = Json::array();
      for (const auto& c : r.choices) {
        // Choices are held as text. For a number each one is parsed, so the enum holds 1 and not
        // "1"; a choice that does not parse is left out.
        if (text) {
          e.push_back(c);
        } else if (auto n = Decimal::Parse(c)) {
          e.push_back(numberJson(*n));
        }
      }
      s["enum"] = std::move(e);
      return;
    }
    case Tag::kEmail:
      s["format"] = "email";
      return;
    case Tag::kUuid:
      s["format"] = "uuid";
      return;
    case Tag::kNumeric:
      if (text) s["pattern"] = "^[+-]?[0-9]+(\\.[0-9]+)?$";
      return;
    case Tag::kDatetime:
      s["format"] = r.param == "2006-01-02" ? "date" : "date-time";
      return;
    // These add no keyword here: MemberSchema handles the first two after the loop, and the loops
    // stop before a `dive`.
    case Tag::kRequired:
    case Tag::kOmitEmpty:
    case Tag::kDive:
      return;
  }
}

// Whether the value a missing member leaves ("" / 0 / [] / false) satisfies the keywords.
bool emptyPasses(const Json& s, Kind kind) {
  // An absent keyword reads as 0, which for minLength and minItems means no limit.
  auto num = [&](const char* k) { return s.contains(k) ? s[k].get<double>() : 0.0; };
  switch (kind) {
    case Kind::kString:
      // Neither the formats nor the digit pattern that applyRule sets match an empty string.
      if (s.contains("format") || s.contains("pattern")) return false;
      if (s.contains("enum"))
        return std::find(s["enum"].begin(), s["enum"].end(), "") != s["enum"].end();
      return num("minLength") <= 0;
    case Kind::kList:
      return num("minItems") <= 0;
    case Kind::kNumber:
      if (s.contains("enum")) {
        for (const auto& e : s["enum"])
          if (e.get<double>() == 0) return true;
        return false;
      }
      if (s.contains("minimum") && num("minimum") > 0) return false;
      if (s.contains("maximum") && num("maximum") < 0) return false;
      // Zero fails an exclusive bound of zero as well, so a number with `gt 0` has to be sent.
      if (s.contains("exclusiveMinimum") && num("exclusiveMinimum") >= 0) return false;
      if (s.contains("exclusiveMaximum") && num("exclusiveMaximum") <= 0) return false;
      return true;
    default:
      return true;
  }
}

Json emptyValue(Kind kind) {
  if (kind == Kind::kString) return "";
  if (kind == Kind::kNumber) return 0;
  return nullptr;
}

// A bare (non-optional) record still has its members checked when it is missing.
bool recordNeedsMembers(const Shape& shape, const Json& schema, const Components& components) {
  if (shape.kind != Kind::kRecord || !schema.contains("$ref")) return false;
  // Works only after baseSchema has put the record into components. RecordSchema writes "required"
  // only when some member needs sending, so its presence is the answer.
  auto it = components.find(shape.record);
  return it != components.end() && it->second.contains("required");
}

}  // namespace

Json MemberSchema(const Shape& shape, const Rules& rules, std::size_t first,
                  Components& components) {
  Json s = baseSchema(shape, components);
  const std::size_t end = diveAt(rules, first);
  for (std::size_t k = first; k < end; ++k) applyRule(s, rules[k], shape.kind);
  // Rules after the `dive` start again at end + 1 for the element, and a further `dive` there goes
  // one list deeper. {min 1, dive, email} on a list of strings gives minItems 1 and items of
  // format email.
  if (end < rules.size() && shape.kind == Kind::kList && shape.element) {
    s["items"] = MemberSchema(*shape.element, rules, end + 1, components);
  }
  const bool required = has(rules, first, Tag::kRequired);
  const bool omitempty = has(rules, first, Tag::kOmitEmpty);
  if (shape.optional) {
    // Absent or null skips every rule but `required`; a present value meets them all.
    if (required) return s;
    // Only the JSON is taken back, because nested records are already in `components`.
    return Nullable({std::move(s), {}}).json;
  }
  if (required) {
    // `required` on a bare value refuses its empty value too.
    switch (shape.kind) {
      case Kind::kString:
        // Goes through lower so that a stricter limit survives: with `min 8` the result stays 8.
        lower(s, "minLength", 1);
        break;
      case Kind::kNumber:
        // Excludes just zero; a minimum of 1 would also refuse -3 or 0.5, which `required` lets
        // through.
        s["not"] = {{"const", 0}};
        break;
      case Kind::kBool:
        s["const"] = true;
        break;
      default:
        break;
    }
    return s;
  }
  // The alternative is added only when the empty value would fail: {omitempty, min 3} on a string
  // becomes either "" or a text of at least 3 characters, while {omitempty, max 9} needs no anyOf.
  if (omitempty && shape.kind != Kind::kList && !emptyPasses(s, shape.kind)) {
    return {{"anyOf", Json::array({{{"const", emptyValue(shape.kind)}}, std::move(s)})}};
  }
  return s;
}

bool MemberRequired(const Shape& shape, const Rules& rules, Components& components) {
  if (has(rules, 0, Tag::kRequired)) return shape.kind != Kind::kRecord || shape.optional;
  if (shape.optional || has(rules, 0, Tag::kOmitEmpty)) return false;
  // Builds the keywords afresh, without the changes `omitempty` or `required` make, and tests them
  // against what a left-out member holds. A number with `gte 1` would be left at 0, which fails,
  // so it must be sent.
  Json s = baseSchema(shape, components);
  if (recordNeedsMembers(shape, s, components)) return true;
  for (std::size_t k = 0; k < diveAt(rules, 0); ++k) applyRule(s, rules[k], shape.kind);
  return !emptyPasses(s, shape.kind);
}

Schema RecordSchema(const std::string& name, const std::vector<binding::FieldInfo>& fields) {
  Schema out;
  out.json = {{"$ref", "#/components/schemas/" + name}};
  Json object = {{"type", "object"}, {"properties", Json::object()}};
  Json required = Json::array();
  for (const auto& f : fields) {
    object["properties"][f.key] = MemberSchema(f.shape, f.rules, 0, out.components);
    if (MemberRequired(f.shape, f.rules, out.components)) required.push_back(f.key);
  }
  // The key is left out when no member is required; recordNeedsMembers relies on this.
  if (!required.empty()) object["required"] = std::move(required);
  // The record is filed beside the nested ones it collected, so the caller gets everything the
  // `$ref` needs in one Schema.
  out.components[name] = std::move(object);
  return out;
}

}  // namespace dorvex::openapi
