/*
 * Turns request text into typed values and service errors into HTTP replies. The readers answer a
 * failed request themselves and return nullopt, so the caller must return without writing a second
 * reply. ReplyError tries the handler's listed codes first and falls back to the status from
 * StatusOf, attaching the error's message to the context whenever the status is 5xx.
 */
#include "core/kit/handler.hpp"

#include "core/db/errors.hpp"
#include "core/kit/errors.hpp"

namespace dorvex::kit {

namespace {
constexpr std::string_view kBusy = "server busy, try again";
Error invalid(std::string_view text) { return Error(ErrorKind::kInvalidInput, std::string(text)); }

// A 4xx with the error's code and details as the envelope's data, when it has a code.
void answer(http::Context& c, int status, const Error& e, std::string_view text) {
  // Without a code the details are left out too, and a 5xx sends its text alone.
  if (e.code.empty() || status >= 500) return c.Error(status, text);
  nlohmann::json data = {{"code", e.code}};
  for (const auto& [key, values] : e.details) data[key] = values;
  c.JSON(status, {{"error", std::string(text)}, {"data", std::move(data)}});
}
}  // namespace

std::optional<http::AuthUser> SignedInUser(http::Context& c) {
  auto me = http::GetAuthUser(c);
  if (!me || me->UserID == 0) {
    c.Error(401, kUnauthorized);
    return std::nullopt;
  }
  return me;
}

std::optional<Uuid> PathUuid(http::Context& c, std::string_view name,
                             std::string_view invalid_text) {
  auto id = ParseUuid(c.Param(name), invalid(invalid_text));
  if (!id) {
    c.Error(400, invalid_text);
    return std::nullopt;
  }
  return *id;
}

std::optional<uint64_t> PathId(http::Context& c, std::string_view name,
                               std::string_view invalid_text) {
  auto id = ParseId(c.Param(name), invalid(invalid_text));
  if (!id) {
    c.Error(400, invalid_text);
    return std::nullopt;
  }
  return *id;
}

std::optional<Paging> QueryPaging(http::Context& c, PageRule rule, std::string_view invalid_text) {
  auto p = ParsePaging(c.req.Query("limit"), c.req.Query("offset"), rule, invalid(invalid_text));
  if (!p) {
    c.Error(400, invalid_text);
    return std::nullopt;
  }
  return *p;
}

bool QueryFlag(const http::Context& c, std::string_view name) {
  // The comparison is exact, so "TRUE", "1" and a missing flag all read as false.
  return c.req.Query(name) == "true";
}

int StatusOf(const Error& e) {
  // Tested before the SQLSTATE, because a busy error that carries one would otherwise end as a
  // plain 500 and lose its invitation to retry.
  if (db::IsBusy(e)) return 503;
  if (!e.sqlstate.empty()) return 500;
  switch (e.kind) {
    case ErrorKind::kInvalidInput:
      return 400;
    case ErrorKind::kInvalidCredentials:
    case ErrorKind::kUnauthorized:
      return 401;
    case ErrorKind::kForbidden:
      return 403;
    case ErrorKind::kNotFound:
      return 404;
    case ErrorKind::kConflict:
    case ErrorKind::kInsufficientStock:
      return 409;
    case ErrorKind::kUnprocessable:
      return 422;
    case ErrorKind::kRateLimited:
      return 429;
    case ErrorKind::kInternal:
    case ErrorKind::kUnavailable:
      return 500;
  }
  return 500;
}

void ReplyError(http::Context& c, const Error& e, const Answers& a) {
  // A failure the database reported stays a 500 whatever code it was given.
  for (const auto& coded : a.codes) {
    // The first matching entry wins. An error with a SQLSTATE matches none of them and goes on to
    // StatusOf, which gives 503 if it is busy and 500 if not.
    if (!e.sqlstate.empty() || !e.Is(coded.code)) continue;
    std::string_view text = coded.text.empty() ? std::string_view(e.message) : coded.text;
    if (coded.status >= 500) c.AttachError(e.message);
    return answer(c, coded.status, e, text);
  }
  const int status = StatusOf(e);
  if (status == 503) {
    // The database ran out of time or retries: the request may simply be sent again.
    c.AttachError(e.message);
    c.res.headers.Set("Retry-After", "1");
    return c.Error(503, kBusy);
  }
  if (status == 500) {
    c.AttachError(e.message);
    return c.Error(500, a.failed);
  }
  if (status == 404 && !a.not_found.empty()) return c.Error(404, a.not_found);
  // Insufficient stock is a 409 as well, so the kind is checked to keep that error's own message
  // from being replaced by the conflict text.
  if (status == 409 && e.kind == ErrorKind::kConflict && !a.conflict.empty()) {
    return answer(c, 409, e, a.conflict);
  }
  answer(c, status, e, e.message);
}

}  // namespace dorvex::kit
