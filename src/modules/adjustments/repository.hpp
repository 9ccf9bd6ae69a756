#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/kit/values.hpp"
#include "modules/adjustments/model.hpp"

namespace dorvex::adjustments {

struct TicketFilter {
  std::string status;  // upper case; empty: any
  std::optional<Uuid> location;
  // Department callers: only tickets at a location with one of these codes.
  std::optional<std::vector<std::string>> codes;
  kit::Paging paging;
};

// SQL of the ticket table. Answers carry the requester's and reviewer's names and the item's
// name and unit.
class Repository {
 public:
  Result<Uuid> Insert(db::Executor& ex, const StockAdjustmentTicket& t);
  // The ticket with its names; `lock` takes the ticket row FOR UPDATE.
  Result<std::optional<StockAdjustmentTicket>> Find(db::Executor& ex, const Uuid& id, bool lock);
  Result<std::vector<StockAdjustmentTicket>> List(db::Executor& ex, const TicketFilter& f);
  Status Reject(db::Executor& ex, const Uuid& id, uint64_t reviewer, std::string_view comment,
                Instant at);
  Status Apply(db::Executor& ex, const Uuid& id, uint64_t reviewer, std::string_view comment,
               Instant at);
  // The upper-case code of a location; none when it does not exist.
  Result<std::optional<std::string>> LocationCode(db::Executor& ex, const Uuid& id);
};

}  // namespace dorvex::adjustments
