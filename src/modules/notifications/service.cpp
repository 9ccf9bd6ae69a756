/*
 * Builds one caller's feed from a permission set. The step table pairs each permission with a
 * repository method and an error prefix; allowed steps run one after another in a single read
 * transaction, and Merge sorts and cuts what they gathered.
 */
#include "modules/notifications/service.hpp"

namespace dorvex::notifications {

Result<NotificationSummary> Service::GetNotifications(const Permissions& permissions) {
  using Source = Result<std::vector<NotificationItem>> (Repository::*)(db::Executor&);
  struct Step {
    std::string_view permission;
    Source source;
    std::string_view context;
  };
  // Order matters twice: the first failing step gives the error, and items with equal instants
  // keep this order through the stable sort in Merge.
  static constexpr Step kSteps[] = {
      {kReservationsApprove, &Repository::UnapprovedReservations, "get unapproved reservations"},
      {kPurchaseOrdersApprove, &Repository::RequestedPurchaseOrders,
       "get requested purchase orders"},
      {kRequisitionsApprove, &Repository::PendingRequisitions, "get pending requisitions"},
      {kItemsManage, &Repository::OpenSupplierBills, "get open supplier bills"},
      {kStockApprove, &Repository::PendingAdjustmentTickets, "get pending adjustment tickets"},
  };
  bool any = false;
  for (const auto& step : kSteps) any = any || permissions.contains(step.permission);
  // Without a matching permission no transaction is opened.
  if (!any) return NotificationSummary{};
  // One snapshot for the five sources.
  return db_->ReadTx([&](db::Tx& tx) -> Result<NotificationSummary> {
    std::vector<NotificationItem> all;
    for (const auto& step : kSteps) {
      if (!permissions.contains(step.permission)) continue;
      auto items = (repo_.*step.source)(tx);
      if (!items) return Fail(items.error().Wrap(step.context));
      std::move(items->begin(), items->end(), std::back_inserter(all));
    }
    return Merge(std::move(all));
  });
}

}  // namespace dorvex::notifications
