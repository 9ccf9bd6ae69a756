#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/values/clock.hpp"
#include "modules/aicredits/model.hpp"
#include "modules/aicredits/pricing.hpp"
#include "modules/aicredits/repository.hpp"

namespace dorvex::aicredits {

struct TransactionPage {
  std::vector<TransactionRow> rows;
  int64_t count = 0;  // rows matching the filters, before paging
};

// The ledger window: `limit` outside 1–200 or unreadable is 50; `offset` negative or unreadable
// is 0.
kit::Paging ReadLedgerPaging(std::string_view limit, std::string_view offset);

// The credit wallet. Every change of the balance is one transaction that moves the single wallet
// row with a row-locking UPDATE and writes its ledger row, so concurrent top-ups and debits
// serialise on that row and each row's balance_after follows the one before. A run id is
// charged once: the unique index on non-empty run ids refuses a second row, and a report that
// loses that race answers the winner's row.
class Service {
 public:
  Service(std::shared_ptr<db::Database> db, std::shared_ptr<const Clock> clock, Pricing pricing)
      : db_(std::move(db)), clock_(std::move(clock)), pricing_(std::move(pricing)) {}

  // The wallet's balance; the wallet is created (at 0) when missing.
  Result<int64_t> Balance();
  // A TOPUP by an administrator; amount must be positive.
  Result<CreditTransaction> Topup(uint64_t actor_id, const TopupRequest& req);
  // The USAGE of one assistant run, priced by the settings. A run already charged answers its
  // first row and changes nothing. The balance may go below zero.
  Result<CreditTransaction> Debit(const DebitRequest& req);
  // "invalid user_id" (invalid input) when user_id is given and not an unsigned integer.
  Result<TransactionPage> ListTransactions(const TransactionListQuery& q);

 private:
  Result<CreditTransaction> apply(CreditTransaction row);

  std::shared_ptr<db::Database> db_;
  std::shared_ptr<const Clock> clock_;
  Pricing pricing_;
  Repository repo_;
};

}  // namespace dorvex::aicredits
