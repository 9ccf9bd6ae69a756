#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/kit/background.hpp"
#include "core/values/clock.hpp"
#include "modules/adjustments/model.hpp"
#include "modules/adjustments/repository.hpp"
#include "modules/inventory/service.hpp"

namespace dorvex::adjustments {

// Tells every holder of `permission` (mail, text and the live feed).
using NotifyStaffFn = std::function<void(std::string_view permission, std::string_view subject,
                                         std::string_view html, std::string_view sms)>;

// Adjustment tickets: raised by staff, applied or rejected by a reviewer.
//
// A review follows the inventory lock order: the ticket row (FOR UPDATE), then the stock row
// at its location, then the item, then the location's batches in drawing order. The status is
// checked on the locked ticket, so of two reviews of one ticket exactly one applies it.
//
// Department callers (without inventory:items:manage) raise, list and review only tickets at
// one of their locations; a ticket without a location needs inventory:items:manage.
class Service {
 public:
  struct Hooks {
    NotifyStaffFn notify_staff;
    std::string hotel_name;
    std::shared_ptr<kit::Background> background;  // null: after commit, in the request
  };

  Service(std::shared_ptr<db::Database> db, std::shared_ptr<const Clock> clock,
          std::shared_ptr<inventory::Service> inventory, Hooks hooks = {})
      : db_(std::move(db)),
        clock_(std::move(clock)),
        inventory_(std::move(inventory)),
        hooks_(std::move(hooks)) {}

  Result<StockAdjustmentTicket> Create(const inventory::LocationAccess& access, uint64_t user,
                                       const CreateAdjustmentTicketRequest& req);
  Result<std::vector<StockAdjustmentTicket>> List(const inventory::LocationAccess& access,
                                                  const TicketListQuery& q);
  Result<StockAdjustmentTicket> Review(const inventory::LocationAccess& access, const Uuid& id,
                                       uint64_t reviewer, const ReviewAdjustmentTicketRequest& req);

  static constexpr kit::PageRule kPage{100, 500};

 private:
  Status checkLocation(db::Executor& ex, const inventory::LocationAccess& access,
                       const std::optional<Uuid>& location);
  Status apply(db::Tx& tx, const StockAdjustmentTicket& t, uint64_t reviewer);
  void inform(std::string name, std::function<void()> task);

  std::shared_ptr<db::Database> db_;
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<inventory::Service> inventory_;
  Hooks hooks_;
  Repository repo_;
};

// The e-mail body announcing a ticket that waits for review.
std::string NewAdjustmentTicketEmailHTML(std::string_view hotel, const Uuid& item,
                                         std::string_view reason, const Decimal& change);

}  // namespace dorvex::adjustments
