#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/json/binding.hpp"
#include "core/openapi/doc.hpp"

// The JSON schema of a request record, read from its binding rules. Only what the binder
// enforces is stated, so a body the document calls valid passes binding and one it calls invalid
// is refused with 400:
//   required          listed as required; a string also gets minLength 1, a number "not 0" and
//                     a bool "true", as the rule reads them
//   gt gte lt lte min max len   minLength/maxLength (strings), minItems/maxItems (lists),
//                     minimum/maximum and the exclusive forms (numbers)
//   oneof             enum;  email uuid datetime=…  format email, uuid, date, date-time
//   numeric           a pattern of decimal digits;  dive   the rules after it apply to items
//   omitempty         the empty value ("" or 0) is allowed besides what the rules allow
// A member whose empty value breaks its rules (and has no omitempty) is required as well,
// since leaving it out leaves it empty. std::optional members that are not required may be null.
namespace dorvex::openapi {

namespace binding = json::binding_detail;

// The schema of one member from its `rules` starting at `first` (after a `dive`, for items).
Json MemberSchema(const binding::Shape& shape, const binding::Rules& rules, std::size_t first,
                  Components& components);
// Whether the member must be sent for its rules to pass.
bool MemberRequired(const binding::Shape& shape, const binding::Rules& rules,
                    Components& components);
// A record's object schema, kept under its name in components.
Schema RecordSchema(const std::string& name, const std::vector<binding::FieldInfo>& fields);

}  // namespace dorvex::openapi

namespace dorvex::json {

// Found by RouteDoc::Body for binding records.
template <class T>
openapi::Schema DocSchema(const Record<T>& record) {
  return openapi::RecordSchema(record.Name(), record.Fields());
}

}  // namespace dorvex::json
