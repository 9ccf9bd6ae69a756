/*
 * Exposes the daily cashbook job over HTTP behind one permission. Both handlers run the job inside
 * the request and answer when it ends; a scheduler failure becomes a 500 carrying its message.
 */
#include "modules/scheduler/handler.hpp"

#include "core/http/auth.hpp"
#include "core/values/text.hpp"

namespace dorvex::scheduler {

void Handler::RegisterRoutes(const http::RouteGroup& authed) {
  using openapi::Doc;
  auto g = authed.Group("", {http::PermissionRequired("cashbook:manage")});
  g.POST(
      "/scheduler/trigger-daily", [this](http::Context& c) { TriggerDaily(c); },
      Doc("Write a day's automatic cashbook entries now")
          .Query("date", openapi::DateText(), "the business day; yesterday when absent")
          .Returns(200, openapi::Object({{"message", openapi::String()},
                                         {"date", openapi::DateText()}}))
          .Errors({400}));
  g.POST(
      "/scheduler/refresh-now", [this](http::Context& c) { RefreshNow(c); },
      Doc("Recompute today's automatic cashbook entries now")
          .Returns(200, openapi::Object({{"message", openapi::String()}})));
}

// Without a date it takes yesterday in the scheduler's business zone: on 2025-03-01 it runs
// 2025-02-28.
void Handler::TriggerDaily(http::Context& c) {
  std::string text = text::Trim(c.req.Query("date"));
  Date day;
  if (text.empty()) {
    auto today = scheduler_->Today();
    if (!today) return c.Error(500, today.error().message);
    day = today->AddDays(-1);
  } else {
    auto d = Date::Parse(text);
    if (!d) return c.Error(400, "invalid date format, use YYYY-MM-DD");
    day = *d;
  }
  // A single job that fails is only logged by the scheduler, so a 200 does not prove that each
  // entry was written.
  if (auto st = scheduler_->RunDailyJob(day); !st) return c.Error(500, st.error().message);
  c.JSON(200, {{"message", "daily cashbook job completed"}, {"date", day.ToString()}});
}

// Calls RefreshToday directly instead of RequestRefresh, so the caller waits for the result.
void Handler::RefreshNow(http::Context& c) {
  if (auto st = scheduler_->RefreshToday(); !st) return c.Error(500, st.error().message);
  c.JSON(200, {{"message", "cashbook refreshed"}});
}

}  // namespace dorvex::scheduler
