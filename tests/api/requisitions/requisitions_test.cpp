/*
 * Drives the inventory requisition endpoints over HTTP and then reads the database to see what
 * moved. The fixture starts one server and one database connection for the whole suite, while each
 * test signs in its own admin session. A typical test creates locations and an item, adjusts stock
 * in, raises and approves a requisition, fulfils it, and compares stock, movements and batches as
 * text. Rows stay in the shared database after a test ends, so each test uses its own location
 * codes and item names. The last tests race fulfilments against each other and run the migrations
 * again on stored requisitions.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/migrate.hpp"
#include "core/db/database.hpp"
#include "modules/inventory/service.hpp"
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

constexpr const char* kBase = "/api/v1/inventory/requisitions";

class Requisitions : public ::testing::Test {
 protected:
  // The raw static pointers own what they point to: the server is released from its smart pointer
  // here and deleted in TearDownTestSuite. Keeping them as plain pointers ends their life at suite
  // teardown and not at static destruction, when other globals may already be gone.
  static void SetUpTestSuite() {
    testing::UseBootstrapAdmin();
    server_ = TestServer::Start().release();
    db_ = new std::shared_ptr<db::Database>(*db::Connect(TestDatabase::Shared().url()));
    service_ = new inventory::Service(*db_);
  }
  static void TearDownTestSuite() {
    // Teardown order matters: the service was built from the database handle, so it goes before
    // that handle, which is dropped last.
    delete service_;
    delete server_;
    delete db_;
  }
  // Signing in needs the server's address, so it happens per test, after the suite set-up has
  // started the server.
  void SetUp() override { admin_ = std::make_unique<ApiSession>(ApiSession::Admin(Url())); }

  static std::string Url() { return server_->BaseUrl(); }
  // Two dereferences: the first reaches the shared_ptr held on the heap, the second the database
  // itself.
  db::Database& DB() { return **db_; }
  const ApiSession& Admin() { return *admin_; }

  std::string NewItem(const std::string& name) {
    auto r = Admin().Post("/api/v1/inventory/items", {{"name", name}, {"unit_type", "kg"}});
    // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function returning void.
    // The body is streamed so that a refused request shows its reason.
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"]["id"];
  }
  std::string NewLocation(const std::string& code) {
    auto r = Admin().Post("/api/v1/inventory/locations",
                          {{"code", code}, {"name", "Loc " + code}, {"type", "store"}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"]["id"];
  }
  // A direct adjustment; without a location the stock is held nowhere in particular.
  void Adjust(const std::string& item, const std::string& qty, const std::string& location = "") {
    // The quantity is passed as text and parsed into a JSON number, so a test can write "4" or
    // "5.001" and the request still carries a number, not a string.
    json body = {{"item_id", item},
                 {"quantity_change", json::parse(qty)},
                 {"movement_type", "MANUAL_COUNT"}};
    // Leaving the key out, and not sending an empty string, is what makes the adjustment
    // unallocated: the item total rises while no location gets the stock.
    if (!location.empty()) body["location_id"] = location;
    auto r = Admin().Post("/api/v1/inventory/adjustments", body);
    EXPECT_EQ(r.status, 201) << r.body;
  }
  // A requisition of one line per (item, qty), approved unless told otherwise.
  json NewRequisition(const std::string& from, const std::string& to,
                      const std::vector<std::pair<std::string, std::string>>& lines,
                      bool approve = true) {
    json body = {{"from_location_id", from}, {"to_location_id", to}, {"lines", json::array()}};
    for (const auto& [item, qty] : lines) {
      body["lines"].push_back({{"item_id", item}, {"requested_qty", json::parse(qty)}});
    }
    auto r = Admin().Post(kBase, body);
    EXPECT_EQ(r.status, 201) << r.body;
    json req = r.Json()["data"];
    // After approval the returned JSON is the approve reply, so a caller sees status APPROVED.
    // With approve set to false it is the create reply, still PENDING.
    if (approve) {
      auto a = Admin().Post(std::string(kBase) + "/" + req["id"].get<std::string>() + "/approve",
                            json::object());
      EXPECT_EQ(a.status, 200) << a.body;
      req = a.Json()["data"];
    }
    return req;
  }
  // Sends line ids with quantities, not item ids; Line() supplies the id from a stored
  // requisition. The session is a parameter so that staff with fewer rights can try the same call,
  // and the raw response is returned because many callers expect a refusal.
  HttpResponse Fulfil(const ApiSession& who, const json& req,
                      const std::vector<std::pair<std::string, std::string>>& lines) {
    json body = {{"lines", json::array()}};
    for (const auto& [line, qty] : lines) {
      body["lines"].push_back({{"line_id", line}, {"fulfilled_qty", json::parse(qty)}});
    }
    return who.Post(std::string(kBase) + "/" + req["id"].get<std::string>() + "/fulfil", body);
  }
  // Picks the line by its place in the reply's lines array; the first is the default because most
  // requisitions here have a single line.
  static std::string Line(const json& req, int i = 0) { return req["lines"][i]["id"]; }

  // Returns the first column of the first row. SQL NULL and a failed query both give "<null>", but
  // a failed query also fails the test, so an expected "<null>" can only pass for a real NULL.
  std::string Text(const std::string& sql, const db::Params& params = {}) {
    auto row = DB().QueryRow(sql, params);
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    return row && !row->IsNull(0) ? row->Text(0) : "<null>";
  }
  std::string Stock(const std::string& item, const std::string& location) {
    // The inner SELECT is wrapped in an outer one so that a row comes back even when the location
    // has none for the item. That keeps "<null>" (never held here) apart from "0.000" (held and
    // used up).
    return Text(
        "SELECT (SELECT current_stock::text FROM item_location_stocks WHERE item_id = $1 AND "
        "location_id = $2)",
        {item, location});
  }
  // Reads the item's own total, which is stored apart from the location rows. A transfer must
  // leave it alone, so tests compare it before and after.
  std::string Total(const std::string& item) {
    return Text("SELECT current_stock::text FROM items WHERE id = $1", {item});
  }
  // Asks the database and not the last reply, so it also shows the status after a refused call.
  std::string Status(const json& req) {
    return Text("SELECT status FROM internal_requisitions WHERE id = $1",
                {req["id"].get<std::string>()});
  }
  // The transfer movements of a requisition: "TYPE CODE qty remarks" in a fixed order.
  std::string Movements(const json& req) {
    // Sorting by quantity puts the negative TRANSFER_OUT before the positive TRANSFER_IN, whatever
    // order they were written in. The inner join means a movement without a location would not
    // appear in the text.
    return Text(
        "SELECT string_agg(m.movement_type || ' ' || l.code || ' ' || m.quantity_change::text || "
        "' ' || m.remarks, '; ' ORDER BY m.quantity_change, m.movement_type) FROM "
        "stock_movements m JOIN locations l ON l.id = m.location_id WHERE m.reference_id = $1",
        {req["id"].get<std::string>()});
  }
  std::string AdminId() {
    return Text("SELECT id::text FROM users WHERE email = $1", {testing::kBootstrapAdminEmail});
  }
  // A batch placed directly, as a receipt would leave it.
  void Batch(const std::string& item, const std::string& location, const std::string& no,
             const std::string& qty, const std::string& cost, const std::string& expiry) {
    // Only the batch row is written; the location's stock is not touched. A test that wants the
    // two to agree must also call Adjust, as with 10 adjusted in for batches of 6 and 4.
    auto r = DB().Exec(
        "INSERT INTO inventory_batches (item_id, location_id, batch_no, quantity_on_hand, "
        "unit_cost, received_at, expiry_date, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, "
        "NOW(), $6::timestamptz, NOW(), NOW())",
        {item, location, no, qty, cost, expiry});
    // An ASSERT in a helper leaves only the helper, so the test goes on after a failed insert,
    // though it is already marked as failed.
    ASSERT_TRUE(r) << r.error().message;
  }
  std::string Batches(const std::string& item, const std::string& location) {
    // Each batch reads like "BX-1 Mar 4.000 @1.5000", sorted by expiry and then cost. The month is
    // taken in UTC so that the session's time zone cannot move an expiry near midnight into
    // another month.
    return Text(
        "SELECT string_agg(batch_no || ' ' || to_char(expiry_date AT TIME ZONE 'UTC', 'Mon') || "
        "' ' || quantity_on_hand::text || ' @' || unit_cost::text, ', ' ORDER BY expiry_date, "
        "unit_cost) FROM inventory_batches WHERE item_id = $1 AND location_id = $2",
        {item, location});
  }

  static inline TestServer* server_ = nullptr;
  static inline std::shared_ptr<db::Database>* db_ = nullptr;
  static inline inventory::Service* service_ = nullptr;
  std::unique_ptr<ApiSession> admin_;
};

// Stock not yet held at any location is placed at the source when first drawn, and only what is
// there: 10 in total with 4 at DRY leaves 6 for a source without a row.
TEST_F(Requisitions, UnallocatedStockIsPlacedAtARowlessSource) {
  std::string dry = NewLocation("RQ-DRY"), bar = NewLocation("RQ-BAR"),
              kitchen = NewLocation("RQ-KITCHEN");
  std::string item = NewItem("Flour");
  Adjust(item, "4", dry);
  // No location is given, so these 6 count in the total only. The bar has no stock row for this
  // item yet.
  Adjust(item, "6");
  ASSERT_EQ(Total(item), "10.000");
  // Asks for 7 although only 6 are unallocated: the 4 at RQ-DRY belong to that location and must
  // not be drawn for the bar.
  json req = NewRequisition(bar, kitchen, {{item, "7"}});
  EXPECT_EQ(req["status"], "APPROVED");
  EXPECT_EQ(req["from_location"]["code"], "RQ-BAR");
  EXPECT_EQ(req["lines"][0]["item"]["name"], "Flour");

  ExpectError(Fulfil(Admin(), req, {{Line(req), "7"}}), 409,
              "insufficient stock in source location");
  // A refusal for short stock leaves the requisition approved, which is why the same one can be
  // fulfilled again below with a smaller quantity.
  EXPECT_EQ(Status(req), "APPROVED");
  EXPECT_EQ(Stock(item, bar), "<null>");  // rolled back whole

  auto ok = Fulfil(Admin(), req, {{Line(req), "6"}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.Json()["data"]["status"], "FULFILLED");
  // Fulfilling 6 of the 7 requested is allowed and closes the requisition; the last unit is not
  // kept open.
  EXPECT_EQ(ok.Json()["data"]["lines"][0]["fulfilled_qty"], 6);
  // The 6 were first placed at the bar and then moved on, so its row now exists and holds zero.
  // The total stays 10: 0 at the bar, 6 in the kitchen and 4 at RQ-DRY.
  EXPECT_EQ(Stock(item, bar), "0.000");
  EXPECT_EQ(Stock(item, kitchen), "6.000");
  EXPECT_EQ(Stock(item, dry), "4.000");
  EXPECT_EQ(Total(item), "10.000");
  EXPECT_EQ(Movements(req),
            "TRANSFER_OUT RQ-BAR -6.000 transfer to RQ-KITCHEN; TRANSFER_IN RQ-KITCHEN 6.000 "
            "transfer from RQ-BAR");
  EXPECT_EQ(Text("SELECT fulfilled_by::text FROM internal_requisitions WHERE id = $1",
                 {req["id"].get<std::string>()}),
            AdminId());
}

// Takes one requisition from PENDING through APPROVED to FULFILLED and tries the wrong action at
// each stage, each answered with 400 and the current status in the text. A second one is rejected
// so that the list filter has something to find.
TEST_F(Requisitions, StatusesLinesAndQuantitiesAreChecked) {
  std::string a = NewLocation("ST-A"), b = NewLocation("ST-B");
  std::string item = NewItem("Sugar"), other = NewItem("Salt");
  Adjust(item, "20", a);
  Adjust(other, "20", a);

  json pending = NewRequisition(a, b, {{item, "5"}}, false);
  EXPECT_EQ(pending["status"], "PENDING");
  EXPECT_TRUE(pending["requisition_no"].get<std::string>().starts_with("REQ-"));
  // The number is 26 characters long: 4 for the "REQ-" prefix and 22 after it.
  EXPECT_EQ(pending["requisition_no"].get<std::string>().size(), 26u);
  ExpectError(Fulfil(Admin(), pending, {{Line(pending), "1"}}), 400,
              "invalid input: requisition cannot be fulfilled from status PENDING");
  std::string path = std::string(kBase) + "/" + pending["id"].get<std::string>();
  ASSERT_EQ(Admin().Post(path + "/approve", json::object()).status, 200);
  ExpectError(Admin().Post(path + "/approve", json::object()), 400,
              "invalid input: requisition cannot be approved from status APPROVED");
  ExpectError(Admin().Post(path + "/reject", json::object()), 400,
              "invalid input: requisition cannot be rejected from status APPROVED");

  // Lines to send in a fulfil call, and the exact message that should come back.
  struct Case {
    std::vector<std::pair<std::string, std::string>> lines;
    std::string text;
  };
  // Each case breaks one rule against a line of 5 in a requisition that is already approved. 5.001
  // is over by the smallest step the stock shows. The repeated line adds up to 4, which would fit
  // within 5, so it is refused for the repetition and not for the amount.
  const std::vector<Case> refused = {
      {{{Line(pending), "5.001"}}, "invalid input: fulfilled quantity exceeds requested quantity"},
      {{{Line(pending), "2"}, {Line(pending), "2"}}, "invalid input: duplicate line in request"},
      {{{Uuid::NewV4().ToString(), "1"}}, "invalid input: line not found in requisition"},
      {{{Line(pending), "-1"}}, "invalid input: fulfilled_qty must be positive"},
  };
  for (const auto& c : refused) ExpectError(Fulfil(Admin(), pending, c.lines), 400, c.text);
  // None of the refused calls moved stock. They also left the requisition approved, or the call
  // below would fail on its status.
  EXPECT_EQ(Stock(item, a), "20.000");

  // 3 of 5 is enough to finish the requisition: 20 - 3 leaves 17 at the source and 3 arrive. The 2
  // left over cannot be sent later, as the next call is refused for its status.
  auto part = Fulfil(Admin(), pending, {{Line(pending), "3"}});
  ASSERT_EQ(part.status, 200) << part.body;
  EXPECT_EQ(part.Json()["data"]["status"], "FULFILLED");
  EXPECT_EQ(part.Json()["data"]["lines"][0]["fulfilled_qty"], 3);
  EXPECT_EQ(Stock(item, a), "17.000");
  EXPECT_EQ(Stock(item, b), "3.000");
  ExpectError(Fulfil(Admin(), pending, {{Line(pending), "1"}}), 400,
              "invalid input: requisition cannot be fulfilled from status FULFILLED");

  json rejected = NewRequisition(a, b, {{other, "1"}}, false);
  auto rj = Admin().Post(std::string(kBase) + "/" + rejected["id"].get<std::string>() + "/reject",
                         json::object());
  ASSERT_EQ(rj.status, 200) << rj.body;
  EXPECT_EQ(rj.Json()["data"]["status"], "REJECTED");

  // Request bodies with one fault each: the same location twice, a negative quantity, and a
  // well-formed location id that matches nothing.
  const std::vector<std::pair<json, std::string>> bad = {
      {{{"from_location_id", a},
        {"to_location_id", a},
        {"lines", {{{"item_id", item}, {"requested_qty", 1}}}}},
       "invalid input: from and to locations must be different"},
      {{{"from_location_id", a},
        {"to_location_id", b},
        {"lines", {{{"item_id", item}, {"requested_qty", -2}}}}},
       "invalid input: requested quantity must be positive"},
      {{{"from_location_id", a},
        {"to_location_id", Uuid::NewV4().ToString()},
        {"lines", {{{"item_id", item}, {"requested_qty", 1}}}}},
       "invalid input: location or item not found"},
  };
  for (const auto& [body, text] : bad) ExpectError(Admin().Post(kBase, body), 400, text);
  // For an empty line list only the status is checked, not the wording.
  EXPECT_EQ(
      Admin()
          .Post(kBase, {{"from_location_id", a}, {"to_location_id", b}, {"lines", json::array()}})
          .status,
      400);

  // The filter is given in lower case although the stored status is REJECTED. Both requisitions
  // start at this location, but the first is FULFILLED by now, so only one matches.
  auto list = Admin().Get(std::string(kBase) + "?status=rejected&location_id=" + a);
  ASSERT_EQ(list.status, 200) << list.body;
  ASSERT_EQ(list.Json()["data"]["count"], 1);
  EXPECT_EQ(list.Json()["data"]["requisitions"][0]["id"], rejected["id"]);
  ExpectError(Admin().Get(std::string(kBase) + "?location_id=nope"), 400,
              "invalid input: invalid location_id");
  ExpectError(Admin().Get(std::string(kBase) + "?offset=-1"), 400,
              "invalid input: invalid pagination");
  ExpectError(Admin().Get(std::string(kBase) + "/nope"), 400, "invalid requisition id");
  // A malformed id answers 400, while a well-formed id that matches nothing answers 404.
  ExpectError(Admin().Get(std::string(kBase) + "/" + Uuid::NewV4().ToString()), 404,
              "requisition not found");
}

// A requisition stored towards the main store whose source is short is served from the store.
TEST_F(Requisitions, TowardsMainTheStoreServesWhenTheSourceIsShort) {
  // The code MAIN matters here; the test is about requisitions whose destination is that store.
  std::string main = NewLocation("MAIN"), kitchen = NewLocation("KITCHEN-M");
  std::string item = NewItem("Rice");
  Adjust(item, "1", kitchen);
  Adjust(item, "5", main);
  // Stored as kitchen to main, but the kitchen has only 1 of the 3. The transfer then runs the
  // other way: main goes from 5 to 2, the kitchen from 1 to 4, and the total stays 6.
  json req = NewRequisition(kitchen, main, {{item, "3"}});
  auto ok = Fulfil(Admin(), req, {{Line(req), "3"}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(Stock(item, main), "2.000");
  EXPECT_EQ(Stock(item, kitchen), "4.000");
  EXPECT_EQ(Total(item), "6.000");
  EXPECT_EQ(Movements(req),
            "TRANSFER_OUT MAIN -3.000 transfer to KITCHEN-M; TRANSFER_IN KITCHEN-M 3.000 "
            "transfer from MAIN");

  // Neither has enough: refused, nothing moves.
  json big = NewRequisition(kitchen, main, {{item, "5"}});
  // The kitchen now has 4 and main 2. Together they hold 6, yet neither has 5 alone, and a line is
  // not split over the two.
  ExpectError(Fulfil(Admin(), big, {{Line(big), "5"}}), 409,
              "insufficient stock in source location");
  EXPECT_EQ(Stock(item, main), "2.000");
}

// Batches move earliest expiry first and merge only into a batch of the same number, cost and
// expiry; a delivery of the same number at another cost stays its own batch.
TEST_F(Requisitions, BatchesMoveByExpiryAndKeepTheirCosts) {
  std::string store = NewLocation("B-STORE"), bar = NewLocation("B-BAR");
  std::string item = NewItem("Lemons");
  // Ten in stock to match the two batches of 6 and 4 below. They share a number but differ in cost
  // and expiry.
  Adjust(item, "10", store);
  Batch(item, store, "BX-1", "6", "2.0000", "2027-05-10T00:00:00Z");
  Batch(item, store, "BX-1", "4", "1.5000", "2027-03-10T00:00:00Z");
  // Drawing 5 empties the March batch of 4 and takes 1 from May, although the May batch was
  // inserted first. The emptied March row stays at the store with 0.000.
  json req = NewRequisition(store, bar, {{item, "5"}});
  ASSERT_EQ(Fulfil(Admin(), req, {{Line(req), "5"}}).status, 200);
  EXPECT_EQ(Batches(item, bar), "BX-1 Mar 4.000 @1.5000, BX-1 May 1.000 @2.0000");
  EXPECT_EQ(Batches(item, store), "BX-1 Mar 0.000 @1.5000, BX-1 May 5.000 @2.0000");

  // Same number and expiry as the March batch at the bar, another cost: a batch of its own.
  Adjust(item, "2", store);
  Batch(item, store, "BX-1", "2", "1.7500", "2027-03-10T00:00:00Z");
  // The store now has 2 at 1.7500 for March and 5 at 2.0000 for May. Drawing 3 takes both March
  // units and 1 from May. The May unit joins the bar's May batch, making 2, while the March units
  // stay apart because of their cost.
  json more = NewRequisition(store, bar, {{item, "3"}});
  ASSERT_EQ(Fulfil(Admin(), more, {{Line(more), "3"}}).status, 200);
  EXPECT_EQ(Batches(item, bar),
            "BX-1 Mar 4.000 @1.5000, BX-1 Mar 2.000 @1.7500, BX-1 May 2.000 @2.0000");
  EXPECT_EQ(Stock(item, bar), "8.000");
}

// Checks that the location permission limits every requisition action for staff, even when they
// hold the manage and approve rights. The permission names the location in lower case, "dept-own",
// and still matches the code DEPT-OWN.
TEST_F(Requisitions, DepartmentStaffReachOnlyTheirLocations) {
  std::string mine = NewLocation("DEPT-OWN"), other = NewLocation("DEPT-OTHER"),
              third = NewLocation("DEPT-THIRD");
  std::string item = NewItem("Napkins");
  Adjust(item, "10", mine);
  Adjust(item, "10", other);
  auto staff = Admin().NewStaff("dept-req@example.com",
                                {"inventory:requisitions:manage", "inventory:requisitions:approve",
                                 "inventory:location:dept-own"});
  // Neither end of this requisition is the staff member's location, so they may not read, approve,
  // reject or fulfil it. The next one ends at their location and is open to them, although its
  // source is not theirs.
  json theirs = NewRequisition(other, third, {{item, "1"}}, false);
  json ours = NewRequisition(other, mine, {{item, "1"}}, false);
  std::string path = std::string(kBase) + "/" + theirs["id"].get<std::string>();
  ExpectError(staff.Get(path), 403, "forbidden");
  ExpectError(staff.Post(path + "/approve", json::object()), 403, "forbidden");
  ExpectError(staff.Post(path + "/reject", json::object()), 403, "forbidden");
  // The admin approves it first, so the refusal that follows comes from the location and not from
  // a PENDING status.
  ASSERT_EQ(Admin().Post(path + "/approve", json::object()).status, 200);
  ExpectError(Fulfil(staff, theirs, {{Line(theirs), "1"}}), 403, "forbidden");
  ExpectError(staff.Post(kBase, {{"from_location_id", other},
                                 {"to_location_id", third},
                                 {"lines", {{{"item_id", item}, {"requested_qty", 1}}}}}),
              403, "forbidden");

  // The list leaves out requisitions the caller may not open, without an error: only the one
  // towards their own location is counted.
  auto list = staff.Get(kBase).Json()["data"];
  ASSERT_EQ(list["count"], 1);
  EXPECT_EQ(list["requisitions"][0]["id"], ours["id"]);
  std::string own_path = std::string(kBase) + "/" + ours["id"].get<std::string>();
  ASSERT_EQ(staff.Post(own_path + "/approve", json::object()).status, 200);
  auto done = Fulfil(staff, ours, {{Line(ours), "1"}});
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(Stock(item, mine), "11.000");
  // Staff may also raise a requisition that draws from another location, as long as it ends at
  // their own.
  auto raised = staff.Post(kBase, {{"from_location_id", other},
                                   {"to_location_id", mine},
                                   {"lines", {{{"item_id", item}, {"requested_qty", 2}}}}});
  EXPECT_EQ(raised.status, 201) << raised.body;
}

// Two fulfilments drawing the same unallocated stock from row-less sources: the item lock
// orders them, so the second sees the first's row and finds nothing left.
TEST_F(Requisitions, ParallelFulfilmentsCannotShareUnallocatedStock) {
  std::string a = NewLocation("PAR-A"), b = NewLocation("PAR-B"), x = NewLocation("PAR-X");
  // A race can pass by luck, so it is run three times. Each round uses a new item, which makes
  // both sources row-less for it again.
  for (int round = 0; round < 3; ++round) {
    std::string item = NewItem("Oil " + std::to_string(round));
    Adjust(item, "6");
    json r1 = NewRequisition(a, x, {{item, "6"}});
    json r2 = NewRequisition(b, x, {{item, "6"}});
    // Each thread writes only its own response, and both are read after the joins, so the two
    // variables need no lock.
    HttpResponse h1, h2;
    std::thread t1([&] { h1 = Fulfil(Admin(), r1, {{Line(r1), "6"}}); });
    std::thread t2([&] { h2 = Fulfil(Admin(), r2, {{Line(r2), "6"}}); });
    t1.join();
    t2.join();
    // Either thread may win, so the statuses are compared as smallest and largest: exactly one 200
    // and one 409.
    EXPECT_EQ(std::min(h1.status, h2.status), 200) << h1.body << h2.body;
    EXPECT_EQ(std::max(h1.status, h2.status), 409) << h1.body << h2.body;
    EXPECT_EQ(Stock(item, x), "6.000");
    // Adds up all location rows of the item. Had both fulfilments placed the same 6, this would
    // show more than 6 although the item total still looked right.
    EXPECT_EQ(Text("SELECT SUM(current_stock)::text FROM item_location_stocks WHERE item_id = $1",
                   {item}),
              "6.000");
    EXPECT_EQ(Total(item), "6.000");
  }
}

// Many fulfilments and ticket reviews over the same items at once: nothing fails, nothing goes
// negative, and item totals move only by the applied tickets.
TEST_F(Requisitions, ParallelFulfilmentsAndReviewsKeepTheLedgerWhole) {
  std::vector<std::string> locs;
  for (int i = 0; i < 3; ++i) locs.push_back(NewLocation("MIX-" + std::to_string(i)));
  std::vector<std::string> items;
  for (int i = 0; i < 3; ++i) {
    items.push_back(NewItem("Mix item " + std::to_string(i)));
    for (const auto& l : locs) {
      // Every item has 10 at each location but only 6 in a batch, so fulfilments also meet stock
      // that no batch covers.
      Adjust(items.back(), "10", l);
      Batch(items.back(), l, "MX", "6", "1.0000", "2027-01-01T00:00:00Z");
    }
  }
  std::vector<json> reqs;
  std::vector<std::string> tickets;
  for (int i = 0; i < 15; ++i) {
    // The requisitions go round in a ring, 0 to 1, 1 to 2 and 2 to 0, each with two items, so
    // neighbouring ones touch the same items in a different order. Tickets are aimed at the same
    // items too, with -2 for odd i and +1 for even.
    const std::string& from = locs[i % 3];
    const std::string& to = locs[(i + 1) % 3];
    reqs.push_back(NewRequisition(from, to, {{items[i % 3], "4"}, {items[(i + 1) % 3], "3"}}));
    auto t =
        Admin().Post("/api/v1/inventory/adjustment-tickets", {{"item_id", items[i % 3]},
                                                              {"location_id", locs[(i + 2) % 3]},
                                                              {"quantity_change", i % 2 ? -2 : 1},
                                                              {"reason", "waste"}});
    ASSERT_EQ(t.status, 201) << t.body;
    tickets.push_back(t.Json()["data"]["id"]);
  }
  std::vector<std::string> before;
  // Totals are read after the tickets are raised but before any is reviewed, so the later
  // comparison covers just the parallel part.
  for (const auto& it : items) before.push_back(Total(it));

  std::atomic<int> failures{0}, applied{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 15; ++i) {
    // The index is captured by value because the loop changes it while the threads run; everything
    // else is shared by reference and outlives them, as they are joined below.
    threads.emplace_back([&, i] {
      auto r = Fulfil(Admin(), reqs[i], {{Line(reqs[i], 0), "4"}, {Line(reqs[i], 1), "3"}});
      // Only server errors count as failures. Five requisitions each want 3 of one item from a
      // location that starts with 10, so some refusals for short stock are expected.
      if (r.status >= 500) ++failures;
    });
    threads.emplace_back([&, i] {
      auto r = Admin().Post("/api/v1/inventory/adjustment-tickets/" + tickets[i] + "/review",
                            {{"approve", true}});
      if (r.status >= 500) ++failures;
      if (r.status == 200) ++applied;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Text("SELECT COUNT(*)::text FROM item_location_stocks WHERE current_stock < 0"), "0");
  EXPECT_EQ(Text("SELECT COUNT(*)::text FROM inventory_batches WHERE quantity_on_hand < 0"), "0");
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The expected total is the one read before plus the changes of the applied tickets. COALESCE
    // covers an item with no applied ticket, where SUM gives NULL. Transfers must add nothing.
    EXPECT_EQ(Text("SELECT ($1::numeric + COALESCE((SELECT SUM(quantity_change) FROM "
                   "stock_adjustment_tickets WHERE item_id = $2 AND status = 'APPLIED'), 0))::text",
                   {before[i], items[i]}),
              Total(items[i]));
    // All stock in this test was placed at a location, so the location rows must add up to the
    // item total exactly.
    EXPECT_EQ(Text("SELECT SUM(current_stock)::text FROM item_location_stocks WHERE item_id = $1",
                   {items[i]}),
              Total(items[i]));
  }
}

// The start-up fix turns round only open requisitions towards the main store.
TEST_F(Requisitions, StartUpTurnsRoundOnlyOpenRequisitionsTowardsMain) {
  // Rows outlive the test that made them, so MAIN may already be there from an earlier one.
  auto main = Text("SELECT id::text FROM locations WHERE code = 'MAIN'");
  if (main == "<null>") main = NewLocation("MAIN");
  std::string kitchen = NewLocation("TURN-K");
  std::string user = AdminId();
  for (const char* status : {"PENDING", "APPROVED", "REJECTED", "FULFILLED"}) {
    // Written straight into the table, so that all four statuses exist in the old direction
    // without going through the endpoints.
    auto r = DB().Exec(
        "INSERT INTO internal_requisitions (id, requisition_no, from_location_id, "
        "to_location_id, status, requested_by, created_at) VALUES (gen_random_uuid(), $1, $2, "
        "$3, $4, $5, NOW())",
        {std::string("REQ-TURN-") + status, kitchen, main, status, user});
    ASSERT_TRUE(r) << r.error().message;
  }
  // Runs the migrations on the database the suite is already using, which also shows that they can
  // be run again over existing data.
  ASSERT_TRUE(app::runMigrations(DB()));
  // Turned requisitions now start at main. The number prefix keeps requisitions of other tests
  // out, and sorting by status gives a fixed text.
  EXPECT_EQ(Text("SELECT string_agg(status, ',' ORDER BY status) FROM internal_requisitions "
                 "WHERE requisition_no LIKE 'REQ-TURN-%' AND from_location_id = $1",
                 {main}),
            "APPROVED,PENDING");
  // Finished requisitions keep main as their destination, because they record a transfer that is
  // already decided.
  EXPECT_EQ(Text("SELECT string_agg(status, ',' ORDER BY status) FROM internal_requisitions "
                 "WHERE requisition_no LIKE 'REQ-TURN-%' AND to_location_id = $1",
                 {main}),
            "FULFILLED,REJECTED");
}

}  // namespace
}  // namespace dorvex
