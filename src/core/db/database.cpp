/*
 * Runs SQL over a bounded pool of PostgreSQL connections and turns libpqxx exceptions into Result
 * errors. A call acquires a connection, wraps it in a Lease and works through a libpqxx
 * transaction object; destroying the Lease returns the connection to the pool. Tx keeps a Lease
 * for its whole life, while Database::Query holds one for a single statement. The transaction
 * object must always go before its Lease, or another thread could receive a connection still in
 * use.
 */
#include "core/db/database.hpp"

#include <libpq-fe.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pqxx/pqxx>
#include <random>
#include <thread>
#include <vector>

#include "core/db/internal.hpp"

namespace dorvex::db {

using Clock = std::chrono::steady_clock;

namespace {

// `born` is set when the connection is opened and never renewed by use, so max_lifetime limits
// total age, not idle time.
struct PooledConn {
  std::unique_ptr<pqxx::connection> conn;
  Clock::time_point born;
};

// libpq ends its messages with a newline, which would break up a wrapped error text.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

struct Conninfo {
  std::string text;
  bool uri = false;
  bool has_timeout = false;  // the caller set connect_timeout: theirs wins

  // The text with connect_timeout added, so a server that does not answer cannot hold a caller
  // for long.
  std::string WithTimeout(std::chrono::seconds t) const {
    if (has_timeout) return text;
    // At least 1, because libpq takes a connect_timeout of 0 as waiting without limit.
    const std::string v = std::to_string(std::max<long long>(1, t.count()));
    // A URL without a query gets "?connect_timeout=5", one that already has "?" gets
    // "&connect_timeout=5", and key=value text gets it after a space.
    if (uri)
      return text + (text.find('?') == std::string::npos ? "?" : "&") + "connect_timeout=" + v;
    return text + " connect_timeout=" + v;
  }
};

// Checks the URL or key=value text with libpq's own parser.
Result<Conninfo> parseConninfo(std::string_view url) {
  Conninfo info{std::string(url)};
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(info.text.c_str(), &err);
  if (opts == nullptr) {
    std::string msg = err != nullptr ? trimmed(err) : "invalid connection string";
    // libpq allocated the message, so libpq's own function must free it, after the text has been
    // copied.
    if (err != nullptr) PQfreemem(err);
    return Fail(ErrorKind::kInternal, msg);
  }
  // The option array has no length; an entry with a null keyword ends it.
  for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) == "connect_timeout" && o->val != nullptr && *o->val) {
      info.has_timeout = true;
    }
  }
  PQconninfoFree(opts);
  info.uri = info.text.starts_with("postgres://") || info.text.starts_with("postgresql://");
  return info;
}

// Copies the whole result into one block that all its rows share, so the rows do not depend on the
// pqxx result or the connection. Keeping a single Row keeps the entire block in memory.
Rows toRows(const pqxx::result& r) {
  auto cols = std::make_shared<Columns>();
  const auto ncols = static_cast<std::size_t>(r.columns());
  cols->names.reserve(ncols);
  for (std::size_t i = 0; i < ncols; ++i) {
    cols->names.emplace_back(r.column_name(static_cast<pqxx::row::size_type>(i)));
  }
  auto block = std::make_shared<ResultBlock>();
  block->columns = std::move(cols);
  block->width = ncols;
  block->cells.reserve(ncols * r.size());
  // A first pass adds up the cell sizes so the text buffer is reserved once, before copying
  // begins.
  std::size_t bytes = 0;
  for (const auto& row : r) {
    for (const auto& f : row) bytes += f.size();
  }
  block->text.reserve(bytes);
  for (const auto& row : r) {
    for (const auto& f : row) {
      // NULL is stored as an absent value, which keeps it apart from an empty string.
      if (f.is_null()) {
        block->Add(std::nullopt);
      } else {
        block->Add(std::string_view(f.c_str(), f.size()));
      }
    }
  }
  std::shared_ptr<const ResultBlock> shared = std::move(block);
  std::vector<Row> rows;
  rows.reserve(r.size());
  for (std::size_t i = 0; i < r.size(); ++i) rows.emplace_back(shared, i);
  return Rows(std::move(rows), static_cast<std::int64_t>(r.affected_rows()));
}

template <class T>
Rows runParams(T& t, std::string_view sql, const Params& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  // An absent parameter becomes a null pointer, which is sent as SQL NULL.
  for (const auto& p : params) values.push_back(p.value() ? p.value()->c_str() : nullptr);
  return toRows(t.exec_params(std::string(sql), pqxx::prepare::make_dynamic_params(values)));
}

// Further rows are ignored, not rejected: the first one is returned.
Result<Row> exactlyOne(Result<Rows> rows) {
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return Fail(ErrorKind::kNotFound, "no rows in result set");
  return (*rows)[0];
}

Result<std::optional<Row>> atMostOne(Result<Rows> rows) {
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<Row>();
  return std::optional<Row>((*rows)[0]);
}

}  // namespace

// Connections are handed out most-recently-used first, so the idle set shrinks back to the
// busy core of the load and stale ones age out through max_lifetime.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  Pool(Conninfo conninfo, PoolOptions o) : conninfo_(std::move(conninfo)), opts_(o) {}

  Result<PooledConn> Acquire() { return Acquire(opts_.connect_timeout); }

  // Takes an idle connection if there is a fresh one, else opens one if the limit allows, else
  // waits and starts over. The argument limits only the opening of a new connection; the wait for
  // a free one is limited by acquire_timeout.
  Result<PooledConn> Acquire(std::chrono::seconds connect_timeout) {
    // Declared before the lock, so on return it is destroyed after the unlock, and closing old
    // connections does not hold up other callers.
    std::vector<PooledConn> expired;
    std::unique_lock lock(mu_);
    // Computed once, so repeated wake-ups do not extend the total wait.
    const auto deadline = Clock::now() + opts_.acquire_timeout;
    bool waited = false;
    for (;;) {
      while (!idle_.empty()) {
        PooledConn pc = std::move(idle_.back());
        idle_.pop_back();
        // A connection that is too old or closed gives up its slot, and the loop tries the next
        // one.
        if (Clock::now() - pc.born >= opts_.max_lifetime || !pc.conn->is_open()) {
          --open_;
          expired.push_back(std::move(pc));
          continue;
        }
        ++in_use_;
        lock.unlock();
        return pc;
      }
      if (open_ < opts_.max_open) {
        // The slot is counted before the lock is released; otherwise several callers connecting at
        // once could go past max_open.
        ++open_;
        ++in_use_;
        peak_open_ = std::max(peak_open_, open_);
        lock.unlock();
        // Closes the outdated connections before their replacement is opened.
        expired.clear();
        try {
          PooledConn pc{std::make_unique<pqxx::connection>(conninfo_.WithTimeout(connect_timeout)),
                        Clock::now()};
          pqxx::nontransaction n(*pc.conn);
          // Notices ("relation already exists, skipping") are not worth a line on stderr. The
          // settings travel as parameters, so a zone name from the environment stays data.
          runParams(n,
                    "SELECT set_config('client_min_messages', 'warning', false), "
                    "set_config('statement_timeout', $1, false), "
                    "set_config('lock_timeout', $2, false), "
                    "set_config('idle_in_transaction_session_timeout', $3, false)",
                    {std::to_string(opts_.statement_timeout.count()),
                     std::to_string(opts_.lock_timeout.count()),
                     std::to_string(opts_.idle_in_transaction_timeout.count())});
          if (!opts_.time_zone.empty()) {
            runParams(n, "SELECT set_config('TimeZone', $1, false)", {opts_.time_zone});
          }
          n.commit();
          return pc;
        } catch (...) {
          Error e = internal::CurrentError();
          lock.lock();
          // Opening failed, so the slot is given back and one waiter is woken to try it.
          --open_;
          --in_use_;
          lock.unlock();
          cv_.notify_one();
          return std::unexpected(std::move(e));
        }
      }
      // Counts each caller that had to wait once, however often it wakes.
      if (!waited) {
        waited = true;
        ++waits_;
      }
      ++waiters_;
      auto st = cv_.wait_until(lock, deadline);
      --waiters_;
      // A timeout ends the wait only if there is still nothing to take. If a connection or slot
      // appeared at the last moment, the loop uses it.
      if (st == std::cv_status::timeout && idle_.empty() && open_ >= opts_.max_open) {
        return Fail(ErrorKind::kUnavailable, "no free database connection after " +
                                                 std::to_string(opts_.acquire_timeout.count()) +
                                                 " ms (" + std::to_string(opts_.max_open) +
                                                 " in use)");
      }
    }
  }

  void Release(PooledConn pc, bool reusable) {
    std::vector<PooledConn> discard;  // closed after the lock is released
    {
      std::lock_guard lock(mu_);
      --in_use_;
      // A connection is kept for each caller waiting right now, on top of the idle allowance;
      // whatever is left over once they are served is closed, so idle never stays above it.
      const int allowance = opts_.max_idle + waiters_;
      // With max_idle 2 and one waiter the allowance is 3, so a third idle connection is kept; the
      // waiter takes it and two remain.
      const bool keep = reusable && pc.conn->is_open() &&
                        Clock::now() - pc.born < opts_.max_lifetime &&
                        static_cast<int>(idle_.size()) < allowance;
      if (keep) {
        idle_.push_back(std::move(pc));
      } else {
        --open_;
        discard.push_back(std::move(pc));
      }
      // Trims from the front, where the least recently used connections are, when fewer waiters
      // have lowered the allowance.
      while (static_cast<int>(idle_.size()) > allowance) {
        --open_;
        discard.push_back(std::move(idle_.front()));
        idle_.erase(idle_.begin());
      }
    }
    // Needed even when the connection was closed, since its freed slot lets a waiter open a new
    // one.
    cv_.notify_one();
  }

  PoolStats Stats() const {
    std::lock_guard lock(mu_);
    return PoolStats{open_, static_cast<int>(idle_.size()), in_use_, peak_open_, waits_,
                     failed_.load(std::memory_order_relaxed)};
  }

  // Called with the error of a statement; counts those the server raised.
  Error Noted(Error e) {
    if (!e.sqlstate.empty()) failed_.fetch_add(1, std::memory_order_relaxed);
    return e;
  }

  const PoolOptions& options() const { return opts_; }

 private:
  const Conninfo conninfo_;
  const PoolOptions opts_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::vector<PooledConn> idle_;
  // Includes connections still being opened. Whenever `mu_` is free, `open_` equals idle_.size()
  // plus `in_use_`, so a change to one must be matched in the others.
  int open_ = 0;
  int in_use_ = 0;
  int peak_open_ = 0;
  int waiters_ = 0;
  std::int64_t waits_ = 0;
  // Atomic because Noted adds to it without taking `mu_`.
  std::atomic<std::int64_t> failed_{0};
};

// A connection checked out of the pool; handed back when destroyed. A connection whose state
// is unknown (a transaction that could not be closed) is closed instead of reused.
class Lease {
 public:
  // Holds a share of the pool, so the pool outlives each connection checked out of it, even if the
  // Database is gone.
  Lease(std::shared_ptr<Pool> pool, PooledConn pc) : pool_(std::move(pool)), pc_(std::move(pc)) {}
  ~Lease() {
    if (pc_.conn) pool_->Release(std::move(pc_), reusable_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  pqxx::connection& conn() { return *pc_.conn; }
  Pool& pool() { return *pool_; }
  void MarkUnusable() { reusable_ = false; }

 private:
  std::shared_ptr<Pool> pool_;
  PooledConn pc_;
  bool reusable_ = true;
};

struct Tx::Impl {
  std::unique_ptr<Lease> lease;
  // destroyed before the lease hands the connection back
  std::unique_ptr<pqxx::transaction_base> work;
};

Tx::Tx(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tx::Tx(Tx&&) noexcept = default;
Tx& Tx::operator=(Tx&& other) noexcept {
  if (this != &other) {
    // An open transaction on the left side is rolled back before it is replaced.
    Rollback();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Tx::~Tx() { Rollback(); }

// False after a move, a commit or a rollback; statements then return an error instead of reaching
// the connection.
bool Tx::Active() const { return impl_ && impl_->work; }

Result<Rows> Tx::Query(std::string_view sql, const Params& params) {
  if (!Active()) return Fail(ErrorKind::kInternal, "transaction already closed");
  try {
    return runParams(*impl_->work, sql, params);
  } catch (...) {
    return std::unexpected(impl_->lease->pool().Noted(internal::CurrentError()));
  }
}

Result<Row> Tx::QueryRow(std::string_view sql, const Params& params) {
  return exactlyOne(Query(sql, params));
}

Result<std::optional<Row>> Tx::QueryOptional(std::string_view sql, const Params& params) {
  return atMostOne(Query(sql, params));
}

Result<std::int64_t> Tx::Exec(std::string_view sql, const Params& params) {
  auto r = Query(sql, params);
  if (!r) return std::unexpected(r.error());
  return r->affected();
}

Status Tx::ExecScript(std::string_view sql) {
  if (!Active()) return Fail(ErrorKind::kInternal, "transaction already closed");
  try {
    // The simple query protocol runs every statement of the text, in this transaction.
    impl_->work->exec(std::string(sql));
    return Ok();
  } catch (...) {
    return std::unexpected(impl_->lease->pool().Noted(internal::CurrentError()));
  }
}

Status Tx::Commit() {
  if (!Active()) return Fail(ErrorKind::kInternal, "transaction already closed");
  try {
    impl_->work->commit();
    // Work first, then the lease: this hands the connection back at commit, without waiting for
    // the Tx to be destroyed.
    impl_->work.reset();
    impl_->lease.reset();
    return Ok();
  } catch (...) {
    // Captured first, because the clean-up below may throw an error of its own.
    Error e = internal::CurrentError();
    try {
      impl_->work.reset();
    } catch (...) {
      impl_->lease->MarkUnusable();
    }
    // An unavailable server during commit leaves the connection in doubt, so it is closed and not
    // reused.
    if (e.kind == ErrorKind::kUnavailable) impl_->lease->MarkUnusable();
    impl_->lease.reset();
    return std::unexpected(std::move(e));
  }
}

// May be called repeatedly: after a commit, a move or an earlier rollback there is nothing left to
// undo. Errors are not thrown, since the destructor calls this; they only keep the connection from
// being reused.
void Tx::Rollback() {
  if (!impl_) return;
  if (impl_->work) {
    try {
      impl_->work->abort();
    } catch (...) {
      if (impl_->lease) impl_->lease->MarkUnusable();
    }
    try {
      impl_->work.reset();
    } catch (...) {
      if (impl_->lease) impl_->lease->MarkUnusable();
    }
  }
  impl_->lease.reset();
}

Database::Database(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
Database::~Database() = default;

Result<std::shared_ptr<Database>> Database::Open(std::string_view database_url,
                                                 PoolOptions options) {
  auto info = parseConninfo(database_url);
  if (!info) return std::unexpected(info.error());
  // With max_open at 0 no connection could ever be opened, and each Acquire would end in a
  // timeout.
  if (options.max_open < 1) options.max_open = 1;
  if (options.max_idle < 0) options.max_idle = 0;
  if (options.max_tx_attempts < 1) options.max_tx_attempts = 1;
  // Building the pool opens no connection; the first Acquire does.
  auto pool = std::make_shared<Pool>(std::move(*info), options);
  return std::shared_ptr<Database>(new Database(std::move(pool)));
}

const PoolOptions& Database::options() const { return pool_->options(); }
PoolStats Database::Stats() const { return pool_->Stats(); }

Status Database::Ping() {
  // A new connection made for the ping gets at most kPingLimit to answer.
  constexpr std::chrono::seconds kPingLimit{5};
  // A connect_timeout of 10 seconds becomes 5 here, while one of 3 stays 3. A timeout written in
  // the connection text still takes precedence.
  auto pc = pool_->Acquire(std::min(kPingLimit, pool_->options().connect_timeout));
  if (!pc) return std::unexpected(pc.error());
  Lease lease(pool_, std::move(*pc));
  try {
    pqxx::nontransaction n(lease.conn());
    n.exec("SELECT 1");
    n.commit();
    return Ok();
  } catch (...) {
    return std::unexpected(internal::CurrentError());
  }
}

Result<Tx> Database::Begin() { return begin(false); }

Result<Tx> Database::begin(bool read_only) {
  auto pc = pool_->Acquire();
  if (!pc) return std::unexpected(pc.error());
  auto impl = std::make_unique<Tx::Impl>();
  impl->lease = std::make_unique<Lease>(pool_, std::move(*pc));
  try {
    if (read_only) {
      // Repeatable read gives all queries of the transaction the same snapshot, so figures read
      // one after another agree.
      impl->work = std::make_unique<pqxx::transaction<pqxx::repeatable_read, pqxx::read_only>>(
          impl->lease->conn());
    } else {
      impl->work = std::make_unique<pqxx::work>(impl->lease->conn());
    }
  } catch (...) {
    Error e = internal::CurrentError();
    impl->lease->MarkUnusable();
    return std::unexpected(std::move(e));
  }
  return Tx(std::move(impl));
}

// Runs `fn` in a transaction and commits if it succeeds; retryable errors start again with a new
// transaction. `fn` may therefore run several times, and anything it does outside the transaction
// is repeated too.
Status Database::RunInTx(const std::function<Status(Tx&)>& fn) {
  // One generator per thread, so no lock is needed.
  thread_local std::minstd_rand rng(std::random_device{}());
  const int attempts = pool_->options().max_tx_attempts;
  for (int attempt = 1;; ++attempt) {
    auto tx = Begin();
    if (!tx) return std::unexpected(tx.error());
    Status st;
    try {
      st = fn(*tx);
    } catch (...) {
      st = std::unexpected(internal::CurrentError());
    }
    // `fn` may have closed the transaction itself; a second commit would then report an error.
    if (st && tx->Active()) st = tx->Commit();
    if (st) return st;
    // Returns the connection before the pause below, so others can use it meanwhile.
    tx->Rollback();
    if (!IsRetryable(st.error()) || attempt >= attempts) return st;
    // Jittered back-off so the transactions that collided do not collide again in step.
    const int base_ms = 5 << std::min(attempt - 1, 5);
    // The first retry waits 5 to 15 ms and the second 10 to 30 ms; from the sixth on it is 160 to
    // 480 ms, as the shift stops at 5.
    std::uniform_int_distribution<int> jitter(base_ms, base_ms * 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(jitter(rng)));
  }
}

// Runs `fn` once, without retries. If it fails, the transaction is rolled back when `tx` is
// destroyed.
Status Database::RunReadTx(const std::function<Status(Tx&)>& fn) {
  auto tx = begin(true);
  if (!tx) return std::unexpected(tx.error());
  Status st;
  try {
    st = fn(*tx);
  } catch (...) {
    st = std::unexpected(internal::CurrentError());
  }
  if (st && tx->Active()) st = tx->Commit();
  return st;
}

Result<Rows> Database::Query(std::string_view sql, const Params& params) {
  auto pc = pool_->Acquire();
  if (!pc) return std::unexpected(pc.error());
  Lease lease(pool_, std::move(*pc));
  try {
    // A nontransaction opens no transaction block, so the statement commits on its own at the
    // server. It is declared after the lease and thus destroyed before it.
    pqxx::nontransaction n(lease.conn());
    Rows rows = runParams(n, sql, params);
    n.commit();
    return rows;
  } catch (...) {
    return std::unexpected(pool_->Noted(internal::CurrentError()));
  }
}

Result<Row> Database::QueryRow(std::string_view sql, const Params& params) {
  return exactlyOne(Query(sql, params));
}

Result<std::optional<Row>> Database::QueryOptional(std::string_view sql, const Params& params) {
  return atMostOne(Query(sql, params));
}

Result<std::int64_t> Database::Exec(std::string_view sql, const Params& params) {
  auto r = Query(sql, params);
  if (!r) return std::unexpected(r.error());
  return r->affected();
}

Status Database::ExecScript(std::string_view sql) {
  // The script takes effect as a whole or not at all, and may be retried. Statements that
  // PostgreSQL refuses inside a transaction block, such as CREATE DATABASE, cannot be part of it.
  return RunInTx([&](Tx& tx) { return tx.ExecScript(sql); });
}

Result<std::shared_ptr<Database>> Connect(std::string_view database_url) {
  return Connect(database_url, PoolOptions{});
}

Result<std::shared_ptr<Database>> Connect(std::string_view database_url, PoolOptions options) {
  auto db = Database::Open(database_url, options);
  if (!db) return Fail(db.error().Wrap("failed to open database connection"));
  // Open only checks the connection text, so this ping is the first contact with the server and
  // reports a wrong host or password at start-up.
  if (auto st = (*db)->Ping(); !st) return Fail(st.error().Wrap("failed to ping database"));
  return db;
}

}  // namespace dorvex::db
