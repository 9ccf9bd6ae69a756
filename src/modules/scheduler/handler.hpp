/*
 * Declares the HTTP handler through which a permitted user can start the scheduler's daily job.
 */
#pragma once

#include <memory>

#include "core/http/router.hpp"
#include "modules/scheduler/scheduler.hpp"

namespace dorvex::scheduler {

// The registered routes capture `this`, so the object must outlive them.
class Handler {
 public:
  explicit Handler(std::shared_ptr<Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}

  // The two routes under `authed`, behind cashbook:manage.
  void RegisterRoutes(const http::RouteGroup& authed);

  void TriggerDaily(http::Context& c);
  void RefreshNow(http::Context& c);

 private:
  std::shared_ptr<Scheduler> scheduler_;
};

}  // namespace dorvex::scheduler
