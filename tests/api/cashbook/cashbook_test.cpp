/*
 * Drives the cashbook HTTP API of a running server and checks both the JSON answers and the rows
 * they leave in the database. Each test calls Book::Fresh for a server on an empty database,
 * creates the categories it needs and posts entries or transfers built by the entry and transfer
 * helpers. Results are then read back through the API, or with SQL over a second connection to the
 * same database. Expected entry numbers and totals are absolute, so they depend on the order of
 * the posts inside a test, never on another test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/db/database.hpp"
#include "modules/cashbook/service.hpp"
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

// Well formed as a UUID but matching no row, so it gets past the id parser and reaches the lookup:
// reading an entry by it answers 404, while "nope" answers 400.
constexpr const char* kMissing = "00000000-0000-4000-8000-000000000000";

// A server on a database of its own, so entry numbers and totals start from nothing.
struct Book {
  // Members are destroyed in reverse order, so the admin session and this handle on the database
  // are released before the server. Keep the server first when adding members that talk to it.
  std::unique_ptr<TestServer> server;
  std::shared_ptr<db::Database> db;
  std::unique_ptr<ApiSession> admin;

  // Returns null when the database cannot be created. GoogleTest's ASSERT macros need a function
  // returning void, so the failure is recorded with EXPECT here and each test stops itself with
  // ASSERT_TRUE(book).
  static std::unique_ptr<Book> Fresh() {
    auto url = TestDatabase::Shared().CreateEmpty();
    EXPECT_TRUE(url) << (url ? "" : url.error().message);
    if (!url) return nullptr;
    testing::UseBootstrapAdmin();
    auto b = std::make_unique<Book>();
    TestServer::Config config;
    config.database_url = *url;
    // The server has to be started before the admin session is made, because the session needs its
    // base URL. The direct connection uses the same database URL, so Count and Exec work on the
    // rows the API reads and writes.
    b->server = TestServer::Start(config);
    b->db = *db::Connect(*url);
    b->admin = std::make_unique<ApiSession>(ApiSession::Admin(b->server->BaseUrl()));
    return b;
  }

  const ApiSession& Admin() const { return *admin; }
  std::string Url() const { return server->BaseUrl(); }

  // The id of the active category with `code` (system or sample).
  std::string Category(const std::string& code) const {
    // Looks the code up by exact match, so pass it in its stored upper-case form. A failed lookup
    // is recorded and kMissing returned, which keeps the result a parsable UUID for the caller.
    auto row = db->QueryRow("SELECT id::text FROM cashbook_categories WHERE code = $1", {code});
    EXPECT_TRUE(row) << code;
    return row ? row->Text(0) : kMissing;
  }
  // A user category made for the test.
  std::string NewCategory(const std::string& code, const std::string& type) const {
    // Goes through the API rather than SQL, so the category passes the same checks as a user's.
    // The name is derived from the code, and a code may be used once per book because a repeat is
    // answered with 409.
    auto r = Admin().Post("/api/v1/cashbook/categories",
                          {{"name", "Category " + code}, {"code", code}, {"type", type}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"]["id"];
  }
  // Entry and Transfer hand back the whole response without checking the status, since the same
  // helpers serve accepted and refused requests. NewCategory and Summary, in contrast, record a
  // failure for any status but 201 and 200.
  HttpResponse Entry(json body) const { return Admin().Post("/api/v1/cashbook/entries", body); }
  HttpResponse Transfer(json body) const { return Admin().Post("/api/v1/cashbook/transfer", body); }
  // The query is appended as it stands, so it must bring its own leading question mark, as in
  // "?from=2025-03-02".
  json Summary(const std::string& query = "") const {
    auto r = Admin().Get("/api/v1/cashbook/summary" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json()["data"];
  }
  // A failed query gives -1, a value COUNT(*) cannot produce, so the caller's comparison fails too
  // instead of passing as zero rows.
  int64_t Count(const std::string& sql, const db::Params& params = {}) const {
    auto row = db->QueryRow(sql, params);
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    return row ? row->Int64(0) : -1;
  }
};

// The amount is a json value so that a test can send integers, fractions or parsed literals
// unchanged. The spaces around the description are deliberate: reading back "test entry" shows
// that the server trims it.
json entry(const std::string& category, const std::string& type, json amount,
           const std::string& account, const std::string& date = "2025-03-01") {
  return {{"category_id", category}, {"type", type},       {"amount", amount},
          {"account_type", account}, {"entry_date", date}, {"description", "  test entry "}};
}

// The reference is sent to show that it is not used: both stored legs carry the generated transfer
// reference instead. The padded description and notes come back trimmed, and the description gains
// a prefix naming the other account.
json transfer(const std::string& from, const std::string& to, json amount,
              const std::string& date = "2025-03-01") {
  return {{"from_account", from},  {"to_account", to},         {"amount", amount},
          {"transfer_date", date}, {"description", " float "}, {"reference", "ignored"},
          {"notes", " moved "}};
}

// Follows one entry from a loosely written request to its stored row and back. It fixes the number
// format, upper-case types, trimmed text and the author taken from the logged-in user.
TEST(Cashbook, ManualEntryIsNormalisedNumberedAndReadBack) {
  auto book = Book::Fresh();
  ASSERT_TRUE(book);
  const std::string cat = book->NewCategory("EXP-TEST", "EXPENSE");
  auto me = book->Admin().Get("/api/v1/auth/me").Json()["data"];

  auto r = book->Entry(entry(cat, "expense", 1500.5, ""));
  ASSERT_EQ(r.status, 201) << r.body;
  auto e = r.Json()["data"];
  EXPECT_EQ(e["entry_number"], "CB-00001");
  EXPECT_EQ(e["type"], "EXPENSE");
  EXPECT_EQ(e["account_type"], "CASH");
  EXPECT_EQ(e["amount"], 1500.5);
  EXPECT_EQ(e["entry_date"], "2025-03-01T00:00:00Z");
  EXPECT_EQ(e["description"], "test entry");
  EXPECT_EQ(e["created_by"], me["id"]);
  EXPECT_EQ(e["is_auto"], false);
  EXPECT_EQ(e["is_transfer"], false);
  EXPECT_FALSE(e.contains("scheduler_ref"));
  EXPECT_EQ(e["category"]["code"], "EXP-TEST");
  // The JSON number 1500.5 cannot show how many decimals are stored, so the column is compared as
  // text: '1500.50' proves two. The same query confirms the account and date as saved, not only as
  // answered.
  EXPECT_EQ(book->Count("SELECT COUNT(*) FROM cashbook_entries WHERE amount::text = '1500.50' "
                        "AND account_type = 'CASH' AND entry_date = '2025-03-01'"),
            1);

  // Compares the whole object, so a field that differs between the create answer and the read
  // answer fails here even if no line above names it.
  auto read = book->Admin().Get("/api/v1/cashbook/entries/" + e["id"].get<std::string>());
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.Json()["data"], e);

  // Amounts are kept to the cent, half away from zero; accounts are named loosely.
  auto rounded = book->Entry(entry(cat, " Income ", 0.285, " petty_cash "));
  ASSERT_EQ(rounded.status, 201) << rounded.body;
  EXPECT_EQ(rounded.Json()["data"]["entry_number"], "CB-00002");
  EXPECT_EQ(rounded.Json()["data"]["amount"], 0.29);
  EXPECT_EQ(rounded.Json()["data"]["type"], "INCOME");
  EXPECT_EQ(rounded.Json()["data"]["account_type"], "PETTY_CASH");
  // An unknown account name on an entry falls back to CASH. Transfers are stricter and refuse
  // "CARD", as the transfer test shows.
  EXPECT_EQ(book->Entry(entry(cat, "INCOME", 10, "card")).Json()["data"]["account_type"], "CASH");

  ExpectError(book->Admin().Get("/api/v1/cashbook/entries/nope"), 400,
              "invalid input: invalid uuid");
  ExpectError(book->Admin().Get(std::string("/api/v1/cashbook/entries/") + kMissing), 404,
              "entry not found");
}

TEST(Cashbook, RefusedEntriesAnswerTheirTextsAndWriteNothing) {
  auto book = Book::Fresh();
  ASSERT_TRUE(book);
  const std::string cat = book->NewCategory("EXP-REFUSE", "EXPENSE");
  struct Case {
    json body;
    std::string text;
  };
  // Each body breaks one rule, so the expected text can come from that rule alone. Zero and -5
  // differ: zero is caught by the 'required' check, while -5 reaches the amount rule.
  // 9999999999.995 rounds up to 10000000000.00, one cent over the limit. 2025-02-30 has the right
  // shape but is no calendar day. The body without a description is written out because entry()
  // always adds one.
  const std::vector<Case> cases = {
      {entry(cat, "EXPENSE", -5, "CASH"), "invalid input: amount must be positive"},
      // Rounds to nothing: a zero entry would move no money.
      {entry(cat, "EXPENSE", 0.004, "CASH"), "invalid input: amount must be positive"},
      // More than the column holds, also once rounded to the cent: the client's error, not a
      // failed insert.
      {entry(cat, "EXPENSE", 1e12, "CASH"), "invalid input: amount cannot exceed 9999999999.99"},
      {entry(cat, "EXPENSE", json::parse("9999999999.995"), "CASH"),
       "invalid input: amount cannot exceed 9999999999.99"},
      {entry(cat, "EXPENSE", 0, "CASH"),
       "Key: 'CreateEntryRequest.Amount' Error:Field validation for 'Amount' failed on the "
       "'required' tag"},
      {entry(cat, "EXPENSE", 10, "CASH", "2025-02-30"),
       "invalid input: invalid entry_date format (use YYYY-MM-DD)"},
      {entry(cat, "EXPENSE", 10, "CASH", "01/03/2025"),
       "invalid input: invalid entry_date format (use YYYY-MM-DD)"},
      {entry(kMissing, "EXPENSE", 10, "CASH"), "invalid input: category_id is invalid"},
      {entry(cat, "TRANSFER", 10, "CASH"), "invalid input: type must be INCOME or EXPENSE"},
      {{{"category_id", cat}, {"type", "EXPENSE"}, {"amount", 10}, {"entry_date", "2025-03-01"}},
       "Key: 'CreateEntryRequest.Description' Error:Field validation for 'Description' failed "
       "on the 'required' tag"},
      // Wider than its column: refused before the database, never a failed insert.
      {[&] {
         // Built in a lambda called on the spot, since entry() has no reference parameter. 101
         // characters is one more than the limit.
         json b = entry(cat, "EXPENSE", 10, "CASH");
         b["reference"] = std::string(101, 'r');
         return b;
       }(),
       "invalid input: reference must be at most 100 characters"},
  };
  for (const auto& c : cases) {
    // Adds the request body to any failure below, because the loop reports the same source line
    // for every case.
    SCOPED_TRACE(c.body.dump());
    ExpectError(book->Entry(c.body), 400, c.text);
  }
  EXPECT_EQ(book->Count("SELECT COUNT(*) FROM cashbook_entries"), 0);
  // Numbering is untouched by the refusals.
  EXPECT_EQ(book->Entry(entry(cat, "EXPENSE", 1, "CASH")).Json()["data"]["entry_number"],
            "CB-00001");
}

// Transfers move money between accounts without earning or spending it, so they change the three
// balances but leave the income and expense figures alone. They still count as entries.
TEST(Cashbook, SummaryCountsTransfersInBalancesOnly) {
  auto book = Book::Fresh();
  ASSERT_TRUE(book);
  const std::string income = book->NewCategory("INC-T", "INCOME");
  const std::string expense = book->NewCategory("EXP-T", "EXPENSE");

  ASSERT_EQ(book->Entry(entry(income, "INCOME", 5000, "CASH")).status, 201);
  ASSERT_EQ(book->Entry(entry(expense, "EXPENSE", 1200.25, "BANK")).status, 201);
  ASSERT_EQ(book->Entry(entry(expense, "EXPENSE", 300, "PETTY_CASH")).status, 201);
  auto t = book->Transfer(transfer("cash", "bank", 1000));
  ASSERT_EQ(t.status, 201) << t.body;

  auto s = book->Summary();
  // Three entries and two transfer legs make five. Cash is 5000 - 1000 = 4000, bank is 1000 -
  // 1200.25 = -200.25 and petty cash is -300; together they equal the net balance of 3499.75, as
  // the legs cancel out. The inner parentheses keep the macro from splitting the braces at their
  // commas. Integers and fractions compare by value in this JSON library.
  EXPECT_EQ(s, (json{{"total_income", 5000},
                     {"total_expense", 1500.25},
                     {"net_balance", 3499.75},
                     {"entry_count", 5},
                     {"cash_income", 5000},
                     {"cash_expense", 0},
                     {"cash_balance", 4000},
                     {"bank_income", 0},
                     {"bank_expense", 1200.25},
                     {"bank_balance", -200.25},
                     {"petty_cash_income", 0},
                     {"petty_cash_expense", 300},
                     {"petty_cash_balance", -300}}));

  auto legs = t.Json()["data"];
  // The prefix "TRF-" and eight more characters give a length of 12. find_first_not_of tests
  // against a set of characters, not a pattern, so it mainly rules out lower-case hex digits; the
  // prefix has its own check.
  const std::string ref = legs["transfer_ref"];
  EXPECT_EQ(ref.rfind("TRF-", 0), 0u);
  EXPECT_EQ(ref.size(), 12u);
  EXPECT_EQ(ref.find_first_not_of("TRF-0123456789ABCDEF"), std::string::npos) << ref;
  const json& debit = legs["debit_entry"];
  const json& credit = legs["credit_entry"];
  // The three manual entries took numbers 1 to 3, so the legs get 4 and 5, the paying leg first.
  // The debit is an EXPENSE on the account the money leaves and the credit an INCOME on the one
  // that receives it.
  EXPECT_EQ(debit["entry_number"], "CB-00004");
  EXPECT_EQ(credit["entry_number"], "CB-00005");
  EXPECT_EQ(debit["reference"], ref);
  EXPECT_EQ(credit["reference"], ref);
  EXPECT_EQ(debit["type"], "EXPENSE");
  EXPECT_EQ(debit["account_type"], "CASH");
  EXPECT_EQ(debit["description"], "Transfer to Bank: float");
  EXPECT_EQ(debit["category"]["code"], "SYS-TRANSFER-OUT");
  EXPECT_EQ(credit["type"], "INCOME");
  EXPECT_EQ(credit["account_type"], "BANK");
  EXPECT_EQ(credit["description"], "Transfer from Cash: float");
  EXPECT_EQ(credit["category"]["code"], "SYS-TRANSFER-IN");
  for (const json* leg : {&debit, &credit}) {
    EXPECT_EQ((*leg)["amount"], 1000);
    EXPECT_EQ((*leg)["is_transfer"], true);
    EXPECT_EQ((*leg)["notes"], "moved");
    EXPECT_EQ((*leg)["entry_date"], "2025-03-01T00:00:00Z");
  }

  // Rows written before accounts existed have none; they count as cash everywhere.
  ASSERT_TRUE(book->db->Exec(
      "INSERT INTO cashbook_entries (entry_number, category_id, type, amount, description, "
      "entry_date, created_at, updated_at) VALUES ('CB-00006', $1, 'INCOME', 99.99, 'old row', "
      "'2025-03-02', NOW(), NOW())",
      {income}));
  s = book->Summary();
  EXPECT_EQ(s["cash_income"], 5099.99);
  EXPECT_EQ(s["cash_balance"], 4099.99);
  EXPECT_EQ(s["total_income"], 5099.99);
  auto cash = book->Admin().Get("/api/v1/cashbook/entries?account_type=cash").Json()["data"];
  // The three are the 5000 income, the paying leg of the transfer and the old row. The filter
  // counts the missing account as cash, yet the answer leaves the field out rather than filling in
  // a default.
  EXPECT_EQ(cash["total"], 3);
  EXPECT_FALSE(cash["entries"][0].contains("account_type"));  // newest date first

  // Bounds are inclusive business dates.
  EXPECT_EQ(book->Summary("?from=2025-03-02")["entry_count"], 1);
  EXPECT_EQ(book->Summary("?to=2025-03-01")["cash_income"], 5000);
  EXPECT_EQ(book->Summary("?from=2025-03-03&to=2025-03-09")["net_balance"], 0);
  ExpectError(book->Admin().Get("/api/v1/cashbook/summary?from=2025-3-1"), 400,
              "invalid input: invalid from date");
  ExpectError(book->Admin().Get("/api/v1/cashbook/summary?to=tomorrow"), 400,
              "invalid input: invalid to date");
}

// A transfer is two rows that must be stored together or not at all. The refusals come first, then
// one accepted transfer, so the later row counts start from its two legs.
TEST(Cashbook, TransferRulesAndAMissingSystemCategoryLeaveNoLeg) {
  auto book = Book::Fresh();
  ASSERT_TRUE(book);
  struct Case {
    json body;
    std::string text;
  };
  // " bank" and "BANK " are equal only after trimming and upper-casing, so the accounts must be
  // compared in that form. 12345678901234567890 is parsed from text because it exceeds a signed
  // 64-bit integer; it must be answered as too large, not wrap to another value.
  const std::vector<Case> cases = {
      {transfer("CARD", "CARD", 10),
       "invalid input: invalid from_account (use CASH, BANK, or PETTY_CASH)"},
      {transfer("CASH", "", 10),
       "Key: 'TransferRequest.ToAccount' Error:Field validation for 'ToAccount' failed on the "
       "'required' tag"},
      {transfer("CASH", "VAULT", 10),
       "invalid input: invalid to_account (use CASH, BANK, or PETTY_CASH)"},
      {transfer(" bank", "BANK ", 10),
       "invalid input: from_account and to_account must be different"},
      {transfer("CASH", "BANK", -1), "invalid input: amount must be positive"},
      {transfer("CASH", "BANK", json::parse("12345678901234567890")),
       "invalid input: amount cannot exceed 9999999999.99"},
      {transfer("CASH", "BANK", 10, "2025-13-01"),
       "invalid input: invalid transfer_date format (use YYYY-MM-DD)"},
      // "Transfer from Cash: " takes 20 of the column's 250 characters.
      {[] {
         json b = transfer("CASH", "BANK", 10);
         b["description"] = std::string(231, 'd');
         return b;
       }(),
       "invalid input: description of a transfer must be at most 230 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    ExpectError(book->Transfer(c.body), 400, c.text);
  }

  // More than the paying account holds is accepted.
  auto petty = book->Transfer(transfer("BANK", "PETTY_CASH", 250.005));
  ASSERT_EQ(petty.status, 201) << petty.body;
  EXPECT_EQ(petty.Json()["data"]["credit_entry"]["amount"], 250.01);
  EXPECT_EQ(petty.Json()["data"]["credit_entry"]["description"], "Transfer from Bank: float");
  EXPECT_EQ(petty.Json()["data"]["debit_entry"]["description"], "Transfer to Petty Cash: float");
  // This is the book's only movement on the bank account, so the balance shows that the paying leg
  // was rounded to 250.01 just like the receiving one.
  EXPECT_EQ(book->Summary()["bank_balance"], -250.01);

  // Without the receiving leg's category the paying leg is not kept either.
  ASSERT_TRUE(book->db->Exec(
      "UPDATE cashbook_categories SET code = 'GONE-IN' WHERE code = 'SYS-TRANSFER-IN'"));
  ExpectError(book->Transfer(transfer("CASH", "BANK", 10)), 500,
              "system transfer categories not found; please contact support");
  // Still the two legs of the accepted transfer. A third row would mean that the paying leg had
  // been saved alone.
  EXPECT_EQ(book->Count("SELECT COUNT(*) FROM cashbook_entries"), 2);
  // The receiving category stays renamed, so from here both system categories are missing.
  ASSERT_TRUE(book->db->Exec(
      "UPDATE cashbook_categories SET code = 'GONE-OUT' WHERE code = 'SYS-TRANSFER-OUT'"));
  ExpectError(book->Transfer(transfer("CASH", "BANK", 10)), 500,
              "system transfer categories not found; please contact support");
  EXPECT_EQ(book->Count("SELECT COUNT(*) FROM cashbook_entries"), 2);
}

TEST(Cashbook, ListsFilterPageAndCount) {
  auto book = Book::Fresh();
  ASSERT_TRUE(book);
  const std::string income = book->NewCategory("INC-L", "INCOME");
  const std::string expense = book->NewCategory("EXP-L", "EXPENSE");
  // Writes an income and then an expense on each of four days, eight rows in all. That order
  // matters below: within one date the entry created last is listed first.
  for (int day = 1; day <= 4; ++day) {
    const std::string date = "2025-04-0" + std::to_string(day);
    ASSERT_EQ(book->Entry(entry(income, "INCOME", day * 100, "BANK", date)).status, 201);
    ASSERT_EQ(book->Entry(entry(expense, "EXPENSE", day, "CASH", date)).status, 201);
  }
  auto list = [&](const std::string& query) {
    auto r = book->Admin().Get("/api/v1/cashbook/entries" + query);
    EXPECT_EQ(r.status, 200) << query << " " << r.body;
    return r.Json()["data"];
  };
  auto all = list("");
  EXPECT_EQ(all["total"], 8);
  EXPECT_EQ(all["entries"][0]["entry_date"], "2025-04-04T00:00:00Z");
  EXPECT_EQ(all["entries"][0]["category"]["code"], "EXP-L");  // created last that day
  EXPECT_EQ(list("?type=income")["total"], 4);
  EXPECT_EQ(list("?account_type=bank")["total"], 4);
  EXPECT_EQ(list("?account_type=card")["total"], 8);  // not an account: no filter
  EXPECT_EQ(list("?category_id=" + expense)["total"], 4);
  EXPECT_EQ(list("?from=2025-04-02&to=2025-04-03")["total"], 4);

  // The offset of 2 skips both entries of 4 April, so the page opens on 3 April. "count" is the
  // size of the page, while "total" ignores limit and offset.
  auto page = list("?limit=3&offset=2");
  EXPECT_EQ(page["count"], 3);
  EXPECT_EQ(page["total"], 8);
  EXPECT_EQ(page["entries"][0]["entry_date"], "2025-04-03T00:00:00Z");
  EXPECT_EQ(list("?limit=abc")["count"], 8);  // falls back to 50

  ExpectError(book->Admin().Get("/api/v1/cashbook/entries?category_id=12"), 400,
              "invalid input: invalid uuid");
  ExpectError(book->Admin().Get("/api/v1/cashbook/entries?from=2025-02-30"), 400,
              "invalid input: invalid from date");
  ExpectError(book->Admin().Get("/api/v1/cashbook/entries?to=x"), 400,
              "invalid input: invalid to date");

  // Categories: the nine system ones plus the two made here; no limit unless asked for one.
  auto cats = book->Admin().Get("/api/v1/cashbook/categories").Json()["data"];
  EXPECT_EQ(cats["count"], 11);
  EXPECT_EQ(cats["total"], 11);
  EXPECT_EQ(cats["categories"][0]["type"], "EXPENSE");
  auto incomes = book->Admin().Get("/api/v1/cashbook/categories?type=%20income").Json()["data"];
  // Six incomes are five system categories plus INC-L. The %20 in the query decodes to a leading
  // space, which the filter has to trim.
  EXPECT_EQ(incomes["total"], 6);
  auto paged = book->Admin().Get("/api/v1/cashbook/categories?limit=2&offset=1").Json()["data"];
  EXPECT_EQ(paged["count"], 2);
  EXPECT_EQ(paged["total"], 11);
  // Holds only if the order is the same from one request to the next, which paging depends on.
  EXPECT_EQ(paged["categories"][0], cats["categories"][1]);
}

TEST(Cashbook, CategoriesAreNormalisedAndCodesUnique) {
  auto book = Book::Fresh();
  ASSERT_TRUE(book);
  auto r = book->Admin().Post("/api/v1/cashbook/categories",
                              {{"name", " Laundry "}, {"code", " inc-lau "}, {"type", "income"}});
  ASSERT_EQ(r.status, 201) << r.body;
  auto c = r.Json()["data"];
  EXPECT_EQ(c["name"], "Laundry");
  EXPECT_EQ(c["code"], "INC-LAU");
  EXPECT_EQ(c["type"], "INCOME");
  EXPECT_EQ(c["is_active"], true);
  EXPECT_EQ(c["is_system"], false);

  const std::string path = "/api/v1/cashbook/categories";
  // "Inc-Lau" becomes INC-LAU before the uniqueness check, so a different spelling still collides.
  // System codes are taken in the same way. A clash answers 409, while malformed input answers
  // 400.
  ExpectError(
      book->Admin().Post(path, {{"name", "Again"}, {"code", "Inc-Lau"}, {"type", "INCOME"}}), 409,
      "category with given code already exists");
  ExpectError(
      book->Admin().Post(path, {{"name", "X"}, {"code", "SYS-TRANSFER-IN"}, {"type", "INCOME"}}),
      409, "category with given code already exists");
  ExpectError(book->Admin().Post(path, {{"name", "  "}, {"code", "A1"}, {"type", "INCOME"}}), 400,
              "invalid input: name and code are required");
  ExpectError(book->Admin().Post(path, {{"name", "N"}, {"code", "A2"}, {"type", "ASSET"}}), 400,
              "invalid input: type must be INCOME or EXPENSE");
  ExpectError(
      book->Admin().Post(path, {{"name", "N"}, {"code", std::string(41, 'C')}, {"type", "INCOME"}}),
      400,
      "Key: 'CreateCategoryRequest.Code' Error:Field validation for 'Code' failed on the "
      "'max' tag");
}

// Runs 35 requests and 10 direct transactions at once, all drawing from one number sequence. A
// duplicate, a gap or a lost write shows up in the final list.
TEST(Cashbook, ParallelWritersDrawEveryNumberOnce) {
  auto book = Book::Fresh();
  ASSERT_TRUE(book);
  const std::string cat = book->NewCategory("EXP-RACE", "EXPENSE");
  const std::string auto_cat = book->Category("SYS-INC-POS");
  const std::string token = book->Admin().token();
  constexpr int kEntries = 30, kTransfers = 5, kBackground = 10;

  // Background writers (the daily job, supplier payments) number in their own transactions at
  // the same moment as the requests.
  std::vector<Status> background(kBackground);
  std::vector<std::thread> writers;
  for (int i = 0; i < kBackground; ++i) {
    writers.emplace_back([&, i] {
      background[i] = book->db->RunInTx([&](db::Tx& tx) -> Status {
        cashbook::NewEntry e;
        e.category_id = *Uuid::Parse(auto_cat);
        e.type = "INCOME";
        e.account_type = "CASH";
        e.amount = Decimal(100 + i);
        e.description = "POS / F&B income (cash) – 2025-03-0" + std::to_string(i % 9 + 1);
        e.entry_date = *Date::Parse("2025-03-01");
        e.is_auto = true;
        e.scheduler_ref = "AUTO-RACE-" + std::to_string(i);
        auto stored = cashbook::InsertEntry(tx, e);
        if (!stored) return Fail(stored.error());
        return Ok();
      });
    });
  }
  auto results = testing::ParallelRequests(
      kEntries + kTransfers,
      [&](int i, testing::HttpClient& c) {
        const testing::HttpHeaders auth = {{"Authorization", "Bearer " + token}};
        // Indexes 0 to 29 post entries and 30 to 34 post transfers. Entries use i + 1 because an
        // amount of 0 would be refused; transfer amounts start at 30 already.
        if (i < kEntries) {
          return c.Post("/api/v1/cashbook/entries", entry(cat, "EXPENSE", i + 1, "CASH"), auth);
        }
        return c.Post("/api/v1/cashbook/transfer", transfer("CASH", "BANK", i), auth);
      },
      book->Url());
  // Joined before the first ASSERT that follows, since an early return would destroy joinable
  // threads and terminate the process. The join also makes the background results readable here.
  for (auto& w : writers) w.join();

  for (const auto& st : background) EXPECT_TRUE(st) << (st ? "" : st.error().message);
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201) << r->body;
  }
  // 30 entries, two legs for each of 5 transfers and 10 background rows make 50. The numbers are
  // padded to five digits, so sorting them as text is also numeric order, and row i must be
  // exactly i + 1.
  constexpr int kTotal = kEntries + 2 * kTransfers + kBackground;
  auto rows = book->db->Query("SELECT entry_number FROM cashbook_entries ORDER BY entry_number");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), size_t(kTotal));
  for (int i = 0; i < kTotal; ++i) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "CB-%05d", i + 1);
    EXPECT_EQ((*rows)[i].Text(0), expected);
  }
  // The two legs of each transfer carry consecutive numbers.
  EXPECT_EQ(book->Count("SELECT COUNT(*) FROM (SELECT reference, "
                        "MAX(substr(entry_number, 4)::int) - MIN(substr(entry_number, 4)::int) d "
                        "FROM cashbook_entries WHERE is_transfer GROUP BY reference) t "
                        "WHERE d = 1"),
            kTransfers);
}

// The clerk shows that cashbook:manage alone is enough to write and to read the summary. The
// viewer is logged in but lacks it and gets 403, whereas a caller without a valid login gets 401.
TEST(Cashbook, EveryRouteNeedsTheCashbookPermission) {
  auto book = Book::Fresh();
  ASSERT_TRUE(book);
  auto clerk = book->Admin().NewStaff("cash.clerk@example.com", {"cashbook:manage"});
  auto viewer = book->Admin().NewStaff("room.viewer@example.com", {"rooms:view"});
  const std::string cat = book->NewCategory("EXP-GUARD", "EXPENSE");

  auto made = clerk.Post("/api/v1/cashbook/entries", entry(cat, "EXPENSE", 12, "CASH"));
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(clerk.Get("/api/v1/cashbook/summary").Json()["data"]["cash_expense"], 12);

  const std::string id = made.Json()["data"]["id"];
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"POST", "/api/v1/cashbook/categories"},   {"GET", "/api/v1/cashbook/categories"},
      {"POST", "/api/v1/cashbook/entries"},      {"GET", "/api/v1/cashbook/entries"},
      {"GET", "/api/v1/cashbook/entries/" + id}, {"GET", "/api/v1/cashbook/summary"},
      {"POST", "/api/v1/cashbook/transfer"},
  };
  for (const auto& [method, path] : routes) {
    SCOPED_TRACE(method + " " + path);
    // An empty object would fail field validation with 400, so a 403 or 401 shows that access is
    // checked before the body. The entry id in the routes is real for the same reason: a 404
    // cannot hide a missing check.
    const json body = method == "POST" ? json::object() : json();
    ExpectError(viewer.Call(method, path, body), 403, "forbidden");
    ExpectError(ApiSession(book->Url(), "").Call(method, path, body), 401,
                "missing or invalid authorization header");
  }
}

}  // namespace
}  // namespace dorvex
