#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvex {

// What went wrong, independent of the wording. Handlers map kinds to status codes in one place.
enum class ErrorKind {
  kInternal,
  kNotFound,
  kInvalidInput,
  kConflict,
  kInsufficientStock,
  kInvalidCredentials,
  kUnauthorized,
  kForbidden,
  kRateLimited,
  kUnprocessable,
  kUnavailable,
};

// An error as a value. The message follows the "context: cause" convention: each layer that
// passes an error on puts its own context in front with Wrap.
struct Error {
  ErrorKind kind = ErrorKind::kInternal;
  std::string message;
  std::string sqlstate;  // five-character SQLSTATE when the database raised it, else empty
  // A stable name callers and clients tell this error apart by ("rooms_booked"), never the text.
  std::string code;
  // What the error names, sent beside its text as data (the rooms of a clash), by key.
  std::vector<std::pair<std::string, std::vector<std::string>>> details;

  Error() = default;
  Error(ErrorKind k, std::string msg, std::string state = {})
      : kind(k), message(std::move(msg)), sqlstate(std::move(state)) {}

  // Same kind, message "context: message".
  [[nodiscard]] Error Wrap(std::string_view context) const {
    Error e = *this;
    e.message = std::string(context) + ": " + message;
    return e;
  }

  bool Is(ErrorKind k) const { return kind == k; }
  bool Is(std::string_view c) const { return !code.empty() && code == c; }

  // The same error under a stable code.
  [[nodiscard]] Error WithCode(std::string c) const {
    Error e = *this;
    e.code = std::move(c);
    return e;
  }
  // The same error naming `values` under `key`.
  [[nodiscard]] Error With(std::string key, std::vector<std::string> values) const {
    Error e = *this;
    e.details.emplace_back(std::move(key), std::move(values));
    return e;
  }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error(kind, std::move(message)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

inline Status Ok() { return {}; }

}  // namespace dorvex
