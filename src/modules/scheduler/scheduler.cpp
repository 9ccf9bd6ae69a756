/*
 * Writes automatic cashbook entries from sums over payments, orders, stock movements and
 * purchases. Two threads share `mu_` and `cv_`: one waits for midnight in the business zone, the
 * other for a refresh mark. Both, like the HTTP routes, end in RunDailyJob, which resolves the
 * categories and hands each job to runJob. There one transaction locks, sums, and then updates,
 * inserts or deletes the entry found by its scheduler_ref, so repeating a day corrects its entry
 * instead of adding another.
 */
#include "modules/scheduler/scheduler.hpp"

#include <map>

#include "core/db/document_number_max.hpp"
#include "core/db/errors.hpp"
#include "core/db/instant.hpp"
#include "core/log/logger.hpp"
#include "core/values/text.hpp"

namespace dorvex::scheduler {

namespace {

// The format pads to five digits, so 42 gives CB-00042.
const db::DocumentSeries kEntrySeries{"CB", "cashbook_entries", "CB-%05d"};

// Lock space of the daily jobs' advisory locks (second key: the job's code).
constexpr std::int32_t kJobLockSpace = 0x53434844;  // "SCHD"

// The cash and bank queries split on the same three methods, one with NOT IN and one with IN. Keep
// the lists equal, or a payment is counted twice or not at all.
constexpr std::string_view kPaymentsCash =
    "SELECT COALESCE(SUM(p.amount), 0) FROM payments p JOIN bills b ON b.id = p.bill_id WHERE "
    "DATE(p.created_at) = $1::date AND p.payment_method NOT IN ('CARD', 'BANK_TRANSFER', "
    "'CHEQUE')";
constexpr std::string_view kPaymentsBank =
    "SELECT COALESCE(SUM(p.amount), 0) FROM payments p JOIN bills b ON b.id = p.bill_id WHERE "
    "DATE(p.created_at) = $1::date AND p.payment_method IN ('CARD', 'BANK_TRANSFER', 'CHEQUE')";
// Orders on a bill are left out here; money paid on bills is summed by the payments queries.
// COALESCE makes an order without a payment method count as cash, since NULL NOT IN (...) would
// drop it.
constexpr std::string_view kPosCash =
    "SELECT COALESCE(SUM(grand_total), 0) FROM pos_orders WHERE status = 'COMPLETED' AND "
    "pay_later = false AND bill_id IS NULL AND DATE(created_at) = $1::date AND "
    "COALESCE(payment_method, '') NOT IN ('CARD', 'BANK_TRANSFER', 'CHEQUE')";
constexpr std::string_view kPosBank =
    "SELECT COALESCE(SUM(grand_total), 0) FROM pos_orders WHERE status = 'COMPLETED' AND "
    "pay_later = false AND bill_id IS NULL AND DATE(created_at) = $1::date AND "
    "payment_method IN ('CARD', 'BANK_TRANSFER', 'CHEQUE')";
// ABS ignores the direction of the movement: a change of -3 at a unit cost of 2.50 adds 7.50.
constexpr std::string_view kCogs =
    "SELECT COALESCE(SUM(ABS(quantity_change) * unit_cost), 0) FROM stock_movements WHERE "
    "movement_type IN ('RECIPE_USE', 'POS_SALE') AND DATE(created_at) = $1::date";
// Counts what was received, not what was ordered: 10 received at 4.00 add 40.00. Once a supplier
// bill exists for the order it no longer counts, so a later run for that day lowers the sum.
constexpr std::string_view kPurchases =
    "SELECT COALESCE(SUM(pol.received_qty * pol.unit_cost), 0) FROM purchase_order_lines pol "
    "JOIN purchase_orders po ON po.id = pol.purchase_order_id WHERE po.status IN ('RECEIVED', "
    "'PARTIAL_RECEIVED') AND DATE(po.received_at) = $1::date AND NOT EXISTS (SELECT 1 FROM "
    "supplier_bills sb WHERE sb.purchase_order_id = po.id)";

}  // namespace

// A job's code selects its category, its advisory lock and its scheduler_ref. Changing one makes a
// rerun miss the entry already written and insert a second one beside it. The string views point
// at literals and constants, which live as long as the program.
const std::vector<DailyJob>& DailyJobs() {
  static const std::vector<DailyJob> jobs = {
      {"calcRoomIncomeCash", "SYS-INC-ROOM", "INCOME", "CASH", "Room income (cash) \u2013 ",
       kPaymentsCash},
      {"calcRoomIncomeBank", "SYS-INC-ROOM-BANK", "INCOME", "BANK",
       "Room income (bank/card) \u2013 ", kPaymentsBank},
      {"calcPOSIncomeCash", "SYS-INC-POS", "INCOME", "CASH", "POS / F&B income (cash) \u2013 ",
       kPosCash},
      {"calcPOSIncomeBank", "SYS-INC-POS-BANK", "INCOME", "BANK",
       "POS / F&B income (bank/card) \u2013 ", kPosBank},
      {"calcCOGSExpense", "SYS-EXP-COGS", "EXPENSE", "CASH", "COGS / recipe expense \u2013 ",
       kCogs},
      {"calcPurchaseExpense", "SYS-EXP-PO", "EXPENSE", "CASH", "Purchase expense \u2013 ",
       kPurchases},
  };
  return jobs;
}

// The key by which a rerun finds its entry, so it must depend on nothing but day and code.
std::string SchedulerRef(const Date& day, std::string_view code) {
  return "AUTO-" + day.ToString() + "-" + std::string(code);
}

Scheduler::Scheduler(std::shared_ptr<db::Database> db, std::shared_ptr<const Clock> clock,
                     PurgeTokensFn purge, Options options)
    : db_(std::move(db)),
      clock_(std::move(clock)),
      purge_(std::move(purge)),
      options_(std::move(options)) {
  // Settled once, so both date queries below use the same zone for the object's whole life.
  zone_ = options_.time_zone.empty() ? MachineTimeZone() : options_.time_zone;
}

// Destroying a std::thread that is still joinable ends the program, so both are joined here.
Scheduler::~Scheduler() { Stop(); }

// A second call while running does nothing. The new threads block on `mu_` until this method
// returns.
void Scheduler::Start() {
  std::lock_guard lock(mu_);
  if (started_) return;
  started_ = true;
  stopping_ = false;
  midnight_ = std::thread([this] { midnightLoop(); });
  worker_ = std::thread([this] { workerLoop(); });
  log::Line("[scheduler] midnight cron started");
}

void Scheduler::Stop() {
  {
    std::lock_guard lock(mu_);
    if (!started_) return;
    started_ = false;
    stopping_ = true;
  }
  // The lock is released before the joins because both loops must take `mu_` again to see
  // `stopping_` and leave.
  cv_.notify_all();
  if (midnight_.joinable()) midnight_.join();
  if (worker_.joinable()) worker_.join();
  log::Line("[scheduler] cron stopped");
}

void Scheduler::RequestRefresh() {
  {
    std::lock_guard lock(mu_);
    dirty_ = true;
  }
  // Both threads wait on this variable. Waking only one could pick the midnight thread, which
  // ignores `dirty_`, and the request would sit unnoticed.
  cv_.notify_all();
}

// Stopping wins over a waiting mark. The mark is not cleared then, so the worker runs it first if
// Start is called again.
void Scheduler::workerLoop() {
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return stopping_ || dirty_; });
    if (stopping_) return;
    // Cleared before the run, not after: an order arriving during the run sets it again and causes
    // one more pass.
    dirty_ = false;
    lock.unlock();
    if (auto st = RefreshToday(); !st) {
      log::Line("[scheduler] realtime refresh error: " + st.error().message);
    }
    worker_runs_.fetch_add(1);
    lock.lock();
  }
}

// The target midnight is computed once and then compared with the clock at each poll. `mu_` is
// released around database work, so Stop and RequestRefresh are not held up by it.
void Scheduler::midnightLoop() {
  std::unique_lock lock(mu_);
  std::optional<Instant> next;
  while (!stopping_) {
    if (!next) {
      lock.unlock();
      auto n = NextMidnight(clock_->Now());
      lock.lock();
      if (n) {
        next = *n;
      } else {
        // `next` stays empty, so the computation is tried again after the poll interval.
        log::Line("[scheduler] cannot compute the next midnight: " + n.error().message);
      }
    }
    if (next && clock_->Now() >= *next) {
      const Instant at = *next;
      // Cleared before the run, so a failed day is logged and not repeated by this loop. The next
      // target is computed from the clock after the run.
      next.reset();
      lock.unlock();
      // The day that just ended, in the business zone.
      auto today = BusinessDate(at);
      if (!today) {
        log::Line("[scheduler] daily job failed: " + today.error().message);
      } else {
        // The date comes from the planned midnight, not from the time the loop woke: the midnight
        // that opens 2025-03-02 gives 2025-03-01, however late the wake-up.
        Date day = today->AddDays(-1);
        if (auto st = RunDailyJob(day); !st) {
          log::Line("[scheduler] daily job failed for " + day.ToString() + ": " +
                    st.error().message);
        }
      }
      lock.lock();
      continue;
    }
    // The predicate is checked before waiting, so a stop signalled while the lock was free is not
    // missed.
    cv_.wait_for(lock, options_.poll, [&] { return stopping_; });
  }
}

// In a zone five hours ahead of UTC, 20:00 UTC on 1 March is 01:00 on 2 March, so the result is 2
// March.
Result<Date> Scheduler::BusinessDate(Instant at) {
  auto row = db_->QueryRow("SELECT (($1::timestamptz) AT TIME ZONE $2)::date::text",
                           {db::InstantParam(at), zone_});
  if (!row) return Fail(row.error().Wrap("business date"));
  return Date::Parse(row->Text(0));
}

// Adds a day to the local date and converts that local midnight back, rather than adding 24 hours,
// so days with a clock change come out right. The result lies after `after` even when that is
// itself a midnight.
Result<Instant> Scheduler::NextMidnight(Instant after) {
  auto row = db_->QueryRow(
      "SELECT " +
          db::InstantSql("(((($1::timestamptz) AT TIME ZONE $2)::date + 1)::timestamp AT TIME "
                         "ZONE $2)"),
      {db::InstantParam(after), zone_});
  if (!row) return Fail(row.error().Wrap("next midnight"));
  return db::ReadInstant(*row, 0);
}

// The day is fixed before waiting for `run_mu_`, so a refresh held up past midnight still handles
// the day it was asked for.
Status Scheduler::RefreshToday() {
  auto today = BusinessDate(clock_->Now());
  if (!today) return Fail(today.error());
  return RunDailyJob(*today);
}

Status Scheduler::RunDailyJob(const Date& day) {
  std::lock_guard run(run_mu_);
  const std::string date = day.ToString();
  log::Line("[scheduler] processing cashbook entries for " + date);
  // Housekeeping that rides along with each run; its failure is logged and does not stop the
  // entries.
  if (purge_) {
    auto n = purge_();
    if (!n) {
      log::Line("[scheduler] purge expired refresh tokens error: " + n.error().message);
    } else if (*n > 0) {
      log::Line("[scheduler] purged " + std::to_string(*n) + " expired/revoked refresh tokens");
    }
  }
  std::vector<std::string> codes;
  for (const auto& j : DailyJobs()) codes.emplace_back(j.code);
  // Builds a PostgreSQL array literal such as {SYS-INC-ROOM,SYS-INC-POS}. The codes are not
  // quoted, so a code must not contain commas, braces, quotes or spaces.
  std::string list = "{";
  for (std::size_t i = 0; i < codes.size(); ++i) list += (i ? "," : "") + codes[i];
  list += "}";
  auto rows = db_->Query("SELECT code, id FROM cashbook_categories WHERE code = ANY($1::text[])",
                         {list});
  if (!rows) return Fail(rows.error().Wrap("resolve system categories"));
  std::map<std::string, Uuid> categories;
  for (const auto& r : *rows) categories[r.Text(0)] = r.AsUuid(1);
  // Results are dropped on purpose: each job has its own transaction and logs its own failure, so
  // one that fails does not hold back the rest.
  for (const auto& job : DailyJobs()) {
    auto it = categories.find(std::string(job.code));
    std::optional<Uuid> category;
    if (it != categories.end()) category = it->second;
    (void)runJob(job, day, category);
  }
  return Ok();
}

// One job for one day, in one transaction under the job's advisory lock: the sum is computed
// after the lock is granted, so it includes everything a previous run counted.
Status Scheduler::runJob(const DailyJob& job, const Date& day,
                         const std::optional<Uuid>& category) {
  const std::string date = day.ToString();
  const std::string code(job.code);
  const std::string ref = SchedulerRef(day, job.code);
  // The transaction only records what happened and the logging follows it, so no line reports a
  // write that was rolled back.
  enum class Outcome { kNone, kCalcFailed, kRemoved, kSkipped, kMissing, kUpserted };
  Outcome outcome = Outcome::kNone;
  Decimal amount;
  std::string calc_error;
  bool calc_missing_table = false;
  auto st = db_->RunInTx([&](db::Tx& tx) -> Status {
    // Reset at the top so that another pass through this body would not start with the previous
    // one's result.
    outcome = Outcome::kNone;
    calc_error.clear();
    // The `true` limits the setting to this transaction. The value is in milliseconds, 30 s giving
    // 30000, and it also bounds the wait for the advisory lock below.
    if (auto s = tx.Exec("SELECT set_config('statement_timeout', $1, true)",
                         {std::to_string(options_.statement_limit.count() * 1000)});
        !s) {
      return Fail(s.error());
    }
    if (auto s = tx.Exec("SELECT pg_advisory_xact_lock($1::int4, hashtext($2))",
                         {kJobLockSpace, code});
        !s) {
      return Fail(s.error());
    }
    // A savepoint keeps the transaction usable when the sum fails (a table not there yet).
    if (auto s = tx.Exec("SAVEPOINT calc"); !s) return Fail(s.error());
    auto sum = tx.QueryRow(job.sql, {date});
    if (!sum) {
      // A retryable error must leave the transaction as a failure; treated as a failed sum, it
      // would be committed as if settled.
      if (db::IsRetryable(sum.error())) return Fail(sum.error());
      calc_error = sum.error().message;
      calc_missing_table = sum.error().sqlstate == "42P01";
      outcome = Outcome::kCalcFailed;
      // After an error PostgreSQL refuses further statements until a rollback. Returning Ok then
      // leaves an earlier entry for the day untouched.
      if (auto back = tx.Exec("ROLLBACK TO SAVEPOINT calc"); !back) return Fail(back.error());
      return Ok();
    }
    amount = sum->AsDecimal(0).Money();
    // Comes before the category check, so an outdated entry is removed even when its category no
    // longer exists. Negative sums land here too.
    if (!amount.IsPositive()) {
      // Money that is gone (a voided payment, a cancelled order) leaves no entry behind.
      auto del = tx.Exec("DELETE FROM cashbook_entries WHERE scheduler_ref = $1 AND is_auto",
                         {ref});
      if (!del) return Fail(del.error());
      outcome = *del > 0 ? Outcome::kRemoved : Outcome::kSkipped;
      return Ok();
    }
    if (!category) {
      outcome = Outcome::kMissing;
      return Ok();
    }
    const std::string now = db::InstantParam(clock_->Now());
    // Tried first so an existing entry keeps its number, description and category, and a new
    // number is drawn only for a real insert.
    auto updated = tx.Exec(
        "UPDATE cashbook_entries SET amount = $2, updated_at = $3 WHERE scheduler_ref = $1",
        {ref, amount.ToString(2), now});
    if (!updated) return Fail(updated.error());
    if (*updated == 0) {
      auto number = db::NextDocumentNumberAfterHighest(tx, kEntrySeries, "entry_number");
      if (!number) return Fail(number.error());
      // The conflict clause covers an entry with the same scheduler_ref that appeared after the
      // update found none; it then takes the new amount.
      auto in = tx.Exec(
          "INSERT INTO cashbook_entries (entry_number, category_id, type, account_type, amount, "
          "description, reference, entry_date, notes, created_by, is_auto, is_transfer, "
          "scheduler_ref, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, '', "
          "$7::date, '', NULL, TRUE, FALSE, $8, $9, $9) "
          "ON CONFLICT (scheduler_ref) WHERE scheduler_ref IS NOT NULL AND scheduler_ref != '' "
          "DO UPDATE SET amount = EXCLUDED.amount, updated_at = EXCLUDED.updated_at",
          {*number, *category, job.type, job.account, amount.ToString(2),
           std::string(job.description) + date, date, ref, now});
      if (!in) return Fail(in.error());
    }
    outcome = Outcome::kUpserted;
    return Ok();
  });
  if (!st) {
    log::Line("[scheduler] upsert " + code + " error: " + st.error().message);
    return st;
  }
  switch (outcome) {
    case Outcome::kCalcFailed:
      // A table not there yet (the purchasing tables before purchasing is installed) is not news.
      if (calc_missing_table) break;
      log::Line("[scheduler] calc " + code + " error: " + calc_error);
      break;
    case Outcome::kRemoved:
      log::Line("[scheduler] removed " + code + " for " + date + " (amount=0)");
      break;
    case Outcome::kSkipped:
      log::Line("[scheduler] skipping " + code + " (amount=0)");
      break;
    case Outcome::kMissing:
      log::Line("[scheduler] system category " + code + " not found, skipping");
      break;
    case Outcome::kUpserted:
      log::Line("[scheduler] upserted " + code + " \u2192 " + amount.ToString(2));
      break;
    case Outcome::kNone:
      break;
  }
  return Ok();
}

}  // namespace dorvex::scheduler
