#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/db/errors.hpp"
#include "core/db/rows.hpp"
#include "core/error.hpp"

namespace dorvex::db {

struct PoolOptions {
  int max_open = 100;  // connections open at once, busy or idle
  int max_idle = 10;   // idle connections kept for reuse; more are closed when handed back
  std::chrono::seconds max_lifetime{3600};  // a connection is closed once this old
  // How long a caller waits for a connection while max_open are busy before giving up.
  std::chrono::milliseconds acquire_timeout{30000};
  // Per new connection (libpq connect_timeout) unless the URL sets one. Generous because a
  // burst of new connections on a busy machine is slow (each is a scram exchange and a fork);
  // Ping caps its own at 5 seconds.
  std::chrono::seconds connect_timeout{30};
  int max_tx_attempts = 5;  // InTx: tries on serialization failure / deadlock

  // Set on every connection when it is opened, so no request can hold a connection, a row lock
  // or an open transaction for long: a statement running longer than statement_timeout, a wait
  // for a lock longer than lock_timeout, or a transaction left idle longer than
  // idle_in_transaction_timeout fails (and its request answers) instead of stalling the pool.
  // Zero leaves the server's setting.
  std::chrono::milliseconds statement_timeout{60000};
  std::chrono::milliseconds lock_timeout{10000};
  std::chrono::milliseconds idle_in_transaction_timeout{60000};
  // The business time zone (an IANA name such as "Asia/Colombo"), set as the session's TimeZone
  // so "today", date casts and times formatted by the database follow the hotel's clock.
  // Empty leaves the server's setting.
  std::string time_zone;
};

struct PoolStats {
  int open = 0;
  int idle = 0;
  int in_use = 0;
  int peak_open = 0;       // highest `open` seen since the pool was made
  std::int64_t waits = 0;  // acquisitions that had to wait for a connection
  // Statements the server refused (each one an ERROR line in the server's log), in transactions
  // or not, since the pool was made.
  std::int64_t failed_statements = 0;
};

class Pool;
class Lease;

// Where a statement runs: a transaction or the pool (one autocommit statement). Repositories take
// only this, so the caller decides whether a statement joins its transaction; a service that
// writes passes the Tx its runner gave it, a single-statement read may pass the Database.
class Executor {
 public:
  virtual ~Executor() = default;
  // One statement with `$n` parameters.
  virtual Result<Rows> Query(std::string_view sql, const Params& params = {}) = 0;
  // Exactly one row expected: none is kNotFound "no rows in result set".
  virtual Result<Row> QueryRow(std::string_view sql, const Params& params = {}) = 0;
  // At most one row: none is an empty optional.
  virtual Result<std::optional<Row>> QueryOptional(std::string_view sql,
                                                   const Params& params = {}) = 0;
  // A statement whose rows are not needed; answers the number of rows it touched.
  virtual Result<std::int64_t> Exec(std::string_view sql, const Params& params = {}) = 0;
};

// A READ COMMITTED transaction on one pooled connection. Begin, do the work, Commit()
// explicitly; a Tx that is destroyed (or moved from) without Commit rolls back. After a failed
// statement the transaction is aborted: later statements fail until it is rolled back.
class Tx final : public Executor {
 public:
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) noexcept;
  ~Tx() override;

  Result<Rows> Query(std::string_view sql, const Params& params = {}) override;
  Result<Row> QueryRow(std::string_view sql, const Params& params = {}) override;
  Result<std::optional<Row>> QueryOptional(std::string_view sql,
                                           const Params& params = {}) override;
  Result<std::int64_t> Exec(std::string_view sql, const Params& params = {}) override;
  // Several statements separated by semicolons, no parameters (schema files). The text must
  // come from the program itself, never from input.
  Status ExecScript(std::string_view sql);

  Status Commit();
  void Rollback();
  bool Active() const;

 private:
  friend class Database;
  struct Impl;
  explicit Tx(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The connection pool and the single entry point to the database.
class Database final : public Executor {
 public:
  // Validates the URL and builds the pool; connects lazily. Use Connect() to also ping.
  static Result<std::shared_ptr<Database>> Open(std::string_view database_url,
                                                PoolOptions options = {});
  ~Database() override;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs "SELECT 1" on a pooled connection; a connection opened for it has 5 seconds.
  Status Ping();

  // A READ COMMITTED transaction for the caller to drive. Module code uses InTx and ReadTx.
  Result<Tx> Begin();

  // Runs fn in a transaction and commits when it succeeds. When the statement or the commit
  // fails with a serialization failure or a deadlock (40001/40P01), the whole of fn runs again
  // in a fresh transaction after a short jittered pause, up to max_tx_attempts times; fn must
  // therefore have no effects outside the database. Any other error rolls back and is returned.
  // fn returns Status or Result<T>; InTx answers the same type. fn may Commit() itself.
  template <class F>
  auto InTx(F&& fn) -> std::invoke_result_t<F&, Tx&> {
    using R = std::invoke_result_t<F&, Tx&>;
    std::optional<R> out;
    Status st = RunInTx([&](Tx& tx) -> Status {
      R r = fn(tx);
      if (!r) return std::unexpected(r.error());
      out.emplace(std::move(r));
      return Ok();
    });
    if (!st) return std::unexpected(st.error());
    return std::move(*out);
  }
  Status RunInTx(const std::function<Status(Tx&)>& fn);

  // Runs fn in one read-only REPEATABLE READ transaction, so a read of several statements sees
  // one snapshot of the database. fn answers Status or Result<T>; a statement that would write
  // fails. Nothing is retried (a read-only snapshot never meets a serialization failure).
  template <class F>
  auto ReadTx(F&& fn) -> std::invoke_result_t<F&, Tx&> {
    using R = std::invoke_result_t<F&, Tx&>;
    std::optional<R> out;
    Status st = RunReadTx([&](Tx& tx) -> Status {
      R r = fn(tx);
      if (!r) return std::unexpected(r.error());
      out.emplace(std::move(r));
      return Ok();
    });
    if (!st) return std::unexpected(st.error());
    return std::move(*out);
  }
  Status RunReadTx(const std::function<Status(Tx&)>& fn);

  // Single statements outside a transaction (autocommit).
  Result<Rows> Query(std::string_view sql, const Params& params = {}) override;
  Result<Row> QueryRow(std::string_view sql, const Params& params = {}) override;
  Result<std::optional<Row>> QueryOptional(std::string_view sql,
                                           const Params& params = {}) override;
  Result<std::int64_t> Exec(std::string_view sql, const Params& params = {}) override;
  // A multi-statement script in one transaction: all of it applies or none.
  Status ExecScript(std::string_view sql);

  PoolStats Stats() const;
  const PoolOptions& options() const;

 private:
  explicit Database(std::shared_ptr<Pool> pool);
  Result<Tx> begin(bool read_only);
  std::shared_ptr<Pool> pool_;
};

// Opens the pool (100 open, 10 idle, one hour per connection) and pings the database within
// 5 seconds. Failures: "failed to open database connection: <cause>", "failed to ping database:
// <cause>".
Result<std::shared_ptr<Database>> Connect(std::string_view database_url);
Result<std::shared_ptr<Database>> Connect(std::string_view database_url, PoolOptions options);

}  // namespace dorvex::db
