#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/http/context.hpp"
#include "core/kit/values.hpp"
#include "core/openapi/doc.hpp"
#include "core/values/date.hpp"
#include "core/values/text.hpp"
#include "core/values/uuid.hpp"

// A list route's query parameters as one record, the way json::Record is a body's:
//
//   struct RoomListQuery {
//     bool include_inactive = false;
//     kit::Paging paging;
//     std::optional<Uuid> room_type_id;
//     std::optional<std::string> status;
//   };
//   const kit::QueryRecord<RoomListQuery>& RoomListQueryRecord() {
//     static const auto r = kit::QueryRecord<RoomListQuery>()
//         .Flag("include_inactive", &RoomListQuery::include_inactive)
//         .Page(&RoomListQuery::paging, kit::StrictPage{kRoomPage, "invalid input: invalid pagination"})
//         .Id("room_type_id", &RoomListQuery::room_type_id, "invalid input: invalid uuid")
//         .Enum("status", &RoomListQuery::status, kRoomStatuses, "invalid input: unsupported status");
//     return r;
//   }
//
//   auto q = kit::BindQuery(c, RoomListQueryRecord());   // 400 with the field's text, or the record
//   if (!q) return;
//
//   openapi::Doc("List rooms").Query(RoomListQueryRecord())   // the same fields, documented
//
// Every reader trims the text first. A field given an empty `invalid` text is lenient: a value it
// cannot read is taken as absent rather than refused (the lists whose rules say so). Fields are
// read in the order they were declared; the first refusal answers.
namespace dorvex::kit {

// A window whose bad values are refused with `invalid` (see ParsePaging).
struct StrictPage {
  PageRule rule;
  std::string invalid;
};
// A window that never refuses: `limit` missing or unreadable gives `absent`, below 1 gives
// `below_one`, above `max` gives `max` (0: no cap); an unreadable or negative `offset` is 0.
struct LenientPage {
  int64_t absent = 50;
  int64_t below_one = 50;
  int64_t max = 200;
};
Paging ReadPage(std::string_view limit, std::string_view offset, const LenientPage& rule);
// The limit alone of a lenient window.
int64_t ReadLimit(std::string_view limit, const LenientPage& rule);

// How an enum value is compared and kept.
enum class Case { kUpper, kLower };

// One parameter: its documentation, whether it can refuse, and how it sets the record.
template <class T>
struct QueryField {
  std::vector<openapi::Parameter> params;
  bool refuses = false;
  // Reads the parameter from `get` into the record; an error is the text to answer with.
  std::function<Status(const std::function<std::string(std::string_view)>& get, T& out)> read;
};

namespace query_detail {
Error Refusal(std::string_view text);
// The trimmed value, upper- or lower-cased; empty stays empty.
std::string Folded(std::string_view text, Case c);
openapi::Schema EnumSchema(const std::vector<std::string>& values);
}  // namespace query_detail

template <class T>
class QueryRecord {
 public:
  using Get = std::function<std::string(std::string_view)>;

  // True only for the text "true".
  QueryRecord& Flag(std::string key, bool T::*member, std::string text = {}) {
    return add(key, openapi::Boolean(), std::move(text), false,
               [key, member](const Get& get, T& out) -> Status {
                 out.*member = get(key) == "true";
                 return Ok();
               });
  }

  // The text as sent (a search), or trimmed when `trim`.
  QueryRecord& Text(std::string key, std::string T::*member, std::string text = {},
                    bool trim = false) {
    return add(key, openapi::String(), std::move(text), false,
               [key, member, trim](const Get& get, T& out) -> Status {
                 std::string v = get(key);
                 out.*member = trim ? text::Trim(v) : std::move(v);
                 return Ok();
               });
  }

  // The text as sent, documented as `schema`, for a rule that reads several parameters together
  // (see Then).
  QueryRecord& TextAs(std::string key, std::string T::*member, openapi::Schema schema,
                      std::string text = {}) {
    return add(key, std::move(schema), std::move(text), false,
               [key, member](const Get& get, T& out) -> Status {
                 out.*member = get(key);
                 return Ok();
               });
  }

  // A rule over the record once its fields are read (a range of two dates); its error is the
  // answer. It may fill members derived from the others.
  QueryRecord& Then(std::function<Status(T&)> rule) {
    fields_.push_back({{}, true, [rule = std::move(rule)](const Get&, T& out) { return rule(out); }});
    return *this;
  }

  // A code compared without case: trimmed and folded; empty is absent. With `values`, anything
  // else is refused with `invalid` (or, lenient, taken as absent); without, any code is kept.
  QueryRecord& Enum(std::string key, std::optional<std::string> T::*member,
                    std::vector<std::string> values, std::string invalid = {},
                    Case fold = Case::kUpper, std::string text = {}) {
    const bool refuses = !invalid.empty() && !values.empty();
    auto schema = values.empty() ? openapi::String() : query_detail::EnumSchema(values);
    return add(key, std::move(schema), std::move(text), refuses,
               [key, member, values = std::move(values), invalid = std::move(invalid), fold](
                   const Get& get, T& out) -> Status {
                 std::string v = query_detail::Folded(get(key), fold);
                 if (v.empty()) return Ok();
                 bool known = values.empty();
                 for (const auto& w : values) known = known || w == v;
                 if (!known) {
                   if (invalid.empty()) return Ok();
                   return Fail(query_detail::Refusal(invalid));
                 }
                 out.*member = std::move(v);
                 return Ok();
               });
  }
  template <class Range>
  QueryRecord& Enum(std::string key, std::optional<std::string> T::*member, const Range& values,
                    std::string invalid = {}, Case fold = Case::kUpper, std::string text = {}) {
    std::vector<std::string> v;
    for (const auto& w : values) v.emplace_back(w);
    return Enum(std::move(key), member, std::move(v), std::move(invalid), fold, std::move(text));
  }

  // A canonical uuid; empty is absent.
  QueryRecord& Id(std::string key, std::optional<Uuid> T::*member, std::string invalid,
                  std::string text = {}) {
    const bool refuses = !invalid.empty();
    return add(key, openapi::UuidText(), std::move(text), refuses,
               [key, member, invalid = std::move(invalid)](const Get& get, T& out) -> Status {
                 std::string v = text::Trim(get(key));
                 if (v.empty()) return Ok();
                 auto id = Uuid::Parse(v);
                 if (!id) {
                   if (invalid.empty()) return Ok();
                   return Fail(query_detail::Refusal(invalid));
                 }
                 out.*member = *id;
                 return Ok();
               });
  }

  // A "YYYY-MM-DD" date; empty is absent.
  QueryRecord& Day(std::string key, std::optional<Date> T::*member, std::string invalid,
                   std::string text = {}) {
    const bool refuses = !invalid.empty();
    return add(key, openapi::DateText(), std::move(text), refuses,
               [key, member, invalid = std::move(invalid)](const Get& get, T& out) -> Status {
                 std::string v = text::Trim(get(key));
                 if (v.empty()) return Ok();
                 auto d = Date::Parse(v);
                 if (!d) {
                   if (invalid.empty()) return Ok();
                   return Fail(query_detail::Refusal(invalid));
                 }
                 out.*member = *d;
                 return Ok();
               });
  }

  // A whole number from `min` to `max`; empty is absent.
  QueryRecord& Integer(std::string key, std::optional<int64_t> T::*member, int64_t min,
                       int64_t max, std::string invalid, std::string text = {}) {
    const bool refuses = !invalid.empty();
    auto schema = openapi::Integer();
    schema.json["minimum"] = min;
    schema.json["maximum"] = max;
    return add(key, std::move(schema), std::move(text), refuses,
               [key, member, min, max, invalid = std::move(invalid)](const Get& get,
                                                                     T& out) -> Status {
                 std::string v = text::Trim(get(key));
                 if (v.empty()) return Ok();
                 auto n = ReadInteger(v);
                 if (!n || *n < min || *n > max) {
                   if (invalid.empty()) return Ok();
                   return Fail(query_detail::Refusal(invalid));
                 }
                 out.*member = *n;
                 return Ok();
               });
  }

  // `limit` and `offset`, refused when unreadable.
  QueryRecord& Page(Paging T::*member, StrictPage rule) {
    const std::string limit_text = "page size: " + std::to_string(rule.rule.fallback) +
                                   " by default, at most " + std::to_string(rule.rule.max);
    fields_.push_back(
        {{{"limit", nonNegative(), false, limit_text}, {"offset", nonNegative(), false, {}}},
         true,
         [member, rule = std::move(rule)](const Get& get, T& out) -> Status {
           auto p = ParsePaging(text::Trim(get("limit")), text::Trim(get("offset")), rule.rule,
                                query_detail::Refusal(rule.invalid));
           if (!p) return Fail(p.error());
           out.*member = *p;
           return Ok();
         }});
    return *this;
  }
  // `limit` and `offset` under lenient rules.
  QueryRecord& Page(Paging T::*member, LenientPage rule) {
    fields_.push_back({{{"limit", openapi::Integer(), false, limitText(rule)},
                        {"offset", openapi::Integer(), false, {}}},
                       false,
                       [member, rule](const Get& get, T& out) -> Status {
                         out.*member = ReadPage(get("limit"), get("offset"), rule);
                         return Ok();
                       }});
    return *this;
  }
  // `limit` alone under lenient rules.
  QueryRecord& Limit(int64_t T::*member, LenientPage rule) {
    fields_.push_back({{{"limit", openapi::Integer(), false, limitText(rule)}},
                       false,
                       [member, rule](const Get& get, T& out) -> Status {
                         out.*member = ReadLimit(get("limit"), rule);
                         return Ok();
                       }});
    return *this;
  }

  // Marks the parameter named `key` as required in the document (its reader refuses absence).
  QueryRecord& Required(std::string_view key) {
    for (auto& f : fields_) {
      for (auto& p : f.params) {
        if (p.name == key) p.required = true;
      }
    }
    return *this;
  }

  // The record read from `get`, or the first refusal (kInvalidInput, the field's text).
  Result<T> Read(const Get& get) const {
    T out{};
    for (const auto& f : fields_) {
      if (auto s = f.read(get, out); !s) return Fail(s.error());
    }
    return out;
  }

  const std::vector<QueryField<T>>& Fields() const { return fields_; }

 private:
  static openapi::Schema nonNegative() {
    auto s = openapi::Integer();
    s.json["minimum"] = 0;
    return s;
  }
  static std::string limitText(const LenientPage& rule) {
    std::string t = "page size: " + std::to_string(rule.absent) + " by default";
    if (rule.max > 0) t += ", at most " + std::to_string(rule.max);
    return t;
  }
  QueryRecord& add(const std::string& key, openapi::Schema schema, std::string text, bool refuses,
                   std::function<Status(const Get&, T&)> read) {
    fields_.push_back({{{key, std::move(schema), false, std::move(text)}}, refuses, std::move(read)});
    return *this;
  }

  std::vector<QueryField<T>> fields_;
};

// The request's query read into the record; 400 with the refusing field's text otherwise.
template <class T>
std::optional<T> BindQuery(http::Context& c, const QueryRecord<T>& record) {
  auto r = record.Read([&c](std::string_view name) { return c.req.Query(name); });
  if (!r) {
    c.Error(400, r.error().message);
    return std::nullopt;
  }
  return std::move(*r);
}

// Found by RouteDoc::Query(record): the parameters, and whether a value can be refused (400).
template <class T>
openapi::QueryDoc DocQuery(const QueryRecord<T>& record) {
  openapi::QueryDoc d;
  for (const auto& f : record.Fields()) {
    d.params.insert(d.params.end(), f.params.begin(), f.params.end());
    d.refuses = d.refuses || f.refuses;
  }
  return d;
}

}  // namespace dorvex::kit
