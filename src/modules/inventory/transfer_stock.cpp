#include "core/db/instant.hpp"
#include "modules/inventory/repository.hpp"

namespace dorvex::inventory {

// Batch numbers alone do not identify stock: the deliveries of one order line share a number
// but may differ in cost or expiry, and merging them would blend their costs.
Result<std::optional<Uuid>> Repository::LockMatchingBatch(db::Executor& ex, const Uuid& location,
                                                          const InventoryBatch& like) {
  std::optional<std::string> expiry;
  if (like.expiry_date) expiry = db::InstantParam(*like.expiry_date);
  auto row = ex.QueryOptional(
      "SELECT id FROM inventory_batches WHERE item_id = $1 AND location_id = $2 AND "
      "batch_no = $3 AND unit_cost = $4::numeric AND expiry_date IS NOT DISTINCT FROM "
      "$5::timestamptz ORDER BY id LIMIT 1 FOR UPDATE",
      {like.item_id, location, like.batch_no, like.unit_cost, expiry});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<Uuid>{};
  return std::optional<Uuid>((*row)->AsUuid(0));
}

}  // namespace dorvex::inventory
