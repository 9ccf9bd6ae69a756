/*
 * Drives the AI credit wallet of a running server over HTTP and checks the stored ledger through a
 * direct connection to the same database. The suite shares one server and two staff sessions: one
 * tops up and lists the ledger, the other reads the balance. Debits use internal routes with a
 * secret header, top-ups use staff routes. Balances and ledger rows carry over from test to test,
 * so later tests measure from a balance read first. The last test starts its own servers, since
 * routes and prices are fixed at start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "support/auth_helpers.hpp"
#include "support/http_client.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"

namespace dorvex {
namespace {

using nlohmann::json;
using testing::ApiSession;
using testing::ExpectError;
using testing::HttpClient;
using testing::HttpHeaders;
using testing::HttpResponse;
using testing::TestDatabase;
using testing::TestServer;

// InternalRoutesNeedTheSecret tries this text one character shorter and one longer, so the
// literals there have to change with it.
constexpr const char* kSecret = "assistant-shared-secret-for-tests";

// gtest builds a new fixture object for each test, so what must outlast one test is held in
// statics.
class AICredits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseBootstrapAdmin();
    setenv("AI_SERVICE_SECRET", kSecret, 1);
    server_ = TestServer::Start().release();
    // The server has read the secret by now. Clearing it keeps the variable from reaching servers
    // that other tests start in this process.
    unsetenv("AI_SERVICE_SECRET");
    db_ = new std::shared_ptr<db::Database>(*db::Connect(TestDatabase::Shared().url()));
    auto admin = ApiSession::Admin(server_->BaseUrl());
    vendor_ = new ApiSession(admin.NewStaff("vendor@example.com", {"ai:credits:manage"}));
    user_ = new ApiSession(admin.NewStaff("assistant@example.com", {"ai:assistant:use"}));
  }
  static void TearDownTestSuite() {
    // The sessions go before the server they talk to. Deleting a pointer that is still null does
    // nothing.
    delete vendor_;
    delete user_;
    delete server_;
    delete db_;
  }

  static std::string Url() { return server_->BaseUrl(); }
  db::Database& DB() { return **db_; }
  const ApiSession& Vendor() { return *vendor_; }
  const ApiSession& User() { return *user_; }

  // Reads the first column of the first row as an integer. ASSERT_* can only be used in functions
  // returning void, so a failed query is recorded with EXPECT_TRUE and the caller goes on with -1.
  int64_t Scalar(const std::string& sql, const db::Params& params = {}) {
    auto row = DB().QueryRow(sql, params);
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    return row ? row->Int64(0) : -1;
  }
  // Goes through the staff route and not the table, so each call also needs the assistant's
  // permission to hold.
  int64_t Balance() {
    auto r = User().Get("/api/v1/ai/credits/balance");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json()["data"]["balance"].get<int64_t>();
  }
  int64_t UserId(const std::string& email) {
    return Scalar("SELECT id FROM users WHERE email = $1", {email});
  }

  // A null secret sends no header at all, while "" sends an empty one; the two are separate cases
  // for the server. A null body is sent as an empty string, not as the JSON text "null". If the
  // request itself fails, the failure is recorded and a default response comes back.
  static HttpResponse Internal(const std::string& method, const std::string& path,
                               const json& body = nullptr, const char* secret = kSecret) {
    HttpClient client(Url());
    HttpHeaders headers;
    if (secret) headers.push_back({"X-Internal-Secret", secret});
    auto r = client.Request(method, path, body.is_null() ? std::string() : body.dump(), headers);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : HttpResponse{};
  }
  static HttpResponse Debit(const json& body) {
    return Internal("POST", "/internal/ai/credits/debit", body);
  }
  // The default user is 1. Tests that count rows by user pass another id, so that debits made
  // elsewhere in the suite do not mix in.
  static json Run(const std::string& run_id, int64_t in, int64_t out, uint64_t user = 1) {
    return {{"user_id", user},
            {"run_id", run_id},
            {"thread_id", "thread-" + run_id},
            {"model", "test-model"},
            {"input_tokens", in},
            {"output_tokens", out}};
  }

  static inline TestServer* server_ = nullptr;
  static inline std::shared_ptr<db::Database>* db_ = nullptr;
  static inline ApiSession* vendor_ = nullptr;
  static inline ApiSession* user_ = nullptr;
};

TEST_F(AICredits, DebitPricesRunsRoundingUpAndMayGoNegative) {
  // Sets the wallet without writing a ledger row, so the figures below start from a known zero.
  // Tests that check the ledger as a chain must therefore begin at rows written after this point.
  DB().Exec("UPDATE system_wallets SET balance = 0 WHERE id = 1");
  ASSERT_EQ(Balance(), 0);

  struct Case {
    const char* run;
    int64_t in, out, credits;
  };
  // (1200 + 3 × 300) / 1000 = 2.1 → 3; nothing used still costs 1; an exact multiple is exact.
  const std::vector<Case> cases = {
      {"price-a", 1200, 300, 3}, {"price-b", 0, 0, 1}, {"price-c", 2000, 0, 2},
      {"price-d", 2001, 0, 3},   {"price-e", 0, 1000, 3},
  };
  // Runs through -3, -4, -6, -9 and -12 as the five cases are debited. The credits in a case are
  // positive; the wallet falls by them.
  int64_t balance = 0;
  for (const auto& c : cases) {
    auto r = Debit(Run(c.run, c.in, c.out));
    ASSERT_EQ(r.status, 200) << c.run << ": " << r.body;
    balance -= c.credits;
    // Compares the whole object, so an extra or missing field in the answer fails as well.
    EXPECT_EQ(r.Json()["data"], json({{"credits_debited", c.credits}, {"balance_after", balance}}))
        << c.run;
  }
  EXPECT_EQ(Balance(), balance);
  // No debit is refused for lack of credits: the wallet ends this loop at -12.
  EXPECT_LT(balance, 0);

  auto row = DB().QueryRow(
      "SELECT type, source, amount, balance_after, user_id, thread_id, model, input_tokens, "
      "output_tokens FROM credit_transactions WHERE run_id = 'price-a'");
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_EQ(row->Text(0), "USAGE");
  EXPECT_EQ(row->Text(1), "AI_RUN");
  // The ledger holds a debit as a negative amount. It equals the balance after it here only
  // because price-a was the first run on an empty wallet.
  EXPECT_EQ(row->Int64(2), -3);
  EXPECT_EQ(row->Int64(3), -3);
  EXPECT_EQ(row->Int64(4), 1);
  EXPECT_EQ(row->Text(5), "thread-price-a");
  EXPECT_EQ(row->Text(6), "test-model");
  EXPECT_EQ(row->Int64(7), 1200);
  EXPECT_EQ(row->Int64(8), 300);

  // No thread id is stored as none.
  json no_thread = Run("price-g", 1, 1);
  no_thread.erase("thread_id");
  ASSERT_EQ(Debit(no_thread).status, 200);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM credit_transactions WHERE run_id = 'price-g' AND "
                   "thread_id IS NULL"),
            1);

}

TEST_F(AICredits, DebitInputIsCheckedByTheBinderFirst) {
  // Builds the binder's message, which names the request's field (RunID) and not its JSON key
  // (run_id).
  auto rule = [](const std::string& field, const std::string& tag) {
    return "Key: 'DebitRequest." + field + "' Error:Field validation for '" + field +
           "' failed on the '" + tag + "' tag";
  };
  // Takes the body by value, so the change is made on a copy; the key is added or replaced.
  auto with = [](json body, const std::string& key, json value) {
    body[key] = std::move(value);
    return body;
  };
  struct Case {
    json body;
    std::string text;
  };
  // A zero user id and an empty run id count as missing, hence "required" and not "min". The long
  // texts are one character over their limits of 64 and 60, and the last user id is 2^63, one more
  // than a signed 64-bit integer holds.
  const std::vector<Case> cases = {
      {Run("bind-a", 1, 1, 0), rule("UserID", "required")},
      {Run("", 1, 1), rule("RunID", "required")},
      {Run("bind-b", -1, 0), rule("InputTokens", "min")},
      {Run("bind-c", 0, -5), rule("OutputTokens", "min")},
      {with(Run("bind-r", 1, 1), "run_id", std::string(65, 'r')), rule("RunID", "max")},
      {with(Run("bind-d", 1, 1), "model", std::string(61, 'm')), rule("Model", "max")},
      {with(Run("bind-e", 1, 1), "thread_id", std::string(65, 't')), rule("ThreadID", "max")},
      {with(Run("bind-f", 1, 1), "user_id", 9223372036854775808ULL), rule("UserID", "max")},
  };
  for (const auto& c : cases) ExpectError(Debit(c.body), 400, c.text);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM credit_transactions WHERE run_id LIKE 'bind-%'"), 0);
}

TEST_F(AICredits, InternalRoutesNeedTheSecret) {
  // The cast is needed because a braced list in a range-for must have one element type, and a bare
  // nullptr has its own. The last two values would get through a comparison that stops at the end
  // of the shorter text.
  for (const char* secret : {static_cast<const char*>(nullptr), "", "wrong",
                             "assistant-shared-secret-for-test", "assistant-shared-secret-for-testsX"}) {
    ExpectError(Internal("GET", "/internal/ai/credits/balance", nullptr, secret), 401,
                "unauthorized");
    // The body is a valid debit, so the 401 can only come from the secret, and the count below
    // shows that nothing was booked.
    ExpectError(Internal("POST", "/internal/ai/credits/debit", Run("secret-run", 1, 1), secret),
                401, "unauthorized");
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM credit_transactions WHERE run_id = 'secret-run'"), 0);

  auto r = Internal("GET", "/internal/ai/credits/balance");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["balance"].get<int64_t>(), Balance());
}

TEST_F(AICredits, StaffRoutesHaveTheirOwnPermissions) {
  // Neither permission includes the other: managing credits does not allow reading the balance
  // through this route, and using the assistant allows neither the ledger nor a top-up.
  ExpectError(Vendor().Get("/api/v1/ai/credits/balance"), 403, "forbidden");
  ExpectError(User().Get("/api/v1/ai/credits/transactions"), 403, "forbidden");
  ExpectError(User().Post("/api/v1/ai/credits/topup", {{"amount", 10}}), 403, "forbidden");
  ExpectError(ApiSession(Url(), "").Get("/api/v1/ai/credits/balance"), 401,
              "missing or invalid authorization header");
  // The assistant's secret opens no staff route.
  HttpClient client(Url());
  auto r = client.Get("/api/v1/ai/credits/balance", {{"X-Internal-Secret", kSecret}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

TEST_F(AICredits, TopupAddsALedgerRowWithItsActor) {
  int64_t before = Balance();
  // Run in file order, the wallet stands at -13 here, and this amount lifts it to 2487. The
  // overflow check at the end needs a balance above zero, because the largest 64-bit integer added
  // to a negative balance would still fit.
  auto r = Vendor().Post("/api/v1/ai/credits/topup", {{"amount", 2500}, {"note", "March pack"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto d = r.Json()["data"];
  EXPECT_EQ(d["balance"].get<int64_t>(), before + 2500);
  auto t = d["transaction"];
  EXPECT_EQ(t["type"], "TOPUP");
  EXPECT_EQ(t["source"], "ADMIN");
  EXPECT_EQ(t["amount"], 2500);
  EXPECT_EQ(t["balance_after"], before + 2500);
  // A top-up names its author in actor_id and leaves user_id and run_id null; a debit fills
  // user_id and run_id.
  EXPECT_EQ(t["actor_id"].get<int64_t>(), UserId("vendor@example.com"));
  EXPECT_TRUE(t["user_id"].is_null());
  EXPECT_TRUE(t["run_id"].is_null());
  EXPECT_EQ(t["note"], "March pack");
  EXPECT_EQ(Balance(), before + 2500);

  auto rule = [](const std::string& tag) {
    return "Key: 'TopupRequest.Amount' Error:Field validation for 'Amount' failed on the '" + tag +
           "' tag";
  };
  // Zero is treated like an absent amount and gets the "required" text; a negative amount passes
  // that rule and fails on "gt".
  ExpectError(Vendor().Post("/api/v1/ai/credits/topup", {{"amount", 0}}), 400, rule("required"));
  ExpectError(Vendor().Post("/api/v1/ai/credits/topup", json::object()), 400, rule("required"));
  ExpectError(Vendor().Post("/api/v1/ai/credits/topup", {{"amount", -5}}), 400, rule("gt"));
  EXPECT_EQ(Vendor().Post("/api/v1/ai/credits/topup", {{"amount", 1.5}}).status, 400);

  // A top-up that would take the balance past a 64-bit integer changes nothing.
  ExpectError(Vendor().Post("/api/v1/ai/credits/topup",
                            {{"amount", std::numeric_limits<int64_t>::max()}}),
              400, "invalid input: amount would take the balance out of range");
  EXPECT_EQ(Balance(), before + 2500);
}

TEST_F(AICredits, ParallelReportsOfOneRunDebitOnce) {
  Vendor().Post("/api/v1/ai/credits/topup", {{"amount", 100}});
  int64_t before = Balance();
  // Fifty clients report the same run at once, so the server has to settle which one books it.
  // Each of the others must still get 200 with the booked result, not an error about a duplicate.
  auto results = testing::ParallelRequests(
      50,
      [](int, HttpClient& client) {
        return client.Post("/internal/ai/credits/debit", Run("same-run", 1200, 300),
                           {{"X-Internal-Secret", kSecret}});
      },
      Url());
  // Equal answers collapse to one entry. Comparing text works because the JSON library keeps
  // object keys sorted, so equal data dumps to equal strings.
  std::set<std::string> answers;
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->status, 200) << r->body;
    answers.insert(r->Json()["data"].dump());
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(json::parse(*answers.begin()),
            json({{"credits_debited", 3}, {"balance_after", before - 3}}));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM credit_transactions WHERE run_id = 'same-run'"), 1);
  EXPECT_EQ(Balance(), before - 3);

  // Reported again later, even with other counts: the first answer, nothing more debited.
  auto again = Debit(Run("same-run", 999999, 999999));
  // Priced anew, these counts would cost (999999 + 3 × 999999) / 1000 = 3999.996 → 4000 credits,
  // so a second pricing could not go unnoticed.
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.Json()["data"], json::parse(*answers.begin()));
  EXPECT_EQ(Balance(), before - 3);
}

TEST_F(AICredits, ParallelRunsAndTopupsChainWithoutAGap) {
  int64_t before = Balance();
  int64_t start_rows = Scalar("SELECT COUNT(*) FROM credit_transactions");
  const std::string token = Vendor().token();
  auto results = testing::ParallelRequests(
      60,
      [&](int i, HttpClient& client) {
        // Requests 0 to 9 top up by 1000 to 1009; the other 50 are debits of distinct runs at 3
        // credits each.
        if (i < 10) {
          return client.Post("/api/v1/ai/credits/topup", json{{"amount", 1000 + i}},
                             {{"Authorization", "Bearer " + token}});
        }
        return client.Post("/internal/ai/credits/debit",
                           Run("chain-" + std::to_string(i), 1200, 300),
                           {{"X-Internal-Secret", kSecret}});
      },
      Url());
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->status, 200) << r->body;
  }
  // The 45 is 0 + 1 + … + 9 from the top-up amounts, so the wallet gains 10045 - 150 = 9895.
  int64_t expected = before + (1000 * 10 + 45) - 50 * 3;
  EXPECT_EQ(Balance(), expected);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM credit_transactions"), start_rows + 60);

  // In the order they were written, each row starts where the one before ended.
  auto rows = DB().Query(
      "SELECT amount, balance_after FROM credit_transactions ORDER BY created_at, id "
      "OFFSET $1",
      {start_rows});
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 60u);
  int64_t running = before;
  for (const auto& row : *rows) {
    // Balance after minus amount is the balance the row started from. With 100 before, a top-up of
    // 1000 stores 1100, and 1100 - 1000 gives 100 again. Two requests working from the same old
    // balance would break the chain here.
    EXPECT_EQ(row.Int64(1) - row.Int64(0), running);
    running = row.Int64(1);
  }
  EXPECT_EQ(running, expected);
}

TEST_F(AICredits, LedgerListsNewestFirstWithFiltersPagingAndNames) {
  int64_t assistant = UserId("assistant@example.com");
  ASSERT_EQ(Debit(Run("list-a", 10, 10, assistant)).status, 200);
  ASSERT_EQ(Debit(Run("list-b", 10, 10, assistant)).status, 200);
  ASSERT_EQ(Debit(Run("list-c", 10, 10, 987654)).status, 200);  // no such user
  ASSERT_EQ(Vendor().Post("/api/v1/ai/credits/topup", {{"amount", 7}}).status, 200);

  auto list = [&](const std::string& query) {
    auto r = Vendor().Get("/api/v1/ai/credits/transactions" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json()["data"];
  };
  int64_t total = Scalar("SELECT COUNT(*) FROM credit_transactions");
  // The paging checks below need more rows than the default page of 50. This test writes four; the
  // rest come from earlier tests, above all the 60 of the parallel chain, so it depends on their
  // having run.
  ASSERT_GT(total, 60);

  auto newest = list("?limit=4");
  // The count covers all rows that match the filter, not just those on the page.
  EXPECT_EQ(newest["count"].get<int64_t>(), total);
  ASSERT_EQ(newest["transactions"].size(), 4u);
  const auto& top = newest["transactions"][0];
  EXPECT_EQ(top["type"], "TOPUP");
  EXPECT_EQ(top["actor_email"], "vendor@example.com");
  EXPECT_EQ(top["actor_name"], "Staff");
  EXPECT_TRUE(top["user_email"].is_null());
  EXPECT_EQ(newest["transactions"][1]["run_id"], "list-c");
  // A debit for an unknown user stays in the list with null names, so looking up the names must
  // not drop the row.
  EXPECT_TRUE(newest["transactions"][1]["user_name"].is_null());
  EXPECT_EQ(newest["transactions"][2]["run_id"], "list-b");
  EXPECT_EQ(newest["transactions"][2]["user_email"], "assistant@example.com");

  auto mine = list("?user_id=" + std::to_string(assistant));
  // Exactly the two runs above: the other debits in this suite use user 1 or the unknown id.
  EXPECT_EQ(mine["count"], 2);
  EXPECT_EQ(mine["transactions"][0]["run_id"], "list-b");
  EXPECT_EQ(mine["transactions"][1]["run_id"], "list-a");

  auto topups = list("?type=TOPUP&limit=200");
  EXPECT_EQ(topups["count"].get<int64_t>(),
            Scalar("SELECT COUNT(*) FROM credit_transactions WHERE type = 'TOPUP'"));
  for (const auto& t : topups["transactions"]) EXPECT_EQ(t["type"], "TOPUP");
  EXPECT_EQ(list("?type=topup")["count"], 0);  // an exact match

  // Paging: a limit outside 1–200 or unreadable is 50; a bad offset is 0.
  for (const char* q : {"", "?limit=500", "?limit=0", "?limit=-3", "?limit=abc"}) {
    EXPECT_EQ(list(q)["transactions"].size(), 50u) << q;
  }
  EXPECT_EQ(list("?limit=200")["transactions"].size(), size_t(std::min<int64_t>(total, 200)));
  EXPECT_EQ(list("?limit=2&offset=-1")["transactions"], list("?limit=2")["transactions"]);
  EXPECT_EQ(list("?limit=2&offset=x")["transactions"], list("?limit=2")["transactions"]);
  EXPECT_EQ(list("?limit=1&offset=1")["transactions"][0], newest["transactions"][1]);
  // An offset past the end gives an empty array, not null, and the full count.
  auto past = list("?offset=100000");
  EXPECT_EQ(past["transactions"], json::array());
  EXPECT_EQ(past["count"].get<int64_t>(), total);

  // Signs and fractions are refused, and the last value is 2^64, one more than an unsigned 64-bit
  // integer holds. The largest that fits, 2^64 - 1, is accepted below and matches nothing.
  for (const char* bad : {"abc", "-1", "1.5", "+2", "18446744073709551616"}) {
    ExpectError(Vendor().Get(std::string("/api/v1/ai/credits/transactions?user_id=") + bad), 400,
                "invalid user_id");
  }
  auto beyond = list("?user_id=18446744073709551615");
  EXPECT_EQ(beyond["count"], 0);
}

// The internal routes exist only with a secret configured; the price follows the AI_CREDITS_*
// settings read at start.
TEST(AICreditsSettings, NoSecretNoInternalRoutesAndPricingFromTheEnvironment) {
  testing::UseBootstrapAdmin();
  unsetenv("AI_SERVICE_SECRET");
  {
    auto server = TestServer::Start();
    HttpClient client(server->BaseUrl());
    for (const char* secret : {"", "anything"}) {
      auto balance = client.Get("/internal/ai/credits/balance", {{"X-Internal-Secret", secret}});
      ASSERT_TRUE(balance);
      // 404 and not 401, because the routes are absent. The empty header matters most: it must not
      // count as equal to a secret that was never set.
      EXPECT_EQ(balance->status, 404);
      auto debit = client.Post("/internal/ai/credits/debit",
                               json{{"user_id", 1}, {"run_id", "absent"}},
                               {{"X-Internal-Secret", secret}});
      ASSERT_TRUE(debit);
      EXPECT_EQ(debit->status, 404);
    }
  }

  // One credit per weighted token, input at half weight; the unreadable output weight keeps 3.
  setenv("AI_SERVICE_SECRET", kSecret, 1);
  setenv("AI_CREDITS_TOKENS_PER_CREDIT", "1", 1);
  setenv("AI_CREDITS_INPUT_WEIGHT", "0.5", 1);
  setenv("AI_CREDITS_OUTPUT_WEIGHT", "lots", 1);
  auto server = TestServer::Start();
  for (const char* name : {"AI_SERVICE_SECRET", "AI_CREDITS_TOKENS_PER_CREDIT",
                           "AI_CREDITS_INPUT_WEIGHT", "AI_CREDITS_OUTPUT_WEIGHT"}) {
    unsetenv(name);
  }
  HttpClient client(server->BaseUrl());
  // Sends neither model nor thread id, so a successful debit here also shows that both may be left
  // out.
  auto debit = [&](const std::string& run, int64_t in, int64_t out) {
    auto r = client.Post("/internal/ai/credits/debit",
                         json{{"user_id", 1}, {"run_id", run}, {"input_tokens", in},
                              {"output_tokens", out}},
                         {{"X-Internal-Secret", kSecret}});
    EXPECT_TRUE(r);
    return r ? *r : HttpResponse{};
  };
  auto priced = debit("env-priced", 3, 2);  // 1.5 + 6 → 8
  ASSERT_EQ(priced.status, 200) << priced.body;
  EXPECT_EQ(priced.Json()["data"]["credits_debited"], 8);

  // A price past a 64-bit integer is refused before anything is written.
  auto db = *db::Connect(TestDatabase::Shared().url());
  int64_t before = db->QueryRow("SELECT balance FROM system_wallets WHERE id = 1")->Int64(0);
  // The count alone fits a 64-bit integer; multiplied by the output weight of 3 it no longer does.
  ExpectError(debit("env-overflow", 0, std::numeric_limits<int64_t>::max()), 400,
              "invalid input: token counts are too large");
  EXPECT_EQ(db->QueryRow("SELECT balance FROM system_wallets WHERE id = 1")->Int64(0), before);
  EXPECT_EQ(db->QueryRow("SELECT COUNT(*) FROM credit_transactions WHERE run_id = 'env-overflow'")
                ->Int64(0),
            0);
}

}  // namespace
}  // namespace dorvex
