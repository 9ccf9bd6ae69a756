#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/kit/values.hpp"
#include "modules/aicredits/model.hpp"

namespace dorvex::aicredits {

struct TransactionFilter {
  std::optional<std::string> type;
  std::optional<int64_t> user_id;
  kit::Paging paging;
};

// SQL of the wallet and its ledger. Every method runs on the executor it is given, so a statement
// belongs to its caller's transaction. Failures are the database's errors; the service wraps them.
class Repository {
 public:
  // Creates wallet row 1 with balance 0 when it is missing; an existing row is left alone.
  Status EnsureWallet(db::Executor& q, Instant now);
  Result<SystemWallet> GetWallet(db::Executor& q);
  // Moves the balance of row 1 by `amount` (row-locked until the transaction ends) and answers
  // the new balance. A result beyond a 64-bit integer fails with SQLSTATE 22003.
  Result<int64_t> AddToBalance(db::Executor& q, int64_t amount, Instant now);

  Result<std::optional<CreditTransaction>> FindByRunID(db::Executor& q, const std::string& run_id);
  Result<CreditTransaction> Insert(db::Executor& q, const CreditTransaction& t);

  // Newest first; two statements, so run them in one read transaction.
  Result<int64_t> Count(db::Executor& q, const TransactionFilter& f);
  Result<std::vector<TransactionRow>> List(db::Executor& q, const TransactionFilter& f);
};

}  // namespace dorvex::aicredits
