/*
 * Drives the stock adjustment tickets over HTTP against a running test server and checks the
 * outcome in the database. A test creates its own item and locations, stocks them with a direct
 * adjustment, raises tickets and reviews them, then compares row stock, item total, ticket status
 * and movements. The server and the database connection are shared by the whole suite, so data
 * from earlier tests may still be there and the checks are narrowed by item, location or ticket.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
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
using testing::HttpResponse;
using testing::TestDatabase;
using testing::TestServer;

constexpr const char* kBase = "/api/v1/inventory/adjustment-tickets";

// Helpers that return an id or text check with EXPECT, since gtest's ASSERT macros can only be
// used in functions returning void. A failed step is therefore recorded and the test goes on.
class Adjustments : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseBootstrapAdmin();
    server_ = TestServer::Start().release();
    // The connection is dereferenced without a check, so the suite relies on the test database
    // being reachable.
    db_ = new std::shared_ptr<db::Database>(*db::Connect(TestDatabase::Shared().url()));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete db_;
  }
  // Each test gets a new admin session, while the server behind it stays the same.
  void SetUp() override { admin_ = std::make_unique<ApiSession>(ApiSession::Admin(Url())); }

  static std::string Url() { return server_->BaseUrl(); }
  db::Database& DB() { return **db_; }
  const ApiSession& Admin() { return *admin_; }

  std::string NewItem(const std::string& name) {
    auto r = Admin().Post("/api/v1/inventory/items", {{"name", name}, {"unit_type", "l"}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"]["id"];
  }
  std::string NewLocation(const std::string& code) {
    auto r = Admin().Post("/api/v1/inventory/locations",
                          {{"code", code}, {"name", "Loc " + code}, {"type", "store"}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"]["id"];
  }
  // Books stock directly, without a ticket, so a test has a known starting amount. qty is JSON
  // number text, so "5" is sent as the number 5 and not as a string.
  void Adjust(const std::string& item, const std::string& qty, const std::string& location) {
    auto r = Admin().Post("/api/v1/inventory/adjustments", {{"item_id", item},
                                                            {"location_id", location},
                                                            {"quantity_change", json::parse(qty)},
                                                            {"movement_type", "MANUAL_COUNT"}});
    EXPECT_EQ(r.status, 201) << r.body;
  }
  // Returns the raw response so that refusals can be checked too; RaiseOk is the form for tickets
  // that must succeed. An empty location leaves location_id out of the body altogether. The note
  // carries blanks on purpose: movements are later expected to read "spilt", which shows the
  // trimming.
  HttpResponse Raise(const ApiSession& who, const std::string& item, const std::string& location,
                     const std::string& qty, const std::string& reason) {
    json body = {{"item_id", item},
                 {"quantity_change", json::parse(qty)},
                 {"reason", reason},
                 {"reason_note", " spilt "}};
    if (!location.empty()) body["location_id"] = location;
    return who.Post(kBase, body);
  }
  std::string RaiseOk(const std::string& item, const std::string& location, const std::string& qty,
                      const std::string& reason) {
    auto r = Raise(Admin(), item, location, qty, reason);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"]["id"];
  }
  HttpResponse Review(const ApiSession& who, const std::string& id, const json& body) {
    return who.Post(std::string(kBase) + "/" + id + "/review", body);
  }
  // Reads the first column of one row as text. SQL NULL and a failed query both give "<null>", but
  // the failed query also fails the test.
  std::string Text(const std::string& sql, const db::Params& params = {}) {
    auto row = DB().QueryRow(sql, params);
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    return row && !row->IsNull(0) ? row->Text(0) : "<null>";
  }
  // The outer SELECT yields a row even when the item has no stock row at that location, so a
  // missing row reads as "<null>" and not as a query without result.
  std::string Stock(const std::string& item, const std::string& location) {
    return Text(
        "SELECT (SELECT current_stock::text FROM item_location_stocks WHERE item_id = $1 AND "
        "location_id = $2)",
        {item, location});
  }
  std::string Total(const std::string& item) {
    return Text("SELECT current_stock::text FROM items WHERE id = $1", {item});
  }
  std::string TicketStatus(const std::string& id) {
    return Text("SELECT status FROM stock_adjustment_tickets WHERE id = $1", {id});
  }
  // Joins a ticket's movements as "type quantity remarks", separated by "; ". With no movements
  // string_agg gives NULL, hence "<null>". A comparison with a single entry thus also proves that
  // there is no second one.
  std::string Movements(const std::string& ticket) {
    return Text(
        "SELECT (SELECT string_agg(movement_type || ' ' || quantity_change::text || ' ' || "
        "remarks, '; ') FROM stock_movements WHERE reference_id = $1)",
        {ticket});
  }

  // Static because gtest builds a new fixture object for each test, while these must last from
  // SetUpTestSuite to TearDownTestSuite.
  static inline TestServer* server_ = nullptr;
  static inline std::shared_ptr<db::Database>* db_ = nullptr;
  std::unique_ptr<ApiSession> admin_;
};

// A row of 5 with only 1 in a batch: a waste of 2 takes the row and total down by 2, empties the
// batch and ignores the shortfall; a loss of 6 is more than the row holds.
TEST_F(Adjustments, ApprovalAppliesTheChangeToRowTotalAndBatches) {
  std::string loc = NewLocation("ADJ-A");
  std::string item = NewItem("Milk");
  Adjust(item, "5", loc);
  // The batch is written straight to the table, so it holds 1 while the stock row holds 5.
  ASSERT_TRUE(
      DB().Exec("INSERT INTO inventory_batches (item_id, location_id, batch_no, "
                "quantity_on_hand, unit_cost, received_at, created_at, updated_at) VALUES "
                "($1, $2, 'M-1', 1, 2, NOW(), NOW(), NOW())",
                {item, loc}));
  // Lower case and blanks are deliberate: the ticket must come back with the reason "WASTE".
  std::string waste = RaiseOk(item, loc, "-2", " waste ");
  EXPECT_EQ(TicketStatus(waste), "PENDING");
  EXPECT_EQ(Stock(item, loc), "5.000");  // nothing moves before review

  auto ok = Review(Admin(), waste, {{"approve", true}, {"approval_comment", " fine "}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  json t = ok.Json()["data"];
  EXPECT_EQ(t["status"], "APPLIED");
  EXPECT_EQ(t["approval_comment"], "fine");
  EXPECT_EQ(t["reason"], "WASTE");
  EXPECT_FALSE(t["applied_at"].is_null());
  // Row and total go from 5 to 3. The batch can give only 1 of the 2 and ends at 0.
  EXPECT_EQ(Stock(item, loc), "3.000");
  EXPECT_EQ(Total(item), "3.000");
  EXPECT_EQ(Text("SELECT quantity_on_hand::text FROM inventory_batches WHERE item_id = $1", {item}),
            "0.000");
  EXPECT_EQ(Movements(waste), "WASTE -2.000 spilt");

  // The row holds 3 by now, so taking 6 is refused. The ticket must stay PENDING with no movement
  // and no stock change, which shows that a failed approval leaves nothing half done.
  std::string big = RaiseOk(item, loc, "-6", "THEFT");
  ExpectError(Review(Admin(), big, {{"approve", true}}), 409, "insufficient stock");
  EXPECT_EQ(TicketStatus(big), "PENDING");
  EXPECT_EQ(Stock(item, loc), "3.000");
  EXPECT_EQ(Movements(big), "<null>");

  // A recount where no row exists makes the row and writes a MANUAL_COUNT movement.
  std::string other = NewLocation("ADJ-B");
  std::string recount = RaiseOk(item, other, "3", "recount");
  ASSERT_EQ(Review(Admin(), recount, {{"approve", true}}).status, 200);
  EXPECT_EQ(Stock(item, other), "3.000");
  // The total covers both locations: 3 at the first and 3 at the new one.
  EXPECT_EQ(Total(item), "6.000");
  EXPECT_EQ(Movements(recount), "MANUAL_COUNT 3.000 spilt");

  // A ticket without location changes the total only.
  std::string loose = RaiseOk(item, "", "-1", "DAMAGE");
  ASSERT_EQ(Review(Admin(), loose, {{"approve", true}}).status, 200);
  // 6 less 1, with no stock row involved.
  EXPECT_EQ(Total(item), "5.000");
  EXPECT_EQ(Movements(loose), "DAMAGE -1.000 spilt");
}

// Follows one ticket through an unclear review, a rejection and a second review, then checks the
// refusals for bad tickets and bad list filters.
TEST_F(Adjustments, ReviewsAndListsAreChecked) {
  std::string loc = NewLocation("ADJ-C");
  std::string item = NewItem("Cream");
  Adjust(item, "4", loc);
  std::string id = RaiseOk(item, loc, "-1", "spoilage");

  // A body that does not say approve or reject is refused and the ticket waits.
  auto empty = Review(Admin(), id, json::object());
  EXPECT_EQ(empty.status, 400) << empty.body;
  EXPECT_EQ(TicketStatus(id), "PENDING");

  auto rejected = Review(Admin(), id, {{"approve", false}, {"approval_comment", "no"}});
  ASSERT_EQ(rejected.status, 200) << rejected.body;
  EXPECT_EQ(rejected.Json()["data"]["status"], "REJECTED");
  EXPECT_EQ(rejected.Json()["data"]["approved_by_name"], "Admin");
  // Rejecting leaves the stock at 4, and the approval tried next must not revive the ticket.
  EXPECT_EQ(Stock(item, loc), "4.000");
  ExpectError(Review(Admin(), id, {{"approve", true}}), 400,
              "invalid input: adjustment ticket already processed");
  // A random id gives 404, unlike the 400 for a ticket that exists but is already settled.
  ExpectError(Review(Admin(), Uuid::NewV4().ToString(), {{"approve", true}}), 404,
              "adjustment ticket not found");

  // Each body has one fault and the exact message it must cause. 0.0004 is not zero as sent, but
  // it vanishes at the three decimals stock is kept in, so it must be refused as zero.
  const std::vector<std::pair<json, std::string>> bad = {
      {{{"item_id", item}, {"quantity_change", 1}, {"reason", "lost"}},
       "invalid input: unsupported adjustment reason"},
      {{{"item_id", item}, {"quantity_change", 0.0004}, {"reason", "WASTE"}},
       "invalid input: quantity_change cannot be zero"},
      {{{"item_id", Uuid::NewV4().ToString()}, {"quantity_change", 1}, {"reason", "WASTE"}},
       "invalid input: item or location not found"},
  };
  for (const auto& [body, text] : bad) ExpectError(Admin().Post(kBase, body), 400, text);

  // The location was made for this test, so the count of 1 holds whatever other tests left behind.
  // The status filter is given in lower case although the stored value is REJECTED.
  auto list = Admin().Get(std::string(kBase) + "?status=rejected&location_id=" + loc);
  ASSERT_EQ(list.status, 200) << list.body;
  json l = list.Json()["data"];
  ASSERT_EQ(l["count"], 1);
  EXPECT_EQ(l["tickets"][0]["item_name"], "Cream");
  EXPECT_EQ(l["tickets"][0]["item_unit_type"], "l");
  EXPECT_FALSE(l["tickets"][0]["requested_by_name"].get<std::string>().empty());
  ExpectError(Admin().Get(std::string(kBase) + "?status=done"), 400,
              "invalid input: unsupported adjustment status");
  // "approved" is accepted as a filter, even though an approved ticket was seen to end as APPLIED.
  EXPECT_EQ(Admin().Get(std::string(kBase) + "?status=approved").status, 200);
  EXPECT_EQ(Admin().Get(std::string(kBase) + "?limit=-5").status, 200);  // the default limit
  ExpectError(Admin().Get(std::string(kBase) + "?location_id=x"), 400,
              "invalid input: invalid location_id");
  // A negative offset is refused, whereas the negative limit above is accepted.
  ExpectError(Admin().Get(std::string(kBase) + "?offset=-2"), 400,
              "invalid input: invalid pagination");
}

// The staff member may adjust and approve stock, but holds a location permission for one place
// only. Its last part, adj-own, is the location code ADJ-OWN in lower case.
TEST_F(Adjustments, DepartmentStaffReachOnlyTheirLocations) {
  std::string mine = NewLocation("ADJ-OWN"), other = NewLocation("ADJ-OTHER");
  std::string item = NewItem("Soap");
  Adjust(item, "5", mine);
  Adjust(item, "5", other);
  auto staff = Admin().NewStaff(
      "dept-adj@example.com",
      {"inventory:stock:adjust", "inventory:stock:approve", "inventory:location:adj-own"});
  ExpectError(Raise(staff, item, other, "-1", "WASTE"), 403, "forbidden");
  // A ticket without location belongs to no department, so location-bound staff may not raise one,
  // nor review one as checked further down.
  ExpectError(Raise(staff, item, "", "-1", "WASTE"), 403, "forbidden");
  // Raised by the admin so that tickets outside the staff member's reach exist, both for the
  // reviews and for the list.
  std::string theirs = RaiseOk(item, other, "-1", "WASTE");
  std::string loose = RaiseOk(item, "", "-1", "WASTE");
  ExpectError(Review(staff, theirs, {{"approve", true}}), 403, "forbidden");
  ExpectError(Review(staff, loose, {{"approve", true}}), 403, "forbidden");
  EXPECT_EQ(TicketStatus(theirs), "PENDING");

  auto own = Raise(staff, item, mine, "-1", "breakage");
  ASSERT_EQ(own.status, 201) << own.body;
  std::string own_id = own.Json()["data"]["id"];
  auto list = staff.Get(kBase).Json()["data"];
  // Three tickets for this item are waiting, but the list must show just the one at the staff
  // member's own location.
  ASSERT_EQ(list["count"], 1);
  EXPECT_EQ(list["tickets"][0]["id"], own_id);
  ASSERT_EQ(Review(staff, own_id, {{"approve", true}}).status, 200);
  EXPECT_EQ(Stock(item, mine), "4.000");
}

// Two approvals of the same ticket race, and exactly one may take effect. Three rounds give an
// unlucky interleaving more chances to show.
TEST_F(Adjustments, ParallelApprovalsApplyATicketOnce) {
  std::string loc = NewLocation("ADJ-PAR");
  std::string item = NewItem("Juice");
  Adjust(item, "10", loc);
  for (int round = 0; round < 3; ++round) {
    std::string id = RaiseOk(item, loc, "-2", "WASTE");
    HttpResponse a, b;
    std::thread t1([&] { a = Review(Admin(), id, {{"approve", true}}); });
    std::thread t2([&] { b = Review(Admin(), id, {{"approve", true}}); });
    t1.join();
    t2.join();
    // Either thread may win, so the statuses are compared as the smaller and the larger: one 200
    // and one 400, in whichever order.
    EXPECT_EQ(std::min(a.status, b.status), 200) << a.body << b.body;
    EXPECT_EQ(std::max(a.status, b.status), 400) << a.body << b.body;
    EXPECT_EQ(Text("SELECT COUNT(*)::text FROM stock_movements WHERE reference_id = $1", {id}),
              "1");
  }
  // 10 less three times 2 is 4; a ticket applied twice would leave less.
  EXPECT_EQ(Stock(item, loc), "4.000");
  EXPECT_EQ(Total(item), "4.000");
}

}  // namespace
}  // namespace dorvex
