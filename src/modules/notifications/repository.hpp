#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "modules/notifications/model.hpp"

namespace dorvex::notifications {

// The five source queries, each the newest kPerSource records of its kind. A source whose table
// does not exist (its module is not installed) gives nothing.
class Repository {
 public:
  Result<std::vector<NotificationItem>> UnapprovedReservations(db::Executor& q);
  Result<std::vector<NotificationItem>> RequestedPurchaseOrders(db::Executor& q);
  Result<std::vector<NotificationItem>> PendingRequisitions(db::Executor& q);
  Result<std::vector<NotificationItem>> OpenSupplierBills(db::Executor& q);
  Result<std::vector<NotificationItem>> PendingAdjustmentTickets(db::Executor& q);

 private:
  // Tables once seen are remembered (a table is never dropped); absent ones are asked again,
  // so a module installed later is picked up. Guarded by mu_: pushes run on several threads.
  Result<bool> hasTable(db::Executor& q, std::string_view table);
  std::mutex mu_;
  std::set<std::string, std::less<>> present_;
};

}  // namespace dorvex::notifications
