#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/values/uuid.hpp"

// Reading identifiers and list windows from request text, without HTTP, so services and their
// unit tests use the same rules as the handlers.
namespace dorvex::kit {

// A canonical uuid; anything else is `invalid` (the caller's own error and text).
Result<Uuid> ParseUuid(std::string_view text, const Error& invalid);
// A positive decimal integer id (1, 2, …) with no sign, spaces or fraction; anything else,
// 0 included, is `invalid`.
Result<uint64_t> ParseId(std::string_view text, const Error& invalid);

// A whole decimal number (an optional leading '+'), after trimming; nothing otherwise. The one
// integer reader of request text.
std::optional<int64_t> ReadInteger(std::string_view text);

// A list window. Repositories use it as LIMIT and OFFSET.
struct Paging {
  int64_t limit = 0;
  int64_t offset = 0;
};

// The defaults and caps of one list.
struct PageRule {
  int64_t fallback = 50;  // limit when none (or 0) is given
  int64_t max = 200;      // a larger limit is cut to this
};

// `limit` empty or 0 gives the fallback, above max gives max; `offset` empty is 0. A negative or
// non-numeric value of either is `invalid`.
Result<Paging> ParsePaging(std::string_view limit, std::string_view offset, PageRule rule,
                           const Error& invalid);

}  // namespace dorvex::kit
