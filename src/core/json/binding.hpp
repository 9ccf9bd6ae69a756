#pragma once

// Request-body binding: decode a JSON body into a request record, then check the record's rules.
//
//   struct TopupRequest { std::int64_t amount = 0; std::optional<std::string> note; };
//   inline const auto kTopupRequest = dorvex::json::Record<TopupRequest>("TopupRequest")
//       .Field("amount", "Amount", &TopupRequest::amount, "required,gt=0")
//       .Field("note", "Note", &TopupRequest::note, "omitempty,max=200");
//   Result<TopupRequest> r = kTopupRequest.Bind(body_text);
//
// Decoding. Members the record does not declare are ignored; a key matches exactly, or else
// ignoring ASCII letter case. A missing member or JSON null leaves the member's default; for
// std::optional it gives nullopt. Member types: std::string, bool, integers, Decimal (JSON number,
// exact), Uuid (canonical text), Date ("YYYY-MM-DD"), Instant (RFC 3339 text), nlohmann::json
// (raw, kept as sent), records declared with their own Record, and std::optional / std::vector of
// these. A wrong JSON type, an integer out of range, a fraction for an integer or an unreadable
// id, date or time is a decode failure, as is a body that is not JSON (an empty body included),
// and so is text holding U+0000 (in a string member or anywhere in a raw one): kInvalidInput with
// the decoder's message, and no rule is checked.
//
// Rules (comma-separated, checked in order; the first failing rule of a member gives its line):
//   required   string non-empty, number non-zero, bool true, Uuid not nil, Instant set, list
//              present (missing/null fails, [] passes), optional present (even if zero)
//   omitempty  skip the member's remaining rules when it is empty/absent in the sense above
//   gt gte lt lte min max len =N   strings by characters (UTF-8 code points), lists by element
//              count, numbers by value
//   oneof=A B C  string equal to one of the space-separated words (or number equal to one)
//   email uuid numeric datetime=2006-01-02 | datetime=2006-01-02T15:04:05Z07:00   strings
//   dive       apply the rules after it to each element of a list
// A missing optional fails only on `required` (if it has one); its other rules are skipped. A
// present optional is checked as its value. A nested record's fields are checked after the
// member's own rules pass ("required" never fails on a non-optional nested record); elements of
// a list of records are checked only through `dive`, e.g. "required,min=1,dive".
//
// Failure lines, joined by "\n", each
//   Key: 'TopupRequest.Amount' Error:Field validation for 'Amount' failed on the 'gt' tag
// with paths like Request.Admin.Name and Request.Items[0].Qty (record and member names, not JSON
// keys). The error kind is kInvalidInput.
//
// A misspelt rule, or a rule that cannot apply to the member's type, throws std::invalid_argument
// when the Record is built, so it shows at start-up rather than on a request.
//
// Fields() lists the members with their parsed rules and JSON shape; the API document derives a
// request body's schema from it (core/openapi/record_schema.hpp), so the two cannot disagree.

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/values/date.hpp"
#include "core/values/decimal.hpp"
#include "core/values/uuid.hpp"

namespace dorvex::json {

template <class T>
class Record;

namespace binding_detail {

enum class Tag {
  kRequired,
  kOmitEmpty,
  kDive,
  kEmail,
  kGt,
  kGte,
  kLt,
  kLte,
  kMin,
  kMax,
  kLen,
  kOneOf,
  kUuid,
  kNumeric,
  kDatetime,
};

struct Rule {
  Tag tag;
  std::string name;                  // as written, e.g. "gt"
  std::string param;                 // text after '='
  Decimal number;                    // numeric parameter of gt..len
  std::vector<std::string> choices;  // oneof words
};
using Rules = std::vector<Rule>;

// Throws std::invalid_argument for unknown rules or bad parameters.
Rules ParseRules(std::string_view text);

enum class Kind { kString, kBool, kNumber, kList, kUuid, kDate, kTime, kRecord, kRaw };

// What the rules look at in a member value.
struct View {
  Kind kind = Kind::kRaw;
  bool nonzero = false;  // has a value, in the sense of `required`
  std::string_view text;
  Decimal number;
  std::size_t count = 0;
};

struct FieldInfo;

// A member's JSON shape as the decoder reads it.
struct Shape {
  Kind kind = Kind::kRaw;
  bool optional = false;                 // std::optional: null or absent is "no value"
  bool integer = false;                  // kNumber: an integer type (otherwise an exact decimal)
  bool is_unsigned = false;              // kNumber: an unsigned integer type
  std::shared_ptr<const Shape> element;  // kList: the element
  std::string record;                    // kRecord: the nested record's name
  std::function<std::vector<FieldInfo>()> fields;  // kRecord: its members
};

// One member of a record: JSON key, member name (failure lines), rules and shape.
struct FieldInfo {
  std::string key;
  std::string name;
  Rules rules;
  Shape shape;
};

bool HasValue(const View& v, bool via_optional);
bool Passes(const Rule& rule, const View& v, bool via_optional);
// Throws std::invalid_argument when `rule` cannot apply to members of kind `kind`.
void CheckApplies(const Rule& rule, Kind kind, std::string_view where);
std::string Line(std::string_view key, std::string_view field, std::string_view tag);
const nlohmann::json* Lookup(const nlohmann::json& object, std::string_view key);
Error Mismatch(const nlohmann::json& got, std::string_view path, std::string_view expected);
Error BadValue(std::string_view path, std::string_view why);
Error NotAnObject(const nlohmann::json& got, std::string_view record);
Error ValidationFailed(const std::vector<std::string>& lines);

// PostgreSQL text and jsonb cannot hold U+0000, and libpq would cut the value at it, so a
// request text holding one is refused rather than stored shortened.
inline constexpr std::string_view kNulText = "text must not contain a NUL character";
// Whether a string anywhere in `v` (member names included) holds U+0000.
bool HoldsNul(const nlohmann::json& v);

template <class M>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};
template <class M>
struct IsVector : std::false_type {};
template <class U, class A>
struct IsVector<std::vector<U, A>> : std::true_type {};

struct NoRecord {};

template <class M, class N>
constexpr bool kIsRecord = !std::is_same_v<N, NoRecord> && std::is_same_v<M, N>;

template <class M, class N>
constexpr Kind KindOf() {
  if constexpr (kIsRecord<M, N>)
    return Kind::kRecord;
  else if constexpr (std::is_same_v<M, std::string>)
    return Kind::kString;
  else if constexpr (std::is_same_v<M, bool>)
    return Kind::kBool;
  else if constexpr (std::is_integral_v<M> || std::is_same_v<M, Decimal>)
    return Kind::kNumber;
  else if constexpr (IsVector<M>::value)
    return Kind::kList;
  else if constexpr (std::is_same_v<M, Uuid>)
    return Kind::kUuid;
  else if constexpr (std::is_same_v<M, Date>)
    return Kind::kDate;
  else if constexpr (std::is_same_v<M, Instant>)
    return Kind::kTime;
  else if constexpr (std::is_same_v<M, nlohmann::json>)
    return Kind::kRaw;
  else
    static_assert(sizeof(M) == 0, "unsupported member type for binding");
}

// Mirrors the type structure the rules will meet, so misplaced rules fail at start-up.
template <class M, class N>
void CheckRuleTypes(const Rules& rules, std::size_t i, const std::string& where) {
  if constexpr (IsOptional<M>::value) {
    CheckRuleTypes<typename M::value_type, N>(rules, i, where);
  } else {
    for (; i < rules.size(); ++i) {
      if (rules[i].tag == Tag::kDive) {
        if constexpr (IsVector<M>::value) {
          CheckRuleTypes<typename M::value_type, N>(rules, i + 1, where + "[]");
        } else {
          throw std::invalid_argument("binding: 'dive' on " + where + ", which is not a list");
        }
        return;
      }
      CheckApplies(rules[i], KindOf<M, N>(), where);
    }
  }
}

// Whether a nested record is reachable from M without `dive` (a misuse worth refusing).
template <class M, class N>
constexpr bool RecordInList() {
  if constexpr (IsOptional<M>::value)
    return RecordInList<typename M::value_type, N>();
  else if constexpr (IsVector<M>::value)
    return true;
  else
    return false;
}

template <class M, class N>
Shape ShapeOf(const std::shared_ptr<const Record<N>>& nested) {
  Shape s;
  if constexpr (IsOptional<M>::value) {
    s = ShapeOf<typename M::value_type, N>(nested);
    s.optional = true;
  } else {
    s.kind = KindOf<M, N>();
    if constexpr (kIsRecord<M, N>) {
      s.record = nested->Name();
      s.fields = [nested] { return nested->Fields(); };
    } else if constexpr (IsVector<M>::value) {
      s.element = std::make_shared<const Shape>(ShapeOf<typename M::value_type, N>(nested));
    } else if constexpr (std::is_integral_v<M> && !std::is_same_v<M, bool>) {
      s.integer = true;
      s.is_unsigned = std::is_unsigned_v<M>;
    }
  }
  return s;
}

inline bool HasDive(const Rules& rules) {
  for (const auto& r : rules)
    if (r.tag == Tag::kDive) return true;
  return false;
}

template <class M, class N>
Status DecodeValue(const nlohmann::json& v, M& out, const std::string& path,
                   const Record<N>* nested);

template <class M, class N>
void ValidateValue(const M& val, const nlohmann::json* src, bool via_optional, const Rules& rules,
                   std::size_t i, const std::string& key, const std::string& field,
                   std::vector<std::string>& lines, const Record<N>* nested);

}  // namespace binding_detail

// A request record's JSON members and rules. Immutable once built; Field returns a new Record,
// so definitions chain. Safe to use from many threads.
template <class T>
class Record {
 public:
  explicit Record(std::string name)
      : name_(std::move(name)), fields_(std::make_shared<const std::vector<FieldSpec>>()) {}

  const std::string& Name() const { return name_; }

  // `key` is the JSON member, `name` the member name used in failure lines.
  template <class M>
  Record Field(std::string key, std::string name, M T::*member, std::string_view rules = {}) const {
    return add<M, binding_detail::NoRecord>(std::move(key), std::move(name), member, rules,
                                            nullptr);
  }

  // A member holding a nested record (directly, optional, or in a list with `dive`).
  template <class M, class N>
  Record Field(std::string key, std::string name, M T::*member, std::string_view rules,
               const Record<N>& nested) const {
    return add<M, N>(std::move(key), std::move(name), member, rules,
                     std::make_shared<const Record<N>>(nested));
  }

  Result<T> Bind(std::string_view body) const {
    auto parsed = ParseJson(body);
    if (!parsed) return std::unexpected(parsed.error());
    return Bind<nlohmann::json>(*parsed);
  }

  // An already parsed body (a template only so that text never converts to JSON implicitly).
  template <class J>
  requires std::same_as<J, nlohmann::json> Result<T> Bind(const J& body)
  const {
    T out{};
    if (body.is_null()) {
      // "null" decodes to an all-default record, which the rules then judge.
    } else if (!body.is_object()) {
      return std::unexpected(binding_detail::NotAnObject(body, name_));
    } else if (auto s = DecodeInto(body, out, name_); !s) {
      return std::unexpected(s.error());
    }
    std::vector<std::string> lines;
    Validate(out, &body, name_ + ".", lines);
    if (!lines.empty()) return std::unexpected(binding_detail::ValidationFailed(lines));
    return out;
  }

  // For nesting: decode an object's members into `out`; `path` names it in decode messages.
  Status DecodeInto(const nlohmann::json& object, T& out, const std::string& path) const {
    for (const auto& f : *fields_) {
      if (const nlohmann::json* v = binding_detail::Lookup(object, f.key)) {
        if (auto s = f.decode(*v, out, path + "." + f.key); !s) return s;
      }
    }
    return Ok();
  }

  // The members in declaration order, for the API document.
  std::vector<binding_detail::FieldInfo> Fields() const {
    std::vector<binding_detail::FieldInfo> out;
    for (const auto& f : *fields_) out.push_back({f.key, f.name, *f.rules, f.shape});
    return out;
  }

  // For nesting: append the failure lines of `value`, decoded from `src`, with keys under
  // `prefix` (e.g. "Request.Admin.").
  void Validate(const T& value, const nlohmann::json* src, const std::string& prefix,
                std::vector<std::string>& lines) const {
    for (const auto& f : *fields_) {
      const nlohmann::json* v =
          src != nullptr && src->is_object() ? binding_detail::Lookup(*src, f.key) : nullptr;
      f.validate(value, v, prefix + f.name, f.name, lines);
    }
  }

 private:
  struct FieldSpec {
    std::string key;
    std::string name;
    std::shared_ptr<const binding_detail::Rules> rules;
    binding_detail::Shape shape;
    std::function<Status(const nlohmann::json&, T&, const std::string&)> decode;
    std::function<void(const T&, const nlohmann::json*, const std::string&, const std::string&,
                       std::vector<std::string>&)>
        validate;
  };

  template <class M, class N>
  Record add(std::string key, std::string name, M T::*member, std::string_view rule_text,
             std::shared_ptr<const Record<N>> nested) const {
    using namespace binding_detail;
    auto rules = std::make_shared<const Rules>(ParseRules(rule_text));
    CheckRuleTypes<M, N>(*rules, 0, name_ + "." + name);
    if constexpr (!std::is_same_v<N, NoRecord>) {
      if (RecordInList<M, N>() && !HasDive(*rules)) {
        throw std::invalid_argument("binding: " + name_ + "." + name +
                                    " holds a list of records and needs 'dive'");
      }
    }
    FieldSpec f;
    f.key = std::move(key);
    f.name = std::move(name);
    f.rules = rules;
    f.shape = ShapeOf<M, N>(nested);
    f.decode = [member, nested](const nlohmann::json& v, T& out, const std::string& path) {
      return DecodeValue<M, N>(v, out.*member, path, nested.get());
    };
    f.validate = [member, nested, rules](const T& obj, const nlohmann::json* src,
                                         const std::string& key, const std::string& field,
                                         std::vector<std::string>& lines) {
      ValidateValue<M, N>(obj.*member, src, false, *rules, 0, key, field, lines, nested.get());
    };
    auto fields = std::make_shared<std::vector<FieldSpec>>(*fields_);
    fields->push_back(std::move(f));
    Record r = *this;
    r.fields_ = std::move(fields);
    return r;
  }

  std::string name_;
  std::shared_ptr<const std::vector<FieldSpec>> fields_;
};

namespace binding_detail {

template <class M, class N>
Status DecodeValue(const nlohmann::json& v, M& out, const std::string& path,
                   const Record<N>* nested) {
  if constexpr (std::is_same_v<M, nlohmann::json>) {
    if (HoldsNul(v)) return std::unexpected(BadValue(path, kNulText));
    out = v;
    return Ok();
  } else if constexpr (IsOptional<M>::value) {
    if (v.is_null()) {
      out.reset();
      return Ok();
    }
    typename M::value_type x{};
    if (auto s = DecodeValue<typename M::value_type, N>(v, x, path, nested); !s) return s;
    out = std::move(x);
    return Ok();
  } else {
    if (v.is_null()) return Ok();  // null leaves the default, like a missing member
    if constexpr (IsVector<M>::value) {
      if (!v.is_array()) return std::unexpected(Mismatch(v, path, "array"));
      M items;
      items.reserve(v.size());
      for (std::size_t i = 0; i < v.size(); ++i) {
        typename M::value_type x{};
        auto s = DecodeValue<typename M::value_type, N>(
            v[i], x, path + "[" + std::to_string(i) + "]", nested);
        if (!s) return s;
        items.push_back(std::move(x));
      }
      out = std::move(items);
      return Ok();
    } else if constexpr (kIsRecord<M, N>) {
      if (!v.is_object()) return std::unexpected(Mismatch(v, path, "object"));
      return nested->DecodeInto(v, out, path);
    } else if constexpr (std::is_same_v<M, std::string>) {
      if (!v.is_string()) return std::unexpected(Mismatch(v, path, "string"));
      const auto& text = v.get_ref<const std::string&>();
      if (text.find('\0') != std::string::npos) return std::unexpected(BadValue(path, kNulText));
      out = text;
      return Ok();
    } else if constexpr (std::is_same_v<M, bool>) {
      if (!v.is_boolean()) return std::unexpected(Mismatch(v, path, "bool"));
      out = v.get<bool>();
      return Ok();
    } else if constexpr (std::is_integral_v<M>) {
      if (v.is_number_unsigned()) {
        auto x = v.get<std::uint64_t>();
        if (x > static_cast<std::uint64_t>(std::numeric_limits<M>::max()))
          return std::unexpected(Mismatch(v, path, "integer (out of range)"));
        out = static_cast<M>(x);
        return Ok();
      }
      if (v.is_number_integer()) {
        auto x = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<M>) {
          if (x < 0) return std::unexpected(Mismatch(v, path, "unsigned integer"));
          if (static_cast<std::uint64_t>(x) > std::numeric_limits<M>::max())
            return std::unexpected(Mismatch(v, path, "integer (out of range)"));
        } else {
          if (x < std::numeric_limits<M>::min() || x > std::numeric_limits<M>::max())
            return std::unexpected(Mismatch(v, path, "integer (out of range)"));
        }
        out = static_cast<M>(x);
        return Ok();
      }
      return std::unexpected(Mismatch(v, path, "integer"));
    } else if constexpr (std::is_same_v<M, Decimal>) {
      if (!v.is_number()) return std::unexpected(Mismatch(v, path, "number"));
      auto d = DecimalFromJson(v);
      if (!d) return std::unexpected(BadValue(path, d.error().message));
      out = *d;
      return Ok();
    } else if constexpr (std::is_same_v<M, Uuid> || std::is_same_v<M, Date> ||
                         std::is_same_v<M, Instant>) {
      if (!v.is_string()) return std::unexpected(Mismatch(v, path, "string"));
      const auto& text = v.get_ref<const std::string&>();
      auto r = [&] {
        if constexpr (std::is_same_v<M, Uuid>)
          return Uuid::Parse(text);
        else if constexpr (std::is_same_v<M, Date>)
          return Date::Parse(text);
        else
          return ParseRfc3339(text);
      }();
      if (!r) return std::unexpected(BadValue(path, r.error().message));
      out = *r;
      return Ok();
    } else {
      static_assert(sizeof(M) == 0, "unsupported member type for binding");
    }
  }
}

inline std::size_t Utf8Length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

template <class M, class N>
View MakeView(const M& val, const nlohmann::json* src) {
  View v;
  v.kind = KindOf<M, N>();
  if constexpr (kIsRecord<M, N>) {
    v.nonzero = true;
  } else if constexpr (std::is_same_v<M, std::string>) {
    v.text = val;
    v.count = Utf8Length(val);
    v.nonzero = !val.empty();
  } else if constexpr (std::is_same_v<M, bool>) {
    v.nonzero = val;
  } else if constexpr (std::is_integral_v<M> || std::is_same_v<M, Decimal>) {
    v.number = Decimal(val);
    v.nonzero = !v.number.IsZero();
  } else if constexpr (IsVector<M>::value) {
    v.count = val.size();
    // Missing or null is "no list"; [] is an empty list that is present.
    v.nonzero = !val.empty() || (src != nullptr && src->is_array());
  } else if constexpr (std::is_same_v<M, Uuid>) {
    v.nonzero = !val.IsNil();
  } else if constexpr (std::is_same_v<M, Date>) {
    v.nonzero = true;
  } else if constexpr (std::is_same_v<M, Instant>) {
    v.nonzero = val != Instant{};
  } else if constexpr (std::is_same_v<M, nlohmann::json>) {
    v.nonzero = !val.is_null();
  }
  return v;
}

template <class M, class N>
void ValidateValue(const M& val, const nlohmann::json* src, bool via_optional, const Rules& rules,
                   std::size_t i, const std::string& key, const std::string& field,
                   std::vector<std::string>& lines, const Record<N>* nested) {
  if constexpr (IsOptional<M>::value) {
    if (!val.has_value()) {
      if (i < rules.size() && rules[i].tag == Tag::kOmitEmpty) return;
      for (std::size_t k = i; k < rules.size() && rules[k].tag != Tag::kDive; ++k) {
        if (rules[k].tag == Tag::kRequired) {
          lines.push_back(Line(key, field, rules[k].name));
          return;
        }
      }
      return;
    }
    ValidateValue<typename M::value_type, N>(*val, src, true, rules, i, key, field, lines, nested);
  } else {
    const View view = MakeView<M, N>(val, src);
    std::size_t k = i;
    if constexpr (kIsRecord<M, N>) {
      if (k < rules.size() && rules[k].tag == Tag::kRequired) ++k;
    }
    for (; k < rules.size(); ++k) {
      const Rule& r = rules[k];
      if (r.tag == Tag::kOmitEmpty) {
        if (!HasValue(view, via_optional)) return;
        continue;
      }
      if (r.tag == Tag::kDive) {
        if constexpr (IsVector<M>::value) {
          for (std::size_t j = 0; j < val.size(); ++j) {
            const nlohmann::json* es =
                src != nullptr && src->is_array() && j < src->size() ? &(*src)[j] : nullptr;
            const std::string idx = "[" + std::to_string(j) + "]";
            const typename M::value_type& elem = val[j];
            ValidateValue<typename M::value_type, N>(elem, es, false, rules, k + 1, key + idx,
                                                     field + idx, lines, nested);
          }
        }
        return;
      }
      if (!Passes(r, view, via_optional)) {
        lines.push_back(Line(key, field, r.name));
        return;
      }
    }
    if constexpr (kIsRecord<M, N>) nested->Validate(val, src, key + ".", lines);
  }
}

}  // namespace binding_detail
}  // namespace dorvex::json
