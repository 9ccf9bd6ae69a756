/*
 * Checks the automatic cashbook entries of a business day by driving a running test server over
 * HTTP and reading the rows straight from its database. The tests create bills, payments and
 * orders, trigger the daily job or wait for the background refresh, and look entries up by day and
 * category code. Server, database and hand-set clock are shared by the whole suite, so the tests
 * depend on their order: the figures of the first are the starting point of the later ones. A test
 * that changes those figures directly in the database has to put them back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/db/database.hpp"
#include "core/values/clock.hpp"
#include "support/auth_helpers.hpp"
#include "support/http_client.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"

namespace dorvex {
namespace {

using nlohmann::json;
using testing::ApiSession;
using testing::ExpectError;
using testing::HttpResponse;
using testing::TestDatabase;
using testing::TestServer;

class ManualClock final : public Clock {
 public:
  Instant Now() const override { return Instant(std::chrono::microseconds(now_.load())); }
  void Set(std::string_view rfc3339) {
    now_ = std::chrono::duration_cast<std::chrono::microseconds>(
               ParseRfc3339(rfc3339)->time_since_epoch())
               .count();
  }

 private:
  // Server threads read the time while the test moves it, so it is held as an atomic count of
  // microseconds.
  std::atomic<int64_t> now_{0};
};

// The business day runs on Colombo time (UTC+05:30); "now" starts at 15:30 local, 1 March 2025.
class Scheduler : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseBootstrapAdmin();
    // The clock is set before the server starts, so that no part of it sees the initial time of 0.
    // The server gets a copy of the shared pointer and so follows each later Set.
    clock_ = new std::shared_ptr<ManualClock>(std::make_shared<ManualClock>());
    (*clock_)->Set("2025-03-01T10:00:00Z");
    server_ = TestServer::Start({.configure = [](app::Options& o) {
                                  o.Clock = *clock_;
                                  o.Pool.time_zone = "Asia/Colombo";
                                }}).release();
    db_ = new std::shared_ptr<db::Database>(*db::Connect(TestDatabase::Shared().url()));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete db_;
    delete clock_;
  }

  void SetUp() override { admin_ = std::make_unique<ApiSession>(ApiSession::Admin(Url())); }
  void MoveTo(std::string_view at) {
    (*clock_)->Set(at);
    // Signs in again so that the session starts at the new time instead of carrying over one
    // opened before the move.
    admin_ = std::make_unique<ApiSession>(ApiSession::Admin(Url()));
  }

  static std::string Url() { return server_->BaseUrl(); }
  static db::Database& DB() { return **db_; }
  const ApiSession& Admin() { return *admin_; }

  static std::string Text(const std::string& sql, const db::Params& params = {}) {
    auto row = DB().QueryRow(sql, params);
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    // A NULL comes back as "", the same as a failed query, but only the failure is recorded
    // against the test.
    return row && !row->IsNull(0) ? row->Text(0) : "";
  }
  // "amount|number|id" of the automatic entry, or "" when there is none.
  static std::string Auto(const std::string& day, const std::string& code) {
    // QueryOptional keeps a failed query apart from a missing row: only the failure breaks the
    // expectation, while both return "". A found entry reads like "2437.60|<number>|<id>".
    auto row = DB().QueryOptional(
        "SELECT amount::text || '|' || entry_number || '|' || id::text FROM cashbook_entries "
        "WHERE scheduler_ref = $1",
        {"AUTO-" + day + "-" + code});
    EXPECT_TRUE(row);
    return row && *row ? (*row)->Text(0) : "";
  }
  static std::string Amount(const std::string& day, const std::string& code) {
    std::string a = Auto(day, code);
    // For a missing entry find gives npos and the result is "" again, which equals no amount.
    return a.substr(0, a.find('|'));
  }
  // Waits up to 5 s for the entry to hold `amount` (the background refresh).
  static bool Becomes(const std::string& day, const std::string& code, const std::string& amount) {
    // 100 tries with a 50 ms pause make up the 5 s. It returns as soon as the amount matches, so
    // only a failure takes the full time.
    for (int i = 0; i < 100; ++i) {
      if (Amount(day, code) == amount) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string Bill() {
    auto b = Admin().Post("/api/v1/billing/bills", {{"guest_name", "Desk"}});
    EXPECT_EQ(b.status, 201) << b.body;
    std::string id = b.Json()["data"]["id"];
    // The single room charge of 50000 stays far above what the tests pay on one bill, at most 5000
    // + 3000 + 1000 = 9000.
    EXPECT_EQ(Admin()
                  .Post("/api/v1/billing/bills/" + id + "/items",
                        {{"item_type", "ROOM"}, {"description", "Room"}, {"unit_price", 50000}})
                  .status,
              201);
    return id;
  }
  void Pay(const std::string& bill, json amount, const std::string& method) {
    auto r = Admin().Post("/api/v1/billing/bills/" + bill + "/payments",
                          {{"amount", amount}, {"payment_method", method}});
    EXPECT_EQ(r.status, 201) << r.body;
  }
  std::string Dish(const std::string& code, json price) {
    // Dishes go into the category Food, which the first test creates before it adds any.
    auto r = Admin().Post("/api/v1/pos/menu-items",
                          {{"name", code}, {"code", code}, {"category", "Food"}, {"price", price}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"]["id"];
  }
  HttpResponse Order(json body) { return Admin().Post("/api/v1/pos/orders", body); }
  HttpResponse Trigger(const std::string& date) {
    return Admin().Post("/api/v1/scheduler/trigger-daily?date=" + date, json::object());
  }

  static inline TestServer* server_ = nullptr;
  static inline std::shared_ptr<db::Database>* db_ = nullptr;
  static inline std::shared_ptr<ManualClock>* clock_ = nullptr;
  std::unique_ptr<ApiSession> admin_;
};

TEST_F(Scheduler, ADaySummarisesPaymentsAndTakings) {
  ASSERT_EQ(Admin().Post("/api/v1/pos/menu-categories", {{"name", "Food"}}).status, 201);
  // Cash and the other methods are summed apart: 5000 for the room cash entry, and card 3000 plus
  // cheque 1000 = 4000 for the room bank entry.
  std::string bill = Bill();
  Pay(bill, 5000, "CASH");
  Pay(bill, 3000, "CARD");
  Pay(bill, 1000, "CHEQUE");
  std::string chk = Dish("CHK1", 1100);
  std::string set = Dish("SET", 1000);
  // 2 x 1100 = 2200, less 220 discount, plus 220 charge and 237.60 tax, gives 2437.60; 2500
  // tendered less that leaves the 62.40 change.
  ASSERT_EQ(Order({{"order_type", "WALK_IN"},
                   {"payment_method", "CASH"},
                   {"items", json::array({{{"menu_item_id", chk}, {"quantity", 2}}})},
                   {"discount_total", 220},
                   {"charge_total", 220},
                   {"tax_amount", 237.6},
                   {"tender_amount", 2500},
                   {"change_amount", 62.4}})
                .status,
            201);
  ASSERT_EQ(Order({{"order_type", "WALK_IN"},
                   {"payment_method", "CARD"},
                   {"items", json::array({{{"menu_item_id", set}}})}})
                .status,
            201);
  // A guest's pay-later order reaches the cashbook through the bill's payments; a complimentary
  // one is worth nothing.
  ASSERT_EQ(Order({{"order_type", "GUEST"},
                   {"reservation_id", "77777777-7777-4777-8777-777777777777"},
                   {"pay_later", true},
                   {"items", json::array({{{"menu_item_id", set}}})}})
                .status,
            201);
  ASSERT_EQ(Order({{"order_type", "WALK_IN"},
                   {"is_complimentary", true},
                   {"comp_override", true},
                   {"comp_reason", "owner"},
                   {"items", json::array({{{"menu_item_id", set}}})}})
                .status,
            201);

  auto r = Trigger("2025-03-01");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["message"], "daily cashbook job completed");
  EXPECT_EQ(r.Json()["data"]["date"], "2025-03-01");
  EXPECT_EQ(Amount("2025-03-01", "SYS-INC-ROOM"), "5000.00");
  EXPECT_EQ(Amount("2025-03-01", "SYS-INC-ROOM-BANK"), "4000.00");
  EXPECT_EQ(Amount("2025-03-01", "SYS-INC-POS"), "2437.60");
  EXPECT_EQ(Amount("2025-03-01", "SYS-INC-POS-BANK"), "1000.00");
  // An empty string means no row at all, not an entry of zero.
  EXPECT_EQ(Auto("2025-03-01", "SYS-EXP-COGS"), "");
  EXPECT_EQ(Text("SELECT description || '|' || type || '|' || account_type || '|' || "
                 "entry_date::text || '|' || is_auto::text || '|' || (created_by IS NULL)::text "
                 "FROM cashbook_entries WHERE scheduler_ref = 'AUTO-2025-03-01-SYS-INC-POS'"),
            "POS / F&B income (cash) \u2013 2025-03-01|INCOME|CASH|2025-03-01|true|true");

  // A rerun changes nothing: same rows, same numbers.
  const std::string before = Auto("2025-03-01", "SYS-INC-POS");
  // before holds amount, number and id, so an equal string shows that the rerun kept the same row,
  // and an equal count that it added no other.
  const std::string rows = Text("SELECT count(*)::text FROM cashbook_entries");
  ASSERT_EQ(Trigger("2025-03-01").status, 200);
  EXPECT_EQ(Auto("2025-03-01", "SYS-INC-POS"), before);
  EXPECT_EQ(Text("SELECT count(*)::text FROM cashbook_entries"), rows);

  // A new cash order reaches the cashbook by itself, through the refresh hook.
  ASSERT_EQ(Order({{"order_type", "WALK_IN"},
                   {"payment_method", "CASH"},
                   {"items", json::array({{{"menu_item_id", Dish("CAKE", 500)}}})}})
                .status,
            201);
  // 2437.60 + 500 = 2937.60. No job is triggered after the order, so the test has to poll for the
  // background refresh.
  EXPECT_TRUE(Becomes("2025-03-01", "SYS-INC-POS", "2937.60"))
      << Amount("2025-03-01", "SYS-INC-POS");
  // Both amounts are 7 characters long, so substr(7) leaves "|number|id" and compares the entry's
  // identity without its amount.
  EXPECT_EQ(Auto("2025-03-01", "SYS-INC-POS").substr(7), before.substr(7));  // same entry

  // Both dates have the right shape but name no real day, so a check of the shape alone would let
  // them through.
  ExpectError(Trigger("2025-02-30"), 400, "invalid date format, use YYYY-MM-DD");
  ExpectError(Trigger("2025-13-01"), 400, "invalid date format, use YYYY-MM-DD");
  auto refreshed = Admin().Post("/api/v1/scheduler/refresh-now", json::object());
  ASSERT_EQ(refreshed.status, 200);
  EXPECT_EQ(refreshed.Json()["data"]["message"], "cashbook refreshed");
}

// Money that is gone leaves no automatic entry behind, and the numbers that follow never repeat
// one already given.
TEST_F(Scheduler, ASumThatFallsToZeroRemovesItsEntry) {
  ASSERT_EQ(Trigger("2025-03-01").status, 200);
  const std::string bank = Auto("2025-03-01", "SYS-INC-POS-BANK");
  ASSERT_NE(bank, "");
  // The card order of 1000 left by the first test is the day's only bank taking, so cancelling it
  // brings the sum to zero. The change bypasses the API, so the job is triggered by hand.
  ASSERT_TRUE(DB().Exec("UPDATE pos_orders SET status = 'CANCELLED' WHERE payment_method = 'CARD'"));
  ASSERT_EQ(Trigger("2025-03-01").status, 200);
  EXPECT_EQ(Auto("2025-03-01", "SYS-INC-POS-BANK"), "");
  ASSERT_TRUE(DB().Exec("UPDATE pos_orders SET status = 'COMPLETED' WHERE payment_method = 'CARD'"));
  ASSERT_EQ(Trigger("2025-03-01").status, 200);
  std::string again = Auto("2025-03-01", "SYS-INC-POS-BANK");
  // Only the amount is compared, because the entry was removed and made again and need not have
  // its old number or id.
  EXPECT_EQ(again.substr(0, again.find('|')), "1000.00");

  // An entry in the middle of the series goes: the next number still follows the highest one
  // (the row count + 1 would repeat a number in use).
  ASSERT_TRUE(DB().Exec("UPDATE payments SET notes = payment_method, payment_method = 'CASH' "
                        "WHERE payment_method IN ('CARD', 'CHEQUE')"));
  // With card and cheque payments turned into cash the bank sum is zero and its entry goes. Their
  // methods are kept in notes until the update further down restores them, which the later tests
  // need.
  ASSERT_EQ(Trigger("2025-03-01").status, 200);
  EXPECT_EQ(Auto("2025-03-01", "SYS-INC-ROOM-BANK"), "");
  std::string category =
      Text("SELECT id::text FROM cashbook_categories WHERE code = 'SYS-TRANSFER-IN'");
  auto manual = Admin().Post("/api/v1/cashbook/entries", {{"category_id", category},
                                                          {"type", "INCOME"},
                                                          {"amount", 10},
                                                          {"description", "Float"},
                                                          {"entry_date", "2025-03-01"}});
  ASSERT_EQ(manual.status, 201) << manual.body;
  // Rows minus distinct numbers is 0 only when each row has a number and none repeats.
  EXPECT_EQ(Text("SELECT count(*) - count(DISTINCT entry_number) FROM cashbook_entries"), "0");
  EXPECT_EQ(manual.Json()["data"]["entry_number"],
            Text("SELECT max(entry_number) FROM cashbook_entries"));
  ASSERT_TRUE(DB().Exec("UPDATE payments SET payment_method = notes WHERE notes IN ('CARD', "
                        "'CHEQUE')"));
  ASSERT_EQ(Trigger("2025-03-01").status, 200);
  EXPECT_EQ(Amount("2025-03-01", "SYS-INC-ROOM-BANK"), "4000.00");
}

// Parallel cash orders and manual entries: every write succeeds, the day's POS entry rises by
// exactly their sum, and entry numbers have no repeats.
TEST_F(Scheduler, ParallelOrdersAndManualEntries) {
  // Brings the entry up to date first, so that start already holds the earlier orders and the
  // later rise comes from this test alone.
  ASSERT_EQ(Admin().Post("/api/v1/scheduler/refresh-now", json::object()).status, 200);
  const std::string start = Amount("2025-03-01", "SYS-INC-POS");
  std::string dish = Dish("HUNDRED", 100);
  std::string category = Text("SELECT id::text FROM cashbook_categories WHERE code = 'SYS-TRANSFER-IN'");
  const std::string token = Admin().token();
  // Sized up front so that each thread writes only its own slot; no lock is needed, because the
  // slots are read after the join.
  std::vector<int> orders(20, 0), entries(10, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    // Each thread opens its own session on the shared token, and i is captured by value because
    // the loop changes it while the thread runs.
    threads.emplace_back([&, i] {
      orders[i] = ApiSession(Url(), token)
                      .Post("/api/v1/pos/orders",
                            {{"order_type", "WALK_IN"},
                             {"payment_method", "CASH"},
                             {"items", json::array({{{"menu_item_id", dish}}})}})
                      .status;
    });
  }
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&, i] {
      entries[i] = ApiSession(Url(), token)
                       .Post("/api/v1/cashbook/entries", {{"category_id", category},
                                                          {"type", "INCOME"},
                                                          {"amount", 10},
                                                          {"description", "Float"},
                                                          {"entry_date", "2025-03-01"}})
                       .status;
    });
  }
  for (auto& t : threads) t.join();
  for (int s : orders) EXPECT_EQ(s, 201);
  for (int s : entries) EXPECT_EQ(s, 201);
  // 20 orders of 100 make 2000; the manual entries belong to another category and do not count.
  // Adding in SQL numeric keeps the decimals exact, so 2937.60 becomes 4937.60.
  const std::string expected =
      Text("SELECT ($1::numeric + 2000)::numeric(12,2)::text", {start});
  EXPECT_TRUE(Becomes("2025-03-01", "SYS-INC-POS", expected))
      << Amount("2025-03-01", "SYS-INC-POS") << " != " << expected;
  EXPECT_EQ(Text("SELECT count(*) - count(DISTINCT entry_number) FROM cashbook_entries"), "0");
}

// Dates follow the business zone: 18:45 UTC on 1 March is 00:15 on 2 March in Colombo, and the
// midnight job that runs at 18:30 UTC writes 1 March.
TEST_F(Scheduler, TheBusinessZoneDecidesTheDay) {
  // The old entries are deleted so that one found after the move must have been written anew, and
  // no request made before that check asks for it.
  ASSERT_TRUE(DB().Exec("DELETE FROM cashbook_entries WHERE scheduler_ref LIKE 'AUTO-2025-03-01-%'"));
  MoveTo("2025-03-01T18:45:00Z");
  // The midnight job has rewritten the day that just ended.
  EXPECT_TRUE(Becomes("2025-03-01", "SYS-INC-ROOM", "5000.00"));
  std::string bill = Bill();
  Pay(bill, 700, "CASH");
  ASSERT_EQ(Trigger("2025-03-02").status, 200);
  // The payment at 00:15 local time belongs to 2 March although it is still 1 March in UTC;
  // counted by UTC it would bring 1 March to 5700.00.
  EXPECT_EQ(Amount("2025-03-02", "SYS-INC-ROOM"), "700.00");
  EXPECT_EQ(Amount("2025-03-01", "SYS-INC-ROOM"), "5000.00");
  // Without a date the job takes yesterday in the business zone.
  auto r = Admin().Post("/api/v1/scheduler/trigger-daily", json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  // Yesterday in Colombo is 1 March; reckoned from the UTC date it would be 28 February.
  EXPECT_EQ(r.Json()["data"]["date"], "2025-03-01");
}

}  // namespace
}  // namespace dorvex
