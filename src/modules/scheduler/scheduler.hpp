#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <optional>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/values/clock.hpp"
#include "core/values/date.hpp"
#include "core/values/uuid.hpp"

namespace dorvex::scheduler {

// Removes expired and revoked refresh tokens; answers how many went.
using PurgeTokensFn = std::function<Result<int64_t>()>;

// One automatic cashbook entry per business day and job.
struct DailyJob {
  std::string_view calc;         // the calculation's name, for the log
  std::string_view code;         // system category code
  std::string_view type;         // INCOME or EXPENSE
  std::string_view account;      // CASH or BANK
  std::string_view description;  // followed by the date
  std::string_view sql;          // the day's amount; $1 is the day as YYYY-MM-DD
};
// The six jobs in the order they run.
const std::vector<DailyJob>& DailyJobs();
// "AUTO-2025-03-01-SYS-INC-POS".
std::string SchedulerRef(const Date& day, std::string_view code);

// The daily accounting: six automatic cashbook entries per business day, kept up to date.
//
// A day's run computes each job's sum and writes it under the job's key, each job in one
// transaction that first takes the job's PostgreSQL advisory lock and computes the sum only
// then, so two runs (in this process or another one on the same database) never interleave and
// the sum written last is always the newest. A sum that fell to 0 removes the day's entry.
//
// Three things start runs: the midnight job (yesterday in the business zone), the two routes,
// and the refresh hook. The hook only marks today dirty and wakes one worker thread, which
// reruns until no mark is left: a burst of orders costs one or two runs, never one per order.
// In-process runs are serialised by `run_mu_`; the advisory locks cover other processes.
class Scheduler {
 public:
  struct Options {
    // The business time zone (IANA); empty: the machine's.
    std::string time_zone;
    // How often the midnight runner looks at the clock.
    std::chrono::milliseconds poll{1000};
    // Per-statement limit of a run, set with SET LOCAL in each job's transaction.
    std::chrono::seconds statement_limit{30};
  };

  Scheduler(std::shared_ptr<db::Database> db, std::shared_ptr<const Clock> clock,
            PurgeTokensFn purge, Options options);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Starts the midnight runner and the refresh worker; logs "[scheduler] midnight cron started".
  void Start();
  // Stops both, waiting for a run in progress; logs "[scheduler] cron stopped".
  void Stop();

  // Writes the day's entries. Fails only when the system categories cannot be read.
  Status RunDailyJob(const Date& day);
  // RunDailyJob for today in the business zone.
  Status RefreshToday();
  // The cashbook refresh hook: marks today dirty and returns at once.
  void RequestRefresh();

  // Dates and the next midnight in the business zone (computed by the database).
  Result<Date> BusinessDate(Instant at);
  Result<Date> Today() { return BusinessDate(clock_->Now()); }
  Result<Instant> NextMidnight(Instant after);
  const std::string& TimeZone() const { return zone_; }

  // Counters for tests: finished refresh-worker runs.
  int64_t WorkerRuns() const { return worker_runs_.load(); }

 private:
  void midnightLoop();
  void workerLoop();
  Status runJob(const DailyJob& job, const Date& day, const std::optional<Uuid>& category);

  std::shared_ptr<db::Database> db_;
  std::shared_ptr<const Clock> clock_;
  PurgeTokensFn purge_;
  Options options_;
  std::string zone_;

  std::mutex run_mu_;  // one run at a time in this process

  std::mutex mu_;  // guards the flags below
  std::condition_variable cv_;
  bool started_ = false;
  bool stopping_ = false;
  bool dirty_ = false;
  std::thread midnight_;
  std::thread worker_;
  std::atomic<int64_t> worker_runs_{0};
};

}  // namespace dorvex::scheduler
