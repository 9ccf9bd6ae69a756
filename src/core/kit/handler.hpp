#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/http/auth.hpp"
#include "core/http/context.hpp"
#include "core/json/binding.hpp"
#include "core/json/json.hpp"
#include "core/kit/values.hpp"
#include "core/openapi/record_schema.hpp"
#include "core/values/uuid.hpp"

// What every module handler does the same way: bind the body, read path ids and list windows,
// and turn a service error into a status and a text. Each reader answers the request itself
// (400) when it fails and returns nothing, so a handler reads
//
//   auto id = kit::PathUuid(c, "id", kInvalidId);
//   if (!id) return;
//   auto req = kit::Bind(c, UpdateRoomRequestRecord());
//   if (!req) return;
//   auto room = service_->UpdateRoom(*id, *req);
//   if (!room) return kit::ReplyError(c, room.error(), kUpdateRoom);
//   c.JSON(200, ToJson(*room));
//
// Every route is documented where it is registered, and the API document served at
// /api/v1/openapi.json is built from that at start (see core/openapi/doc.hpp):
//
//   manage.PATCH("/rooms/:id", [this](http::Context& c) { UpdateRoom(c); },
//                openapi::Doc("Update a room")
//                    .Path("id", openapi::UuidText())
//                    .Body(UpdateRoomRequestRecord())   // schema from the binding rules
//                    .Returns(200, RoomSchema())        // written beside ToJson(Room)
//                    .Errors({404, 409}));              // what ReplyError may answer
//
// Guards, a body, path ids and the statuses every route may answer are added by themselves.
namespace dorvex::kit {

// The request body decoded into the record and checked by its rules; 400 with the binding's
// text otherwise. `adjust`, when given, may rewrite the parsed document first (for example
// normalise an e-mail address before the rules look at it).
template <class T>
std::optional<T> Bind(http::Context& c, const json::Record<T>& record,
                      const std::function<void(nlohmann::json&)>& adjust = {}) {
  auto parsed = json::ParseJson(c.req.body);
  if (!parsed) {
    c.Error(400, parsed.error().message);
    return std::nullopt;
  }
  if (adjust) adjust(*parsed);
  auto r = record.Bind(*parsed);
  if (!r) {
    c.Error(400, r.error().message);
    return std::nullopt;
  }
  return std::move(*r);
}

// A path parameter as a uuid, or a positive integer id; 400 with `invalid_text` otherwise.
std::optional<Uuid> PathUuid(http::Context& c, std::string_view name,
                             std::string_view invalid_text);
std::optional<uint64_t> PathId(http::Context& c, std::string_view name,
                               std::string_view invalid_text);

// The signed-in user of the request; when there is none (or it has no id), answers 401
// "unauthorized" itself and returns nothing.
std::optional<http::AuthUser> SignedInUser(http::Context& c);

// The `limit` and `offset` query parameters under `rule`; 400 with `invalid_text` otherwise.
std::optional<Paging> QueryPaging(http::Context& c, PageRule rule, std::string_view invalid_text);
// A query flag: true only for the text "true".
bool QueryFlag(const http::Context& c, std::string_view name);

// The one mapping from errors to status codes:
//   an error carrying a SQLSTATE → 500, whatever its kind: a database failure becomes a 4xx
//     only when the service translated it (db::Translate) into its own error;
//   kInvalidInput 400, kInvalidCredentials and kUnauthorized 401, kForbidden 403,
//   kNotFound 404, kConflict and kInsufficientStock 409, kUnprocessable 422, kRateLimited 429;
//   anything else (kInternal, kUnavailable) → 500.
int StatusOf(const Error& e);

// One error told apart by its code: answered with `status` and `text` (the error's own message
// when empty). A 5xx status logs the cause and never sends it.
struct CodeAnswer {
  std::string_view code;
  int status = 0;
  std::string_view text = {};
};

// The texts one handler answers. An error whose code is listed in `codes` answers as listed.
// Otherwise a 4xx answers the handler's text for its kind when one is given, else the error's
// own message; a 500 always answers `failed`, and the cause goes to the request log, never to
// the client. A 4xx of an error with a code carries {"code", and each detail by its key} as the
// envelope's data beside the text.
struct Answers {
  std::string_view failed;
  std::string_view not_found = {};
  std::string_view conflict = {};
  std::vector<CodeAnswer> codes = {};
};
void ReplyError(http::Context& c, const Error& e, const Answers& answers);

// A JSON array of ToJson(item) for each item.
template <class T>
nlohmann::json List(const std::vector<T>& items) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& i : items) out.push_back(ToJson(i));
  return out;
}

}  // namespace dorvex::kit
