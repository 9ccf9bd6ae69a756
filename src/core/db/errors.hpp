#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace dorvex::db {

// SQLSTATE codes the code base reacts to. Errors are told apart by these codes only, never by
// the wording of the server's message.
inline constexpr std::string_view kUniqueViolation = "23505";
inline constexpr std::string_view kForeignKeyViolation = "23503";
inline constexpr std::string_view kCheckViolation = "23514";
inline constexpr std::string_view kNotNullViolation = "23502";
inline constexpr std::string_view kExclusionViolation = "23P01";
inline constexpr std::string_view kSerializationFailure = "40001";
inline constexpr std::string_view kDeadlockDetected = "40P01";
inline constexpr std::string_view kLockNotAvailable = "55P03";
inline constexpr std::string_view kQueryCanceled = "57014";
inline constexpr std::string_view kTooManyConnections = "53300";
inline constexpr std::string_view kNumericOverflow = "22003";

// Builds the Error for a failure the server reported with `sqlstate`:
//   23505 unique, 23503 foreign key, 23P01 exclusion → kConflict;
//   23514 check, 23502 not null, class 22 (bad data) → kInvalidInput;
//   40001, 40P01 → kConflict and IsRetryable;
//   class 08 (connection), 57P01-57P03 (server shutting down) → kUnavailable;
//   anything else → kInternal.
// The message is kept as given; `sqlstate` is set on the Error.
Error Classify(std::string_view sqlstate, std::string message);

// What a constraint failure means for one operation, decided by the service that ran it: each
// set member replaces a failure of its SQLSTATE with the module's own error (which carries no
// SQLSTATE, so the handler kit may answer it as a 4xx). Any other failure passes on unchanged and
// is answered 500: a SQLSTATE nobody translated is never the client's fault.
//
//   const db::Meaning kRoomWrite{.unique = ErrConflict(), .foreign_key = ErrInvalid("…")};
//   if (!n) return Fail(db::Translate(n.error(), kRoomWrite));
struct Meaning {
  std::optional<Error> unique = {};       // 23505
  std::optional<Error> foreign_key = {};  // 23503
  std::optional<Error> check = {};        // 23514
  std::optional<Error> exclusion = {};    // 23P01
};
Error Translate(const Error& e, const Meaning& meaning);

bool IsUniqueViolation(const Error& e);
bool IsForeignKeyViolation(const Error& e);
bool IsCheckViolation(const Error& e);
bool IsExclusionViolation(const Error& e);
// A serialization failure or a deadlock: running the whole transaction again may succeed.
bool IsRetryable(const Error& e);
// The database was too busy to finish in time: a lock wait past lock_timeout, a statement past
// statement_timeout, no connection slot left, or a deadlock or serialization failure whose
// retries ran out. Asking again later may succeed; the request itself was not at fault.
bool IsBusy(const Error& e);
// The connection failed or the server is going away (SQLSTATE class 08 or no server answer).
bool IsConnectionError(const Error& e);

}  // namespace dorvex::db
