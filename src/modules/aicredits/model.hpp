#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/binding.hpp"
#include "core/openapi/doc.hpp"
#include "core/values/date.hpp"
#include "core/values/uuid.hpp"

namespace dorvex::aicredits {

// The property's one credit wallet (row id 1).
struct SystemWallet {
  uint64_t id = 1;
  int64_t balance = 0;
  std::optional<Instant> updated_at;
};

inline constexpr std::string_view kTypeTopup = "TOPUP";
inline constexpr std::string_view kTypeUsage = "USAGE";
inline constexpr std::string_view kSourceAdmin = "ADMIN";
inline constexpr std::string_view kSourceAIRun = "AI_RUN";

// One ledger row: every change of the balance is one of these, and `balance_after` is the
// wallet's balance right after it, so the rows chain into the balance.
struct CreditTransaction {
  Uuid id;
  std::string type;    // TOPUP or USAGE
  std::string source;  // ADMIN or AI_RUN
  int64_t amount = 0;  // positive for top-ups, negative for usage
  int64_t balance_after = 0;
  std::optional<uint64_t> user_id;   // whose assistant run used the credits
  std::optional<uint64_t> actor_id;  // who topped up
  std::optional<std::string> thread_id;
  std::optional<std::string> run_id;
  std::string model;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  std::string note;
  Instant created_at{};
};

// A ledger row with the names of the staff it refers to (null when there is none).
struct TransactionRow {
  CreditTransaction tx;
  std::optional<std::string> user_name, user_email, actor_name, actor_email;
};

nlohmann::json ToJson(const CreditTransaction& t);
nlohmann::json ToJson(const TransactionRow& r);

openapi::Schema CreditTransactionSchema();
openapi::Schema TransactionRowSchema();

// Request records with their binding rules; the binder's texts answer first.
struct TopupRequest {
  int64_t Amount = 0;
  std::string Note;
};

struct DebitRequest {
  uint64_t UserID = 0;
  std::string ThreadID;
  std::string RunID;
  std::string Model;
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  std::string Note;
};

const json::Record<TopupRequest>& TopupRequestRecord();
const json::Record<DebitRequest>& DebitRequestRecord();

// Ledger filters as they arrive in the query; the service reads them.
struct TransactionListQuery {
  std::string type, user_id, limit, offset;
};

// Errors of this module. Validation failures read "invalid input: detail".
inline constexpr std::string_view kInvalidInput = "invalid input";
inline constexpr std::string_view kNotFound = "not found";

inline Error ErrInvalid(std::string_view detail) {
  return Error(ErrorKind::kInvalidInput, std::string(kInvalidInput) + ": " + std::string(detail));
}
inline Error ErrNotFound() { return Error(ErrorKind::kNotFound, std::string(kNotFound)); }

}  // namespace dorvex::aicredits
