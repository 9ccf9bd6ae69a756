/*
 * Turns database failures into Error values and lets callers sort them. CurrentError takes the
 * exception being handled, finds its SQLSTATE in the exception or from its type, and passes it
 * with a shortened message to Classify, which picks the kind. Failures that have no code skip
 * Classify and get their kind directly. The predicates and Translate then look at the stored
 * sqlstate, since kinds are coarser: a unique violation and a deadlock are both kConflict.
 */
#include "core/db/errors.hpp"

#include <exception>
#include <pqxx/except>

#include "core/db/internal.hpp"
#include "core/db/rows.hpp"

namespace dorvex::db {

Error Classify(std::string_view sqlstate, std::string message) {
  // The codes that IsBusy adds to the retryable ones (55P03, 57014, 53300) match no branch below
  // and stay kInternal, so they are recognised by code and not by kind.
  ErrorKind kind = ErrorKind::kInternal;
  if (sqlstate == kUniqueViolation || sqlstate == kForeignKeyViolation ||
      sqlstate == kExclusionViolation || sqlstate == kSerializationFailure ||
      sqlstate == kDeadlockDetected) {
    kind = ErrorKind::kConflict;
  } else if (sqlstate == kCheckViolation || sqlstate == kNotNullViolation ||
             sqlstate.starts_with("22")) {
    kind = ErrorKind::kInvalidInput;
  } else if (sqlstate.starts_with("08") || sqlstate == "57P01" || sqlstate == "57P02" ||
             sqlstate == "57P03") {
    kind = ErrorKind::kUnavailable;
  }
  return Error(kind, std::move(message), std::string(sqlstate));
}

Error Translate(const Error& e, const Meaning& m) {
  // Each test accepts a single code, so at most one can match and their order is free. A matching
  // code whose member is unset falls through and keeps its sqlstate.
  if (m.unique && IsUniqueViolation(e)) return *m.unique;
  if (m.foreign_key && IsForeignKeyViolation(e)) return *m.foreign_key;
  if (m.check && IsCheckViolation(e)) return *m.check;
  if (m.exclusion && IsExclusionViolation(e)) return *m.exclusion;
  return e;
}

bool IsUniqueViolation(const Error& e) { return e.sqlstate == kUniqueViolation; }
bool IsForeignKeyViolation(const Error& e) { return e.sqlstate == kForeignKeyViolation; }
bool IsCheckViolation(const Error& e) { return e.sqlstate == kCheckViolation; }
bool IsExclusionViolation(const Error& e) { return e.sqlstate == kExclusionViolation; }
bool IsRetryable(const Error& e) {
  return e.sqlstate == kSerializationFailure || e.sqlstate == kDeadlockDetected;
}
bool IsBusy(const Error& e) {
  return IsRetryable(e) || e.sqlstate == kLockNotAvailable || e.sqlstate == kQueryCanceled ||
         e.sqlstate == kTooManyConnections;
}
bool IsConnectionError(const Error& e) {
  // CurrentError builds the second form, kUnavailable without a code, for a broken connection and
  // for a commit in doubt.
  return e.sqlstate.starts_with("08") || (e.sqlstate.empty() && e.kind == ErrorKind::kUnavailable);
}

namespace internal {

namespace {

// The server's text is "ERROR:  primary\nDETAIL:  …\n"; keep the primary line, in the form
// "ERROR: primary (SQLSTATE 23505)".
std::string describe(std::string_view what, std::string_view sqlstate) {
  std::string_view line = what.substr(0, what.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
  std::string out;
  // "ERROR:  duplicate key" has its colon at 5 and becomes "ERROR: duplicate key". The bound of 10
  // keeps a ":  " further along in the message from being taken for the end of the severity.
  if (auto colon = line.find(":  "); colon != std::string_view::npos && colon < 10) {
    out = std::string(line.substr(0, colon)) + ": " + std::string(line.substr(colon + 3));
  } else {
    out = std::string(line);
  }
  if (out.empty()) out = "database error";
  if (!sqlstate.empty()) out += " (SQLSTATE " + std::string(sqlstate) + ")";
  return out;
}

}  // namespace

Error CurrentError() {
  try {
    // Rethrows the active exception so that its type can be matched; with none active this ends
    // the process. The first matching handler wins, so derived types stand before their bases:
    // transaction_rollback follows the three class-40 types, and std::exception comes last of the
    // named ones.
    throw;
  } catch (const pqxx::sql_error& e) {
    return Classify(e.sqlstate(), describe(e.what(), e.sqlstate()));
  } catch (const pqxx::deadlock_detected& e) {
    // libpqxx 6 raises the class-40 errors outside sql_error, so their code comes from the type.
    return Classify(kDeadlockDetected, describe(e.what(), kDeadlockDetected));
  } catch (const pqxx::serialization_failure& e) {
    return Classify(kSerializationFailure, describe(e.what(), kSerializationFailure));
  } catch (const pqxx::statement_completion_unknown& e) {
    // Classify names neither 40003 nor 40000, so both become kInternal, and IsRetryable is false
    // for them.
    return Classify("40003", describe(e.what(), "40003"));
  } catch (const pqxx::transaction_rollback& e) {
    return Classify("40000", describe(e.what(), "40000"));
  } catch (const pqxx::in_doubt_error& e) {
    // The connection was lost while committing, so the changes may or may not have been applied.
    return Error(ErrorKind::kUnavailable, "transaction outcome unknown: " + describe(e.what(), ""));
  } catch (const pqxx::broken_connection& e) {
    return Error(ErrorKind::kUnavailable, describe(e.what(), ""));
  } catch (const ColumnError& e) {
    return Error(ErrorKind::kInternal, std::string("reading result: ") + e.what());
  } catch (const std::exception& e) {
    return Error(ErrorKind::kInternal, describe(e.what(), ""));
  } catch (...) {
    return Error(ErrorKind::kInternal, "unknown failure");
  }
}

}  // namespace internal

}  // namespace dorvex::db
