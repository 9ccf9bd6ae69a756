/*
 * Follows bills from creation through lines, payments, finalising and voiding. Requests go over
 * HTTP to one shared server, while stored totals are read straight from the database. The bridges
 * that other modules call run in this process, over a service on that same database. Each test
 * logs in afresh but all share the tables, so a test looks for its own bill by id or counts rows
 * first. Some checks depend on file order: the numbering test comes first and the one that inserts
 * stand-alone orders comes last.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/db/database.hpp"
#include "core/values/clock.hpp"
#include "modules/billing/service.hpp"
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

// A well-formed UUID that belongs to no bill. It passes parsing and so reaches the lookup, where a
// text like "nope" is already refused with 400.
constexpr const char* kMissing = "00000000-0000-4000-8000-000000000000";

// Pads to at least five digits and never cuts: 1 gives BILL-00001, 123456 gives BILL-123456. The
// cast makes the argument match %lld on platforms where int64_t is a plain long.
std::string BillNumber(int64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "BILL-%05lld", static_cast<long long>(n));
  return buf;
}

// Tests reach billing by two ways, the HTTP helpers and the bridges, and compare both against the
// stored rows through Count, Text and Totals.
class Billing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseBootstrapAdmin();
    server_ = TestServer::Start().release();
    db_ = new std::shared_ptr<db::Database>(*db::Connect(TestDatabase::Shared().url()));
    // The bridges as the server assembly builds them, over a service on the same database.
    service_ = new std::shared_ptr<billing::Service>(
        std::make_shared<billing::Service>(*db_, std::make_shared<SystemClock>()));
    bridges_ = new billing::Bridges(billing::MakeBridges(*service_));
  }
  static void TearDownTestSuite() {
    // Reverse order of creation for what depends on what: the bridges before the service they were
    // made from, and the database handle last.
    delete bridges_;
    delete service_;
    delete server_;
    delete db_;
  }

  void SetUp() override { admin_ = std::make_unique<ApiSession>(ApiSession::Admin(Url())); }

  static std::string Url() { return server_->BaseUrl(); }
  db::Database& DB() { return **db_; }
  const ApiSession& Admin() { return *admin_; }
  billing::Bridges& Bridges() { return *bridges_; }
  // Count serves for any single integer, here an id. Without such a user it would record a failure
  // and return -1, which turns into the largest uint64_t.
  uint64_t AdminId() {
    return uint64_t(Count("SELECT id FROM users WHERE email = 'admin@example.com'"));
  }

  // Adds a guest name only when the caller gave none, so a test may pass just the fields it cares
  // about. The body is taken by value, which leaves the caller's object as it was.
  json NewBill(json body = json::object()) {
    if (!body.contains("guest_name")) body["guest_name"] = "Walk-in guest";
    auto r = Admin().Post("/api/v1/billing/bills", body);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"];
  }
  // Price and quantity are JSON values so that tests can send null, whole numbers or fractions as
  // they are. The response comes back unchecked, because many callers expect a refusal.
  HttpResponse AddLine(const std::string& bill, const std::string& type, json unit_price,
                       json quantity = 1, const std::string& description = "Line") {
    return Admin().Post("/api/v1/billing/bills/" + bill + "/items", {{"item_type", type},
                                                                     {"description", description},
                                                                     {"quantity", quantity},
                                                                     {"unit_price", unit_price}});
  }
  HttpResponse Pay(const std::string& bill, json amount, const std::string& method = "CASH") {
    return Admin().Post("/api/v1/billing/bills/" + bill + "/payments",
                        {{"amount", amount}, {"payment_method", method}});
  }
  // The point-of-sale bridge runs in its caller's transaction; here each call has its own.
  Result<Uuid> AddToBill(const Uuid& res, const std::vector<billing::OrderLineForBill>& lines,
                         const Uuid& order, std::string_view number, const Decimal& discount,
                         const std::vector<billing::OrderChargeForBill>& charges,
                         const Decimal& tax, std::string_view guest, uint64_t user) {
    // The result of the bridge is also the result of the transaction: when it is a failure, the
    // lines already written have to be rolled back, which PostsToAStayBillAreAllOrNothing checks.
    return DB().InTx([&](db::Tx& tx) {
      return Bridges().add_to_bill(tx, res, lines, order, number, discount, charges, tax, guest,
                                   user);
    });
  }
  int64_t Count(const std::string& sql, const db::Params& params = {}) {
    auto row = DB().QueryRow(sql, params);
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    return row ? row->Int64(0) : -1;
  }
  std::string Text(const std::string& sql, const db::Params& params = {}) {
    auto row = DB().QueryRow(sql, params);
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    return row ? row->Text(0) : "";
  }
  // The five totals as stored, "sub/discount/grand/paid/balance".
  std::string Totals(const std::string& bill) {
    // Concatenating in SQL keeps the scale of the columns, so zero reads "0.00" and a wrong number
    // of decimals shows. A single NULL among the five would make the whole text NULL.
    return Text(
        "SELECT sub_total || '/' || discount_total || '/' || grand_total || '/' || paid_amount "
        "|| '/' || balance FROM bills WHERE id = $1",
        {bill});
  }
  // Looks at one page of 200 rows only, so the bill has to be among the first 200 of the list.
  json UnifiedRow(const std::string& bill) {
    auto r = Admin().Get("/api/v1/billing/unified?limit=200");
    EXPECT_EQ(r.status, 200) << r.body;
    // Kept in a named variable because, before C++23, a range-for over r.Json()["data"]["items"]
    // would walk a temporary that is already destroyed.
    const json body = r.Json();
    for (const auto& i : body["data"]["items"]) {
      if (i["id"] == bill) return i;
    }
    ADD_FAILURE() << "bill " << bill << " not in the unified list: " << r.body.substr(0, 600);
    return json();
  }

  static inline TestServer* server_ = nullptr;
  static inline std::shared_ptr<db::Database>* db_ = nullptr;
  static inline std::shared_ptr<billing::Service>* service_ = nullptr;
  static inline billing::Bridges* bridges_ = nullptr;
  std::unique_ptr<ApiSession> admin_;
};

// Runs first, on the binary's fresh database.
TEST_F(Billing, BillsAreNumberedInOneSeriesVoidsIncluded) {
  const int64_t before = Count("SELECT count(*) FROM bills");
  auto first = NewBill();
  EXPECT_EQ(first["bill_number"], BillNumber(before + 1));
  if (before == 0) EXPECT_EQ(first["bill_number"], "BILL-00001");
  auto second = NewBill();
  ASSERT_EQ(
      Admin()
          .Post("/api/v1/billing/bills/" + std::string(second["id"]) + "/void", json::object())
          .status,
      200);
  NewBill();
  // Four bills have been made, the second voided. The voided one keeps its number and still
  // counts, so this is before + 4.
  EXPECT_EQ(NewBill()["bill_number"], BillNumber(before + 4));
}

TEST_F(Billing, CreateNormalisesTheRequest) {
  auto b = NewBill({{"guest_name", "  Ann Perera "},
                    {"guest_mobile", " 0771234567 "},
                    {"bill_type", " guest "},
                    {"notes", " late "}});
  EXPECT_EQ(b["guest_name"], "Ann Perera");
  EXPECT_EQ(b["guest_mobile"], "0771234567");
  EXPECT_EQ(b["bill_type"], "GUEST");
  EXPECT_EQ(b["notes"], "late");
  EXPECT_EQ(b["status"], "OPEN");
  EXPECT_EQ(b["items"], json::array());
  EXPECT_EQ(b["payments"], json::array());
  EXPECT_EQ(b["created_by_name"], "Admin");
  // An unknown bill type is not refused; the bill becomes a WALK_IN.
  EXPECT_EQ(NewBill({{"bill_type", "corporate"}})["bill_type"], "WALK_IN");

  // A malformed id gets the same 400 in the body as in the path. Only a well-formed id that finds
  // nothing gives 404.
  ExpectError(Admin().Post("/api/v1/billing/bills", {{"reservation_id", "nope"}}), 400,
              "invalid input: invalid uuid");
  ExpectError(Admin().Get("/api/v1/billing/bills/nope"), 400, "invalid input: invalid uuid");
  ExpectError(Admin().Get(std::string("/api/v1/billing/bills/") + kMissing), 404, "bill not found");
}

// A name or mobile wider than its column is the caller's mistake, not a failure of the server.
TEST_F(Billing, GuestTextsWiderThanTheirColumnsAreRefused) {
  // 150 and 20 characters are the widest that are accepted; the two requests below go one over
  // each.
  EXPECT_EQ(NewBill({{"guest_name", std::string(150, 'n')},
                     {"guest_mobile", std::string(20, '7')}})["guest_name"],
            std::string(150, 'n'));
  ExpectError(Admin().Post("/api/v1/billing/bills", {{"guest_name", std::string(151, 'n')}}), 400,
              "Key: 'CreateBillRequest.GuestName' Error:Field validation for 'GuestName' failed "
              "on the 'max' tag");
  ExpectError(Admin().Post("/api/v1/billing/bills", {{"guest_mobile", std::string(21, '7')}}), 400,
              "Key: 'CreateBillRequest.GuestMobile' Error:Field validation for 'GuestMobile' "
              "failed on the 'max' tag");
}

TEST_F(Billing, TotalsFollowLinesAndPaymentsToTheCent) {
  const std::string id = NewBill()["id"];
  ASSERT_EQ(AddLine(id, "room", 10000).status, 201);
  ASSERT_EQ(AddLine(id, "POS", 2500).status, 201);
  // A discount is sent as a positive price and lowers the grand total: 10000 + 2500 = 12500, less
  // 3000 is 9500. The type is trimmed and upper-cased before it is matched.
  auto r = AddLine(id, " discount ", 3000);
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(Totals(id), "12500.00/3000.00/9500.00/0.00/9500.00");
  EXPECT_EQ(r.Json()["data"]["grand_total"], 9500);
  EXPECT_EQ(r.Json()["data"]["items"].size(), 3u);
  EXPECT_EQ(UnifiedRow(id)["payment_status"], "Non Paid");

  r = Pay(id, 5000, " card ");
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.Json()["data"]["payments"][0]["payment_method"], "CARD");
  EXPECT_EQ(r.Json()["data"]["payments"][0]["received_by_name"], "Admin");
  EXPECT_EQ(Totals(id), "12500.00/3000.00/9500.00/5000.00/4500.00");
  auto row = UnifiedRow(id);
  EXPECT_EQ(row["payment_status"], "Partial Paid");
  EXPECT_EQ(row["source"], "BILL");
  EXPECT_EQ(row["balance"], 4500);

  // The second 5000 takes the payments to 10000 against 9500. The balance goes to -500 and is not
  // held at zero, and the status must read a negative balance as paid in full.
  ASSERT_EQ(Pay(id, 5000).status, 201);
  EXPECT_EQ(Totals(id), "12500.00/3000.00/9500.00/10000.00/-500.00");
  EXPECT_EQ(UnifiedRow(id)["payment_status"], "Full Paid");
}

TEST_F(Billing, LineAmountsRoundOnceToCents) {
  struct Case {
    json quantity, unit_price;
    std::string stored;  // quantity/unit_price/amount
  };
  // The amount comes from the unrounded price: 3 × 0.145 = 0.435 → 0.44, while rounding the price
  // first would give 3 × 0.15 = 0.45. As a binary double 1.005 lies just below that value, so
  // rounding it directly would give 1.00 and not 1.01. A quantity of zero or null is stored as 1.
  const std::vector<Case> cases = {
      {3, 0.145, "3.000/0.15/0.44"},
      {1, 1.005, "1.000/1.01/1.01"},
      {0, 1500, "1.000/1500.00/1500.00"},
      {nullptr, 20, "1.000/20.00/20.00"},
  };
  for (const auto& c : cases) {
    // A new bill for each case, so the query below finds exactly one line.
    const std::string id = NewBill()["id"];
    auto r = AddLine(id, "SERVICE", c.unit_price, c.quantity);
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(Text("SELECT quantity || '/' || unit_price || '/' || amount FROM bill_items "
                   "WHERE bill_id = $1",
                   {id}),
              c.stored)
        << c.quantity << " x " << c.unit_price;
  }
}

TEST_F(Billing, StatusRulesAndTheirTexts) {
  const std::string id = NewBill()["id"];
  ASSERT_EQ(AddLine(id, "ROOM", 100).status, 201);

  ExpectError(AddLine(id, "MINIBAR", 10), 400, "invalid input: unsupported item_type");
  ExpectError(AddLine(id, "POS", -1), 400, "invalid input: unit_price cannot be negative");
  // 0.001 is positive as sent but zero once rounded to cents, so the amount must be rounded before
  // the check.
  ExpectError(Pay(id, 0.001), 400, "invalid input: amount must be positive");
  ExpectError(Pay(id, -5), 400, "invalid input: amount must be positive");
  ExpectError(Pay(id, 5, "CRYPTO"), 400, "invalid input: unsupported payment_method");
  ExpectError(AddLine(kMissing, "POS", 1), 404, "bill not found");
  ExpectError(Pay(kMissing, 1), 404, "bill not found");

  ASSERT_EQ(Pay(id, 200).status, 201);  // over-payment is accepted
  EXPECT_EQ(Totals(id), "100.00/0.00/100.00/200.00/-100.00");

  const std::string fin = "/api/v1/billing/bills/" + id + "/finalize";
  auto r = Admin().Post(fin, json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["status"], "FINALIZED");
  EXPECT_FALSE(r.Json()["data"]["finalized_at"].is_null());
  // Finalising twice is answered with 404, the same as for a bill that does not exist; the text
  // covers both.
  ExpectError(Admin().Post(fin, json::object()), 404, "bill not found or not open");
  ExpectError(AddLine(id, "POS", 10), 400, "invalid input: can only add items to OPEN bills");
  EXPECT_EQ(Pay(id, 10).status, 201);  // a finalised bill still takes payments

  const std::string voids = "/api/v1/billing/bills/" + id + "/void";
  // The bill is finalised and already has payments, and voiding is still allowed. From then on it
  // takes no more payments.
  r = Admin().Post(voids, json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["status"], "VOIDED");
  ExpectError(Pay(id, 10), 400, "invalid input: cannot add payment to voided bill");
  ExpectError(Admin().Post("/api/v1/billing/bills/nope/void", json::object()), 400,
              "invalid input: invalid uuid");
  ExpectError(
      Admin().Post(std::string("/api/v1/billing/bills/") + kMissing + "/void", json::object()), 404,
      "bill not found");
  EXPECT_EQ(UnifiedRow(id)["payment_status"], "Voided");
  // The accepted payments of 200 and 10 remain after the void, and the refused ones left no row.
  EXPECT_EQ(Count("SELECT count(*) FROM payments WHERE bill_id = $1", {id}), 2);
}

// Figures and texts wider than their columns are the client's error, refused before anything is
// written; the widest that fit are stored.
TEST_F(Billing, WhatAColumnCannotHoldIsRefused) {
  const std::string id = NewBill()["id"];
  ExpectError(AddLine(id, "SERVICE", 1, 1e7), 400,
              "invalid input: quantity cannot exceed 9999999.999");
  ExpectError(AddLine(id, "SERVICE", 1e10), 400,
              "invalid input: unit_price cannot exceed 9999999999.99");
  // Price and quantity are each within their limits, but 1e9 × 11 = 1.1e10 is not, so the product
  // needs a check of its own.
  ExpectError(AddLine(id, "SERVICE", 1e9, 11), 400,
              "invalid input: amount cannot exceed 9999999999.99");
  ExpectError(Pay(id, 1e15), 400, "invalid input: amount cannot exceed 9999999999.99");
  EXPECT_EQ(Count("SELECT count(*) FROM bill_items WHERE bill_id = $1", {id}), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM payments WHERE bill_id = $1", {id}), 0);

  ASSERT_EQ(AddLine(id, "SERVICE", json::parse("9999999999.99")).status, 201);
  ASSERT_EQ(Pay(id, json::parse("9999999999.99")).status, 201);

  // Each fits alone, the bill's sum would not: refused, and the bill stays as it was.
  ExpectError(AddLine(id, "SERVICE", 0.01), 400,
              "invalid input: bill total cannot exceed 9999999999.99");
  // The stored payment is already the largest value that fits; one more cent makes 10000000000.00,
  // which needs another digit.
  ExpectError(Pay(id, 0.01), 400, "invalid input: payments cannot exceed 9999999999.99");
  EXPECT_EQ(Count("SELECT count(*) FROM bill_items WHERE bill_id = $1", {id}), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM payments WHERE bill_id = $1", {id}), 1);
  auto bill = Admin().Get("/api/v1/billing/bills/" + id).Json()["data"];
  // Compares the text and not the number, so lost cents or exponent notation in the answer would
  // fail.
  EXPECT_EQ(bill["grand_total"].dump(), "9999999999.99");
  EXPECT_EQ(bill["paid_amount"].dump(), "9999999999.99");
}

TEST_F(Billing, ListsFilterAndPage) {
  const std::string reservation = "11111111-1111-4111-8111-111111111111";
  const std::string direct = NewBill({{"bill_type", "WALK_IN"}})["id"];
  const std::string stay = NewBill({{"bill_type", "GUEST"}, {"reservation_id", reservation}})["id"];
  ASSERT_EQ(AddLine(stay, "ROOM", 500).status, 201);

  // Collects the ids on one page into a set, as only membership matters here. The array is called
  // "bills" in one list and "items" in the other, hence the second parameter.
  auto ids = [&](const std::string& path, const char* list) {
    auto r = Admin().Get(path);
    EXPECT_EQ(r.status, 200) << r.body;
    std::set<std::string> out;
    const json body = r.Json();
    for (const auto& b : body["data"][list]) out.insert(b["id"]);
    return out;
  };
  // "direct" means a bill without a reservation. The filter is sent in lower case here and in
  // upper case below, and both must work.
  auto only_direct = ids("/api/v1/billing/bills?source=direct&limit=200", "bills");
  EXPECT_TRUE(only_direct.contains(direct));
  EXPECT_FALSE(only_direct.contains(stay));
  auto with_res = ids("/api/v1/billing/bills?source=RESERVATION&limit=200", "bills");
  EXPECT_TRUE(with_res.contains(stay));
  EXPECT_FALSE(with_res.contains(direct));
  auto listed = Admin().Get("/api/v1/billing/bills?limit=1").Json()["data"];
  // Here count is the number of rows on the page: 1 with limit 1, although several bills exist.
  // The unified list has a separate total for that.
  EXPECT_EQ(listed["count"], 1);
  // List rows leave out what a single bill carries: the lines are null and the creator's name is
  // empty.
  EXPECT_TRUE(listed["bills"][0]["items"].is_null());
  EXPECT_EQ(listed["bills"][0]["created_by_name"], "");
  // Relies on a bill voided by an earlier test, since this one voids none.
  EXPECT_TRUE(ids("/api/v1/billing/bills?status=voided&limit=200", "bills").size() >= 1);

  auto guests = ids("/api/v1/billing/unified?customer_type=guest&limit=200", "items");
  EXPECT_TRUE(guests.contains(stay));
  EXPECT_FALSE(guests.contains(direct));
  auto open = ids("/api/v1/billing/unified?payment_status=open&limit=200", "items");
  EXPECT_TRUE(open.contains(stay));
  EXPECT_TRUE(open.contains(direct));  // nothing charged yet counts as open
  EXPECT_FALSE(
      ids("/api/v1/billing/unified?payment_status=paid&limit=200", "items").contains(stay));
  EXPECT_TRUE(ids("/api/v1/billing/unified?date_to=2000-01-01", "items").empty());
  // A date that cannot be read is ignored, not refused, so the bill is still listed.
  EXPECT_TRUE(
      ids("/api/v1/billing/unified?date_from=not-a-date&limit=200", "items").contains(stay));

  auto page = Admin().Get("/api/v1/billing/unified?limit=0").Json()["data"];
  // A limit of zero falls back to 20 rows.
  EXPECT_EQ(page["count"], std::min<int64_t>(20, page["total"].get<int64_t>()));
  // Holds only while no stand-alone point-of-sale orders exist, because the unified list counts
  // those too. The test that inserts them must stay after this one.
  EXPECT_EQ(page["total"], Count("SELECT count(*) FROM bills"));

  auto r = Admin().Get("/api/v1/billing/bills/by-reservation/" + reservation);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["id"], stay);
  EXPECT_EQ(r.Json()["data"]["items"].size(), 1u);
  ASSERT_EQ(Admin().Post("/api/v1/billing/bills/" + stay + "/finalize", json::object()).status,
            200);
  // The lookup by reservation no longer finds a bill once it is finalised, even though the bill
  // itself still exists.
  ExpectError(Admin().Get("/api/v1/billing/bills/by-reservation/" + reservation), 404,
              "bill not found for reservation");
}

TEST_F(Billing, GuardsFollowTheRouteTable) {
  auto viewer = Admin().NewStaff("bill.viewer@example.com", {"billing:view"});
  auto other = Admin().NewStaff("bill.other@example.com", {"rooms:view"});
  EXPECT_EQ(viewer.Get("/api/v1/billing/unified").status, 200);
  // The empty body does not matter: the permission is checked first, so the answer is 403 and not
  // a validation error.
  EXPECT_EQ(viewer.Post("/api/v1/billing/bills", json::object()).status, 403);
  EXPECT_EQ(other.Get("/api/v1/billing/bills").status, 403);
}

TEST_F(Billing, ParallelPaymentsAllCountInTheTotals) {
  const std::string id = NewBill()["id"];
  ASSERT_EQ(AddLine(id, "ROOM", 2500).status, 201);
  const std::string token = Admin().token();
  auto results = testing::ParallelRequests(
      25,
      [&](int, testing::HttpClient& c) {
        return c.Post("/api/v1/billing/bills/" + id + "/payments",
                      json{{"amount", 100.00}, {"payment_method", "CASH"}},
                      {{"Authorization", "Bearer " + token}});
      },
      Url());
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201) << r->body;
  }
  // 25 × 100 = 2500, exactly the room charge. If two payments worked out the total from the same
  // old state, one would be missing from the paid amount.
  EXPECT_EQ(Totals(id), "2500.00/0.00/2500.00/2500.00/0.00");
}

TEST_F(Billing, ParallelCreationsDrawDistinctNumbers) {
  const std::string token = Admin().token();
  auto results = testing::ParallelRequests(
      20,
      [&](int i, testing::HttpClient& c) {
        return c.Post("/api/v1/billing/bills", json{{"guest_name", "Race " + std::to_string(i)}},
                      {{"Authorization", "Bearer " + token}});
      },
      Url());
  std::set<std::string> numbers;
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 201) << r->body;
    numbers.insert(r->Json()["data"]["bill_number"]);
  }
  EXPECT_EQ(numbers.size(), 20u);
  // Zero only if no number occurs twice in the whole table, which takes in the bills of the
  // earlier tests.
  EXPECT_EQ(Count("SELECT count(DISTINCT bill_number) - count(*) FROM bills"), 0);
  // The highest number equals the number of rows, so the series has no gap. The maximum is taken
  // over text, which agrees with numeric order as long as the numbers are padded to the same
  // width.
  EXPECT_EQ(Text("SELECT max(bill_number) FROM bills"),
            BillNumber(Count("SELECT count(*) FROM bills")));
}

TEST_F(Billing, CheckInBridgeOpensOneBillWithRoomLines) {
  const auto res = *Uuid::Parse("22222222-2222-4222-8222-222222222222");
  billing::ReservationForBill r;
  r.id = res;
  r.created_by = AdminId();
  r.guest_name = "Nimal";
  r.guest_phone = "0711111111";
  r.check_in = Instant{} + std::chrono::hours(24 * 20500 + 14);
  // Arrival is 14 hours into a day and departure 46 hours later, 12 hours into the day after next.
  // That must count as 2 nights, although 46 / 24 with the rest dropped is 1.
  r.check_out = r.check_in + std::chrono::hours(46);
  r.rooms = {{Uuid::NewV4(), "101", Decimal(12000)}, {Uuid::NewV4(), "102", Decimal(9000)}};
  ASSERT_TRUE(Bridges().create_guest_bill(r));
  ASSERT_TRUE(Bridges().create_guest_bill(r));  // the open bill stays as it is

  auto b = Admin().Get("/api/v1/billing/bills/by-reservation/" + res.ToString());
  ASSERT_EQ(b.status, 200) << b.body;
  auto bill = b.Json()["data"];
  EXPECT_EQ(bill["bill_type"], "GUEST");
  EXPECT_EQ(bill["guest_mobile"], "0711111111");
  // Two lines after two calls: the second call neither opened another bill nor added the rooms
  // again.
  ASSERT_EQ(bill["items"].size(), 2u);
  EXPECT_EQ(bill["items"][0]["description"], "Room 101 \u2014 2 night(s) @ LKR 12000.00");
  EXPECT_EQ(bill["items"][0]["quantity"], 2);
  EXPECT_EQ(bill["items"][0]["amount"], 24000);
  EXPECT_EQ(bill["items"][1]["description"], "Room 102 \u2014 2 night(s) @ LKR 9000.00");
  // 2 × 12000 + 2 × 9000 = 42000.
  EXPECT_EQ(bill["grand_total"], 42000);

  // The bridge takes the method in lower case, as the HTTP route does.
  ASSERT_TRUE(Bridges().add_bill_payment(res, Decimal(2000), "cash", AdminId()));
  EXPECT_EQ(Totals(bill["id"]), "42000.00/0.00/42000.00/2000.00/40000.00");
  ASSERT_TRUE(Bridges().void_reservation_bill(res));
  EXPECT_EQ(Text("SELECT status FROM bills WHERE id = $1", {std::string(bill["id"])}), "VOIDED");
  ASSERT_TRUE(Bridges().void_reservation_bill(res));  // nothing open: nothing to do
  // With no open bill left, a payment is an error, because the money would have nowhere to go,
  // while voiding again just above succeeds and changes nothing.
  auto pay = Bridges().add_bill_payment(res, Decimal(10), "CASH", AdminId());
  ASSERT_FALSE(pay);
  EXPECT_EQ(pay.error().message, "find bill for advance payment: not found");
}

TEST_F(Billing, PosBridgePostsLinesChargesDiscountAndTax) {
  const auto res = *Uuid::Parse("33333333-3333-4333-8333-333333333333");
  const auto order = Uuid::NewV4();
  auto id = AddToBill(
      res, {{"Kottu", Decimal(2), Decimal(1200)}, {"Lime juice", Decimal(1), Decimal(450)}}, order,
      "ORD-00007", Decimal(500),
      {{"Happy hour", "DISCOUNT", Decimal(300)},
       {"Service charge", "SERVICE_CHARGE", Decimal(250)}},
      Decimal(120), "Room 204", AdminId());
  ASSERT_TRUE(id) << id.error().message;
  auto bill = Admin().Get("/api/v1/billing/bills/" + id->ToString()).Json()["data"];
  EXPECT_EQ(bill["bill_type"], "GUEST");
  EXPECT_EQ(bill["guest_name"], "Room 204");
  std::vector<std::string> lines;
  for (const auto& i : bill["items"]) {
    lines.push_back(std::string(i["item_type"]) + " " + std::string(i["description"]) + " " +
                    i["amount"].dump());
    EXPECT_EQ(i["reference_id"], order.ToString());
  }
  // The order's discount of 500 includes the named Happy hour discount of 300, so only the
  // remaining 200 goes in as a separate POS Discount line. Posting 500 there would take the 300
  // off twice.
  EXPECT_EQ(lines, (std::vector<std::string>{"POS Kottu 2400", "POS Lime juice 450",
                                             "DISCOUNT Happy hour (ORD-00007) 300",
                                             "SERVICE Service charge (ORD-00007) 250",
                                             "DISCOUNT POS Discount (ORD-00007) 200"}));
  // 2400 + 450 + 250 = 3100, less 500 in discounts, plus 120 tax gives 2720. The tax has no line
  // of its own and enters only through the grand total.
  EXPECT_EQ(Totals(id->ToString()), "3100.00/500.00/2720.00/0.00/2720.00");
  EXPECT_EQ(bill["tax_amount"], 120);

  // Once that bill is closed, the next order opens a new one.
  ASSERT_EQ(
      Admin().Post("/api/v1/billing/bills/" + id->ToString() + "/finalize", json::object()).status,
      200);
  auto next = AddToBill(res, {{"Tea", Decimal(1), Decimal(200)}}, Uuid::NewV4(),
                                    "ORD-00008", Decimal(0), {}, Decimal(0), "Room 204", AdminId());
  // The reservation is the same, but its first bill is finalised and can take no more lines, so
  // the ids must differ.
  ASSERT_TRUE(next);
  EXPECT_NE(*next, *id);
}

// What another module posts to a stay's bill lands whole or not at all: a later room or order
// line the bill cannot take leaves no bill or no earlier line behind.
TEST_F(Billing, PostsToAStayBillAreAllOrNothing) {
  const auto stay = Uuid::NewV4();
  billing::ReservationForBill r;
  r.id = stay;
  r.created_by = AdminId();
  r.guest_name = "Large party";
  r.check_in = Instant{} + std::chrono::hours(24 * 20500 + 14);
  r.check_out = r.check_in + std::chrono::hours(24);
  // One night each: 6000000000 fits a line, while both together make 12000000000, past the limit.
  // The failure thus comes at the second room, when the bill and its first line have already been
  // made and must be undone.
  r.rooms = {{Uuid::NewV4(), "201", Decimal("6000000000")},
             {Uuid::NewV4(), "202", Decimal("6000000000")}};
  auto opened = Bridges().create_guest_bill(r);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "invalid input: bill total cannot exceed 9999999999.99");
  EXPECT_EQ(Count("SELECT count(*) FROM bills WHERE reservation_id = $1", {stay}), 0);

  const auto room = Uuid::NewV4();
  auto first = AddToBill(room, {{"Tea", Decimal(1), Decimal(200)}}, Uuid::NewV4(),
                                     "ORD-1", Decimal(0), {}, Decimal(0), "Room 203", AdminId());
  ASSERT_TRUE(first) << first.error().message;
  // Dinner is a valid line and comes first; the negative price of Cake fails after it. Only the
  // Tea of the earlier order may remain on the bill.
  auto refused = AddToBill(
      room, {{"Dinner", Decimal(1), Decimal(300)}, {"Cake", Decimal(1), Decimal(-5)}},
      Uuid::NewV4(), "ORD-2", Decimal(0), {}, Decimal(0), "Room 203", AdminId());
  ASSERT_FALSE(refused);
  EXPECT_EQ(Count("SELECT count(*) FROM bill_items WHERE bill_id = $1", {*first}), 1);
  EXPECT_EQ(Totals(first->ToString()), "200.00/0.00/200.00/0.00/200.00");
}

TEST_F(Billing, ParallelRoomChargesOpenOneBillPerReservation) {
  const auto res = Uuid::NewV4();
  const uint64_t user = AdminId();
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and the vector never moves. The
  // failure put in beforehand makes a slot that was not written fail the check below.
  std::vector<Result<Uuid>> results(10, Fail(ErrorKind::kInternal, "not run"));
  for (int i = 0; i < 10; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      results[i] = AddToBill(res, {{"Coffee", Decimal(1), Decimal(300)}}, Uuid::NewV4(),
                                         "ORD-" + std::to_string(i), Decimal(0), {}, Decimal(0),
                                         "Room 305", user);
    });
  }
  // All threads must be done before the results are read.
  for (auto& t : threads) t.join();
  for (const auto& r : results) ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(Count("SELECT count(*) FROM bills WHERE reservation_id = $1", {res}), 1);
  auto bill = Text("SELECT id::text FROM bills WHERE reservation_id = $1", {res});
  // All ten orders of 300 are on the one bill. A bill opened twice, or a total worked out from an
  // old state, would show less than 3000.
  EXPECT_EQ(Totals(bill), "3000.00/0.00/3000.00/0.00/3000.00");
}

}  // namespace
}  // namespace dorvex

namespace dorvex {
namespace {

// Stand-alone point-of-sale orders join the list; an order posted to a bill is listed as the bill.
TEST_F(Billing, UnifiedListLabelsStandAloneOrders) {
  // The first row types the bill_id column with NULL::uuid, and the creator is any existing user.
  // UL-5 points to a bill that does not exist: a bill id being set is enough to keep an order from
  // being listed by itself.
  ASSERT_TRUE(DB().Exec(
      "INSERT INTO pos_orders (order_number, guest_name, order_type, status, grand_total, "
      "pay_later, payment_method, bill_id, created_at, created_by) "
      "SELECT v.*, (SELECT min(id) FROM users) FROM (VALUES "
      "('UL-1', 'Table 4', 'DINE_IN', 'COMPLETED', 1500, false, 'CASH', NULL::uuid, now()), "
      "('UL-2', NULL, 'DINE_IN', 'COMPLETED', 800, true, '', NULL, now()), "
      "('UL-3', NULL, 'DINE_IN', 'CANCELLED', 300, false, '', NULL, now()), "
      "('UL-4', NULL, 'DINE_IN', 'OPEN', 200, false, '', NULL, now()), "
      "('UL-5', NULL, 'DINE_IN', 'COMPLETED', 999, false, 'CASH', gen_random_uuid(), now())) "
      "AS v"));

  auto r = Admin().Get("/api/v1/billing/unified?customer_type=dine_in&limit=200");
  ASSERT_EQ(r.status, 200) << r.body;
  const json body = r.Json();
  // Keyed by order number so that the checks do not depend on the order of the list.
  std::map<std::string, json> by_number;
  for (const auto& i : body["data"]["items"]) by_number[i["number"]] = i;
  ASSERT_EQ(by_number.size(), 4u);  // the order posted to a bill is listed as the bill
  EXPECT_EQ(body["data"]["total"], 4);
  EXPECT_EQ(by_number["UL-1"]["payment_status"], "Full Paid");
  EXPECT_EQ(by_number["UL-1"]["paid_amount"], 1500);
  EXPECT_EQ(by_number["UL-1"]["balance"], 0);
  EXPECT_EQ(by_number["UL-1"]["customer_name"], "Table 4");
  EXPECT_EQ(by_number["UL-1"]["payment_method"], "CASH");
  EXPECT_EQ(by_number["UL-1"]["source"], "POS_ORDER");
  // Completed but to be paid later: the label says partial although nothing has been paid, and the
  // full 800 is still owed.
  EXPECT_EQ(by_number["UL-2"]["payment_status"], "Partial Paid");
  EXPECT_EQ(by_number["UL-2"]["balance"], 800);
  EXPECT_EQ(by_number["UL-3"]["payment_status"], "Voided");
  EXPECT_EQ(by_number["UL-4"]["payment_status"], "Non Paid");

  auto open = Admin().Get("/api/v1/billing/unified?customer_type=DINE_IN&payment_status=open");
  EXPECT_EQ(open.Json()["data"]["total"], 1);  // only the OPEN order
  auto paid = Admin().Get("/api/v1/billing/unified?customer_type=DINE_IN&payment_status=paid");
  // Just one of these orders is labelled "Full Paid", so the paid filter takes in a second label
  // as well.
  EXPECT_EQ(paid.Json()["data"]["total"], 2);
}

}  // namespace
}  // namespace dorvex
