#pragma once

#include <memory>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "modules/notifications/model.hpp"
#include "modules/notifications/repository.hpp"

namespace dorvex::notifications {

// The feed for a set of permission codes: each source the set allows, merged newest first.
// Stateless apart from the repository's table cache; called from requests and pushes at once.
class Service {
 public:
  explicit Service(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}

  // The first failing source ends it with "get …: <cause>".
  Result<NotificationSummary> GetNotifications(const Permissions& permissions);

 private:
  std::shared_ptr<db::Database> db_;
  Repository repo_;
};

}  // namespace dorvex::notifications
