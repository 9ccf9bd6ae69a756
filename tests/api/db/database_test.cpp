/*
 * Exercises the database layer against a live PostgreSQL server: transactions, retries, error
 * classification, document numbering, scripts and pool limits. The fixture cases share one pool
 * opened once for the suite, and those that need a scratch table mostly get one named after the
 * running test. Work that must be atomic runs through InTx, whose callback reports failure by
 * returning an error, and that error decides between rollback, retry and giving up. Cases about
 * pool limits open pools of their own, so their small settings leave the shared pool alone. The
 * final test uses no fixture because it looks at connections that fail to open.
 */
#include "core/db/database.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <set>
#include <thread>

#include "core/db/document_number.hpp"
#include "support/test_db.hpp"

namespace dorvex::db {
namespace {

using testing::TestDatabase;

class DatabaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto d = Connect(TestDatabase::Shared().url());
    // A failed ASSERT returns from this function, so the error result is not dereferenced on the
    // next line.
    ASSERT_TRUE(d) << d.error().message;
    db_ = *d;
  }
  static void TearDownTestSuite() { db_.reset(); }

  // A table of its own per test, so tests never see each other's rows.
  std::string Table(std::string_view ddl_columns) {
    // PostgreSQL cuts identifiers at 63 bytes in a standard build, so with the t_ prefix a test
    // name can have 61 characters before its table name gets shortened.
    std::string name =
        std::string("t_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Unquoted identifiers are folded to lower case by the server, so the name is folded here too
    // and matches what the catalog holds. The cast to unsigned char keeps tolower defined for
    // negative char values.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Tables stay in the database after a test, so a rerun has to drop the old one first. CASCADE
    // matters for the constraint test: its child table from an earlier run still references the
    // parent, and a plain DROP would be refused.
    auto st = db_->ExecScript("DROP TABLE IF EXISTS " + name + " CASCADE; CREATE TABLE " + name +
                              " (" + std::string(ddl_columns) + ")");
    EXPECT_TRUE(st) << st.error().message;
    return name;
  }

  std::int64_t Count(const std::string& table) {
    auto r = db_->QueryRow("SELECT count(*) FROM " + table);
    EXPECT_TRUE(r) << r.error().message;
    // count(*) cannot be negative, so -1 also fails the caller's comparison instead of passing for
    // an empty table.
    return r ? r->Int64(0) : -1;
  }

  // Static because SetUpTestSuite runs before a fixture object exists; the tests then share this
  // one pool.
  static std::shared_ptr<Database> db_;
};

std::shared_ptr<Database> DatabaseTest::db_;

TEST_F(DatabaseTest, TransactionCommitsExplicitlyAndRollsBackOnScopeExit) {
  auto t = Table("id int PRIMARY KEY, name text");
  {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx) << tx.error().message;
    ASSERT_TRUE(tx->Exec("INSERT INTO " + t + " VALUES ($1, $2)", {1, "kept"}));
    ASSERT_TRUE(tx->Commit());
    EXPECT_FALSE(tx->Active());
    EXPECT_FALSE(tx->Exec("SELECT 1")) << "a committed transaction takes no more statements";
  }
  {
    // There is no Commit here: leaving the block destroys the transaction, and that alone must
    // discard row 2.
    auto tx = db_->Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec("INSERT INTO " + t + " VALUES ($1, $2)", {2, "dropped"}));
  }
  // The insert of row 3 succeeds and the callback then fails for a reason the database knows
  // nothing about. InTx must still roll back, and must return the callback's own error unchanged.
  auto st = db_->InTx([&](Tx& tx) -> Status {
    if (auto r = tx.Exec("INSERT INTO " + t + " VALUES ($1, $2)", {3, "also dropped"}); !r) {
      return Fail(r.error());
    }
    return Fail(ErrorKind::kInvalidInput, "rule broken");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "rule broken");
  auto rows = db_->Query("SELECT id, name FROM " + t + " ORDER BY id");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Text("name"), "kept");
}

TEST_F(DatabaseTest, InTxAnswersTheFunctionsValueAndParametersStayData) {
  auto t = Table("id serial PRIMARY KEY, name text, amount numeric(12,2), note text, ok bool");
  // Spliced into the statement text, this value would close the string literal and drop the table.
  // Sent as $1 it has to come back character for character.
  const std::string hostile = "x'); DROP TABLE " + t + "; --";
  auto id = db_->InTx([&](Tx& tx) -> Result<std::int64_t> {
    auto r = tx.QueryRow(
        "INSERT INTO " + t + " (name, amount, note, ok) VALUES ($1, $2, $3, $4) RETURNING id",
        {hostile, "1250.505", std::nullopt, true});
    if (!r) return Fail(r.error());
    return r->Int64("id");
  });
  ASSERT_TRUE(id) << id.error().message;
  auto row = db_->QueryRow("SELECT name, amount, note, ok FROM " + t + " WHERE id = $1", {*id});
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_EQ(row->Text("name"), hostile);
  // numeric(12,2) rounds ties away from zero, so the 1250.505 sent above is stored as 1250.51. The
  // parameter travels as text because a binary double cannot hold 1250.505 exactly.
  EXPECT_EQ(row->Numeric("amount"), "1250.51");
  EXPECT_EQ(row->AsDecimal("amount"), Decimal("1250.51"));
  auto ids =
      db_->QueryRow("SELECT gen_random_uuid() AS id, $1::numeric * 3 AS triple", {Decimal("0.1")});
  ASSERT_TRUE(ids) << ids.error().message;
  // In doubles 0.1 * 3 gives 0.30000000000000004, so equality with 0.3 holds only if the value
  // stays decimal in both directions.
  EXPECT_EQ(ids->AsDecimal("triple"), Decimal("0.3")) << "numerics never pass through a double";
  // The same id goes in once as a UUID value and once as text; the server's comparison shows that
  // both readings name the same id.
  auto same = db_->QueryRow("SELECT $1::uuid = $2::uuid", {ids->AsUuid("id"), ids->Text("id")});
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->Bool(0));
  EXPECT_FALSE(row->OptText("note"));
  EXPECT_TRUE(row->Bool("ok"));

  // A serial column starts at 1, so -1 matches no row. QueryRow reports that as kNotFound, while
  // QueryOptional succeeds with an empty optional, hence the two separate checks on opt.
  auto none = db_->QueryRow("SELECT 1 FROM " + t + " WHERE id = $1", {-1});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ErrorKind::kNotFound);
  auto opt = db_->QueryOptional("SELECT 1 FROM " + t + " WHERE id = $1", {-1});
  ASSERT_TRUE(opt);
  EXPECT_FALSE(*opt);

  // Reading a column as the wrong type inside InTx is an internal error, not a crash.
  auto bad = db_->InTx([&](Tx& tx) -> Status {
    // The query itself succeeds. The callback would go on to return Ok() after the discarded read,
    // so the expected error can only come from reading NULL as text.
    auto r = tx.QueryRow("SELECT NULL::text AS v");
    if (!r) return Fail(r.error());
    (void)r->Text("v");
    return Ok();
  });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::kInternal);
}

TEST_F(DatabaseTest, InTxRetriesForcedSerializationFailures) {
  auto t = Table("id int");
  // Kept outside the callback so that it survives the rollbacks. Each attempt inserts its own
  // number: 1 and 2 are rolled back with the forced error, and only the 3 of the third attempt is
  // committed.
  int calls = 0;
  auto st = db_->InTx([&](Tx& tx) -> Status {
    ++calls;
    if (auto r = tx.Exec("INSERT INTO " + t + " VALUES ($1)", {calls}); !r) return Fail(r.error());
    if (calls < 3) {
      // 40001 is PostgreSQL's code for a serialization failure. The callback has to pass the error
      // on, since InTx learns from the returned error that a rerun is worthwhile.
      auto r = tx.Exec("DO $$ BEGIN RAISE EXCEPTION 'forced' USING ERRCODE = '40001'; END $$");
      if (!r) return Fail(r.error());
    }
    return Ok();
  });
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(calls, 3);
  auto rows = db_->Query("SELECT id FROM " + t);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u) << "the failed attempts left nothing behind";
  EXPECT_EQ((*rows)[0].Int64(0), 3);

  // Errors that are not retryable run once; retryable ones give up after max_tx_attempts.
  struct Case {
    // 23505 is a unique violation, which a rerun would only hit again, so one call is expected;
    // 40001 uses up the whole attempt limit.
    const char* errcode;
    int want_calls;
  } cases[] = {{"23505", 1}, {"40001", db_->options().max_tx_attempts}};
  for (const auto& c : cases) {
    int n = 0;
    auto failed = db_->InTx([&](Tx& tx) -> Status {
      ++n;
      auto r = tx.Exec(std::string("DO $$ BEGIN RAISE EXCEPTION 'forced' USING ERRCODE = '") +
                       c.errcode + "'; END $$");
      if (!r) return Fail(r.error());
      return Ok();
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().sqlstate, c.errcode);
    EXPECT_EQ(n, c.want_calls) << c.errcode;
  }
}

TEST_F(DatabaseTest, InTxRetriesTheLoserOfARealDeadlock) {
  auto t = Table("id int PRIMARY KEY, v int");
  ASSERT_TRUE(db_->Exec("INSERT INTO " + t + " VALUES (1, 0), (2, 0)"));
  // Makes the deadlock certain: neither worker asks for its second row until both hold their
  // first, so each then waits for the other.
  std::barrier both_locked(2);
  std::atomic<int> attempts{0};
  auto worker = [&](int first, int second) {
    // Lives outside the callback so that a retry skips the barrier. The barrier needs two arrivals
    // per round, and a retrying worker arriving alone would wait forever.
    bool first_attempt = true;
    return db_->InTx([&](Tx& tx) -> Status {
      ++attempts;
      auto a = tx.Exec("UPDATE " + t + " SET v = v + 1 WHERE id = $1", {first});
      if (!a) return Fail(a.error());
      if (first_attempt) {
        first_attempt = false;
        both_locked.arrive_and_wait();
      }
      auto b = tx.Exec("UPDATE " + t + " SET v = v + 1 WHERE id = $1", {second});
      if (!b) return Fail(b.error());
      return Ok();
    });
  };
  Status r1, r2;
  std::thread th1([&] { r1 = worker(1, 2); });
  std::thread th2([&] { r2 = worker(2, 1); });
  th1.join();
  th2.join();
  ASSERT_TRUE(r1) << r1.error().message;
  ASSERT_TRUE(r2) << r2.error().message;
  // Two first attempts plus at least one rerun of the transaction the server aborted.
  EXPECT_GE(attempts.load(), 3) << "one of them must have been retried";
  auto rows = db_->Query("SELECT v FROM " + t + " ORDER BY id");
  ASSERT_TRUE(rows);
  // Each worker adds 1 to both rows. The loser's first update is rolled back before its retry, so
  // the rows end at 2 and not 3.
  EXPECT_EQ((*rows)[0].Int64(0), 2);
  EXPECT_EQ((*rows)[1].Int64(0), 2);
}

TEST_F(DatabaseTest, ConstraintViolationsAreClassifiedBySqlState) {
  auto parent = Table("id int PRIMARY KEY");
  auto t = std::string("t_constraint_child");
  ASSERT_TRUE(
      db_->ExecScript("DROP TABLE IF EXISTS t_constraint_child; CREATE TABLE t_constraint_child ("
                      " id int PRIMARY KEY, parent int REFERENCES " +
                      parent +
                      "(id),"
                      " qty int CHECK (qty >= 0), name text NOT NULL DEFAULT 'x', stay int4range,"
                      " EXCLUDE USING gist (stay WITH &&))"));
  ASSERT_TRUE(db_->Exec("INSERT INTO " + parent + " VALUES (1)"));
  // The row the cases collide with: id 1 is taken, and '[1,5)' overlaps '[3,7)' at 3 and 4.
  // Columns a case leaves out are NULL or defaulted, and NULL passes the foreign key, check and
  // exclusion rules, so each failing insert breaks just one constraint.
  ASSERT_TRUE(db_->Exec("INSERT INTO " + t + " (id, parent, qty, stay) VALUES (1, 1, 1, '[1,5)')"));
  struct Case {
    std::string sql;
    std::string_view state;
    ErrorKind kind;
  } cases[] = {
      {"INSERT INTO " + t + " (id) VALUES (1)", kUniqueViolation, ErrorKind::kConflict},
      {"INSERT INTO " + t + " (id, parent) VALUES (2, 99)", kForeignKeyViolation,
       ErrorKind::kConflict},
      {"INSERT INTO " + t + " (id, qty) VALUES (3, -1)", kCheckViolation, ErrorKind::kInvalidInput},
      {"INSERT INTO " + t + " (id, name) VALUES (4, NULL)", kNotNullViolation,
       ErrorKind::kInvalidInput},
      {"INSERT INTO " + t + " (id, stay) VALUES (5, '[3,7)')", kExclusionViolation,
       ErrorKind::kConflict},
      {"SELECT 'abc'::int", "22P02", ErrorKind::kInvalidInput},
      {"SELECT * FROM no_such_table", "42P01", ErrorKind::kInternal},
  };
  for (const auto& c : cases) {
    auto r = db_->Exec(c.sql);
    ASSERT_FALSE(r) << c.sql;
    EXPECT_EQ(r.error().sqlstate, c.state) << c.sql;
    EXPECT_EQ(r.error().kind, c.kind) << c.sql;
    EXPECT_NE(r.error().message.find(std::string("(SQLSTATE ") + std::string(c.state) + ")"),
              std::string::npos)
        << r.error().message;
    // The same classification inside a transaction.
    auto in_tx = db_->InTx([&](Tx& tx) -> Status {
      auto e = tx.Exec(c.sql);
      if (!e) return Fail(e.error());
      return Ok();
    });
    ASSERT_FALSE(in_tx);
    EXPECT_EQ(in_tx.error().sqlstate, c.state);
  }
}

TEST_F(DatabaseTest, ParallelDocumentNumbersAreDistinctAndConsecutive) {
  auto t = Table("number text PRIMARY KEY");
  constexpr DocumentSeries kSeries{"TESTDOC", "t_paralleldocumentnumbersaredistinctandconsecutive",
                                   "DOC-%05d"};
  // The series is a compile-time constant, so its table name is typed out by hand. This check
  // catches a renamed test before numbers are drawn for the wrong table.
  ASSERT_EQ(t, kSeries.table);
  constexpr int kN = 20;
  // Sized up front so each thread writes only its own slot and no lock is needed; the results are
  // read after the joins.
  std::vector<Result<std::string>> got(kN);
  std::vector<std::thread> threads;
  for (int i = 0; i < kN; ++i) {
    // The index is captured by value because the loop changes i while earlier threads are still
    // running.
    threads.emplace_back([&, i] {
      got[i] = db_->InTx([&](Tx& tx) -> Result<std::string> {
        auto n = NextDocumentNumber(tx, kSeries);
        if (!n) return n;
        // Inserting in the transaction that drew the number ties the row to it, and the primary
        // key would reject a number handed out twice.
        if (auto r = tx.Exec("INSERT INTO " + t + " VALUES ($1)", {*n}); !r) return Fail(r.error());
        return n;
      });
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> numbers;
  for (const auto& g : got) {
    ASSERT_TRUE(g) << g.error().message;
    numbers.insert(*g);
  }
  std::set<std::string> want;
  // Builds DOC-00001 to DOC-00020. Comparing whole sets catches both faults: a duplicate makes the
  // set smaller, and a gap puts a wrong number in it.
  for (int i = 1; i <= kN; ++i) want.insert(*FormatDocumentNumber("DOC-%05d", i));
  EXPECT_EQ(numbers, want);
  EXPECT_EQ(Count(t), kN);

  // The next one after the parallel burst continues the count.
  auto next = db_->InTx([&](Tx& tx) { return NextDocumentNumber(tx, kSeries); });
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, "DOC-00021");
}

TEST_F(DatabaseTest, MultiStatementScriptsApplyWholeOrNotAtAll) {
  ASSERT_TRUE(
      db_->ExecScript("DROP TABLE IF EXISTS t_script_b; DROP TABLE IF EXISTS t_script_a;"
                      "CREATE TABLE IF NOT EXISTS t_script_a (id int);\n"
                      "CREATE TABLE IF NOT EXISTS t_script_b (id int);\n"
                      "INSERT INTO t_script_a VALUES (1);"));
  // Applying again is harmless (IF NOT EXISTS); a failing script leaves no trace.
  auto st = db_->ExecScript(
      "CREATE TABLE IF NOT EXISTS t_script_a (id int);"
      "INSERT INTO t_script_a VALUES (2);"
      "CREATE TABLE t_script_c (id int);"
      "SELECT * FROM t_script_missing;");
  // The last statement fails after three that would succeed alone, so the second insert and
  // t_script_c must both be undone.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().sqlstate, "42P01");
  EXPECT_EQ(Count("t_script_a"), 1);
  // to_regclass yields NULL for an unknown name instead of raising an error, so absence can be
  // tested with an ordinary query.
  auto c = db_->QueryRow("SELECT to_regclass('t_script_c') IS NULL");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->Bool(0));
}

TEST_F(DatabaseTest, PoolServesMoreUsersThanConnectionsWithoutDeadlock) {
  auto t = Table("id int");
  auto run = [&](PoolOptions opts, int users) {
    auto pool = Connect(TestDatabase::Shared().url(), opts);
    // ASSERT leaves only this lambda. The test carries on with the next run, and the final row
    // count then fails as well.
    ASSERT_TRUE(pool) << pool.error().message;
    std::atomic<int> ok{0};
    std::vector<std::string> errors(users);
    std::vector<std::thread> threads;
    for (int i = 0; i < users; ++i) {
      threads.emplace_back([&, i] {
        auto st = (*pool)->InTx([&](Tx& tx) -> Status {
          // Holding the connection for 20 ms makes users overlap and queue. With two connections
          // and 20 users, that is about ten rounds of waiting.
          if (auto r = tx.Exec("SELECT pg_sleep(0.02)"); !r) return Fail(r.error());
          if (auto r = tx.Exec("INSERT INTO " + t + " VALUES ($1)", {i}); !r) {
            return Fail(r.error());
          }
          return Ok();
        });
        if (st) {
          ++ok;
        } else {
          errors[i] = st.error().message;
        }
      });
    }
    for (auto& th : threads) th.join();
    std::string first_error;
    for (const auto& e : errors) {
      if (first_error.empty()) first_error = e;
    }
    EXPECT_EQ(ok.load(), users) << first_error;
    auto s = (*pool)->Stats();
    EXPECT_LE(s.peak_open, opts.max_open);
    // All threads are joined, so every transaction has ended and its connection must be back in
    // the pool.
    EXPECT_EQ(s.in_use, 0);
    EXPECT_LE(s.idle, std::max(opts.max_idle, 0));
  };
  run(PoolOptions{}, 150);
  PoolOptions tiny;
  tiny.max_open = 2;
  tiny.max_idle = 1;
  run(tiny, 20);
  // 150 users plus 20. The id column has no key, so the second run can insert 0 to 19 again.
  EXPECT_EQ(Count(t), 170);
}

TEST_F(DatabaseTest, AcquireGivesUpWithAClearErrorWhenAllConnectionsStayBusy) {
  PoolOptions one;
  one.max_open = 1;
  one.acquire_timeout = std::chrono::milliseconds(200);
  auto pool = Connect(TestDatabase::Shared().url(), one);
  ASSERT_TRUE(pool);
  // Holds the pool's only connection, so the next Begin waits out the 200 ms and fails.
  auto held = (*pool)->Begin();
  ASSERT_TRUE(held);
  auto second = (*pool)->Begin();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, ErrorKind::kUnavailable);
  EXPECT_NE(second.error().message.find("no free database connection"), std::string::npos);
  // Ends the transaction while held is still in scope, so the connection must return on Rollback
  // and not only on destruction.
  held->Rollback();
  EXPECT_TRUE((*pool)->Begin()) << "the connection is usable again once handed back";
}

TEST(Connect, FailureTexts) {
  auto bad_url = Connect("postgres://a:b@127.0.0.1:1/x?no_such_option=1");
  ASSERT_FALSE(bad_url);
  EXPECT_TRUE(bad_url.error().message.starts_with("failed to open database connection: "))
      << bad_url.error().message;

  const auto& info = TestDatabase::Shared().cluster();
  auto wrong_pw = Connect(desktop::LocalDatabaseUrl(info.user, info.password + "x", info.port,
                                                    TestDatabase::Shared().name()));
  ASSERT_FALSE(wrong_pw);
  EXPECT_TRUE(wrong_pw.error().message.starts_with("failed to ping database: "))
      << wrong_pw.error().message;
  // The wrong password is the real one plus "x", so this search also finds the text that was
  // actually sent.
  EXPECT_EQ(wrong_pw.error().message.find(info.password), std::string::npos);
}

}  // namespace
}  // namespace dorvex::db
