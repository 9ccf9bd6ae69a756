#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/kit/values.hpp"
#include "modules/inventory/repository.hpp"
#include "modules/requisitions/model.hpp"

namespace dorvex::requisitions {

struct RequisitionFilter {
  std::string status;  // upper case; empty: any
  std::optional<Uuid> location;
  // Department callers: only requisitions with an end at one of these codes.
  std::optional<std::vector<std::string>> codes;
  kit::Paging paging;
};

// SQL of the requisition tables and the few stock-row statements fulfilment needs beyond the
// inventory repository. Instants come from the caller.
class Repository {
 public:
  Status Insert(db::Executor& ex, const InternalRequisition& r);
  Status InsertLines(db::Executor& ex, const std::vector<RequisitionLine>& lines);
  // The requisition row without lines; `lock` takes it FOR UPDATE.
  Result<std::optional<InternalRequisition>> Find(db::Executor& ex, const Uuid& id, bool lock);
  Result<std::vector<InternalRequisition>> List(db::Executor& ex, const RequisitionFilter& f);
  // The lines of the requisitions, each list in creation order.
  Result<std::vector<RequisitionLine>> Lines(db::Executor& ex, const std::vector<Uuid>& ids);

  Status Approve(db::Executor& ex, const Uuid& id, uint64_t user, Instant at);
  Status Reject(db::Executor& ex, const Uuid& id);
  Status Finalize(db::Executor& ex, const Uuid& id, uint64_t user, Instant at);
  Status SetFulfilled(db::Executor& ex, const Uuid& line, const Decimal& qty, Instant at);

  // Creates the missing stock rows among `keys` (stock 0), in key order, and answers the keys of
  // the rows this call created: they did not exist before.
  Result<std::vector<inventory::StockKey>> CreateMissingStockRows(
      db::Executor& ex, const std::vector<inventory::StockKey>& keys, uint64_t user);
  // Sum of the item's location rows.
  Result<Decimal> AllocatedStock(db::Executor& ex, const Uuid& item);
  Status SetStockRow(db::Executor& ex, const Uuid& item, const Uuid& location, const Decimal& stock,
                     uint64_t user);
};

}  // namespace dorvex::requisitions
