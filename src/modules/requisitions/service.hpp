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
#include "modules/inventory/service.hpp"
#include "modules/requisitions/model.hpp"
#include "modules/requisitions/repository.hpp"

namespace dorvex::requisitions {

// Tells every holder of `permission` (mail, text and the live feed).
using NotifyStaffFn = std::function<void(std::string_view permission, std::string_view subject,
                                         std::string_view html, std::string_view sms)>;

// Requisitions: create, approve or reject, fulfil.
//
// Fulfilment follows the inventory lock order: the requisition row (FOR UPDATE) first, then
// every stock row the request can touch (source and destination of each item; when the
// destination is the main store, that is the fallback source too), all missing ones created
// first (INSERT … ON CONFLICT DO NOTHING), locked in one statement by (item, location), then
// the items by id, then batches in drawing order. Stock not yet held at any location is
// computed with the item locked, so two fulfilments drawing it run one after the other and the
// second sees what the first placed.
//
// Department callers (without inventory:items:manage) reach only requisitions with an end at
// one of their locations; anything else is forbidden.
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

  Result<InternalRequisition> Create(const inventory::LocationAccess& access, uint64_t user,
                                     const CreateRequisitionRequest& req);
  Result<InternalRequisition> Get(const inventory::LocationAccess& access, const Uuid& id);
  Result<std::vector<InternalRequisition>> List(const inventory::LocationAccess& access,
                                                const RequisitionListQuery& q);
  Result<InternalRequisition> Approve(const inventory::LocationAccess& access, const Uuid& id,
                                      uint64_t user);
  Result<InternalRequisition> Reject(const inventory::LocationAccess& access, const Uuid& id);
  Result<InternalRequisition> Fulfil(const inventory::LocationAccess& access, const Uuid& id,
                                     uint64_t user, const FulfilRequisitionRequest& req);

  static constexpr kit::PageRule kPage{100, 500};
  static constexpr int kNumberAttempts = 5;

 private:
  // Fills lines with their items and both locations.
  Status complete(db::Executor& ex, std::vector<InternalRequisition>& list);
  Result<InternalRequisition> loadLocked(db::Tx& tx, const inventory::LocationAccess& access,
                                         const Uuid& id, std::string_view context);
  Status fulfilLines(db::Tx& tx, InternalRequisition& r, uint64_t user,
                     const std::vector<FulfilRequisitionLineRequest>& lines);
  void inform(std::string name, std::function<void()> task);

  std::shared_ptr<db::Database> db_;
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<inventory::Service> inventory_;
  Hooks hooks_;
  Repository repo_;
};

// "REQ-YYYYMMDD-HHMMSS-XXXXXX": UTC time and six upper-case characters of a new UUID.
std::string NewRequisitionNumber(Instant now);
// The e-mail body announcing a new requisition.
std::string NewRequisitionEmailHTML(std::string_view hotel, std::string_view number,
                                    std::size_t items);

}  // namespace dorvex::requisitions
