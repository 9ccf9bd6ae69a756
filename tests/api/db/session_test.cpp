#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/db_settings.hpp"
#include "core/db/database.hpp"
#include "core/db/instant.hpp"
#include "core/values/clock.hpp"
#include "support/test_db.hpp"

namespace dorvex {
namespace {

using testing::TestDatabase;

// Every pooled connection carries the timeouts and the business zone, whichever statement or
// transaction gets it; a read transaction sees one snapshot and refuses writes.
TEST(Session, PooledConnectionsCarryTimeoutsAndTheBusinessZone) {
  db::PoolOptions o;
  o.statement_timeout = std::chrono::milliseconds(4000);
  o.lock_timeout = std::chrono::milliseconds(300);
  o.idle_in_transaction_timeout = std::chrono::milliseconds(9000);
  o.time_zone = "Asia/Colombo";
  auto db = db::Connect(TestDatabase::Shared().url(), o);
  ASSERT_TRUE(db) << db.error().message;
  const char* kShow =
      "SELECT current_setting('statement_timeout'), current_setting('lock_timeout'), "
      "current_setting('idle_in_transaction_session_timeout'), current_setting('TimeZone')";
  auto check = [](const db::Row& r) {
    EXPECT_EQ(r.Text(0), "4s");
    EXPECT_EQ(r.Text(1), "300ms");
    EXPECT_EQ(r.Text(2), "9s");
    EXPECT_EQ(r.Text(3), "Asia/Colombo");
  };
  auto plain = (*db)->QueryRow(kShow);
  ASSERT_TRUE(plain);
  check(*plain);
  auto in_tx = (*db)->InTx([&](db::Tx& tx) { return tx.QueryRow(kShow); });
  ASSERT_TRUE(in_tx);
  check(*in_tx);

  // An instant reads the same whatever the session's DateStyle and zone.
  auto st = (*db)->ReadTx([&](db::Tx& tx) -> Result<Instant> {
    if (auto r = tx.Exec("SET LOCAL DateStyle = 'SQL, DMY'"); !r) return Fail(r.error());
    auto row = tx.QueryRow("SELECT " + db::InstantSql("'2026-03-01 09:30:00.25+00'::timestamptz"));
    if (!row) return Fail(row.error());
    return db::ReadInstant(*row, 0);
  });
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(FormatRfc3339Nano(*st), "2026-03-01T09:30:00.25Z");
  // A column read without the instant expression is an error, never a default.
  auto wrong = (*db)->ReadTx([&](db::Tx& tx) -> Result<Instant> {
    auto row = tx.QueryRow("SELECT '2026-03-01 09:30:00+00'::timestamptz");
    if (!row) return Fail(row.error());
    return db::ReadInstant(*row, 0);
  });
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, ErrorKind::kInternal);

  auto write = (*db)->ReadTx([&](db::Tx& tx) { return tx.Exec("CREATE TABLE ro_probe (x int)"); });
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().sqlstate, "25006");  // read-only transaction
}

TEST(Session, ServerSettingsFromTheEnvironment) {
  std::map<std::string, std::string> env = {{"DB_LOCK_TIMEOUT", "2s"},
                                            {"DB_STATEMENT_TIMEOUT", " 1500ms "},
                                            {"SCHEDULER_TZ", "Asia/Colombo"}};
  auto get = [&](const char* name) { return env.contains(name) ? env[name] : std::string(); };
  auto o = app::ServerPoolOptions(db::PoolOptions{}, get);
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(o->lock_timeout, std::chrono::milliseconds(2000));
  EXPECT_EQ(o->statement_timeout, std::chrono::milliseconds(1500));
  EXPECT_EQ(o->idle_in_transaction_timeout, db::PoolOptions{}.idle_in_transaction_timeout);
  EXPECT_EQ(o->time_zone, "Asia/Colombo");

  // An unknown or path-like zone falls back to the machine's; a bad duration names its setting.
  for (const char* zone : {"Mars/Olympus", "../../etc/passwd", "UTC'; DROP TABLE users; --"}) {
    env["SCHEDULER_TZ"] = zone;
    auto fallback = app::ServerPoolOptions(db::PoolOptions{}, get);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->time_zone, MachineTimeZone()) << zone;
  }
  env["DB_LOCK_TIMEOUT"] = "soon";
  auto bad = app::ServerPoolOptions(db::PoolOptions{}, get);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "DB_LOCK_TIMEOUT: invalid duration \"soon\"");
}

}  // namespace
}  // namespace dorvex
