/*
 * Drives the purchasing API over HTTP against a running test server, then reads the tables
 * directly to check what the calls left behind. A typical test creates an item, a location and a
 * supplier, places an order, approves it and posts receipts against it, then compares bills,
 * stock, batches and cashbook entries with exact text. The server and database connection are
 * shared by the whole suite, and rows from one test are not removed by the fixture, so tests use
 * their own names and codes and filter by their own ids. The last three tests send requests in
 * parallel to check limits and numbering under contention.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>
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
using testing::HttpResponse;
using testing::TestDatabase;
using testing::TestServer;

// Well-formed as a UUID, so requests carrying it get as far as the lookup and fail there with "not
// found". A malformed id such as "nope" is refused earlier as invalid input.
constexpr const char* kMissing = "00000000-0000-4000-8000-000000000000";
// A std::string rather than a char pointer, so that tests can append ids and query strings with +.
const std::string kOrders = "/api/v1/inventory/purchase-orders";

// Holds the shared server and connection, a fresh admin session for each test, and helpers that
// build the usual chain of supplier, order, approval and receipt. Supplier names must differ
// between tests, because a second supplier with the same name is answered with 409 and the helper
// would then fail.
class Purchasing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseBootstrapAdmin();
    // The static pointer takes over ownership from the smart pointer, so the server lives until
    // TearDownTestSuite deletes it.
    server_ = TestServer::Start().release();
    // Keeps a heap copy of the shared_ptr, so the connection is let go at a known point in
    // TearDownTestSuite instead of during static destruction.
    db_ = new std::shared_ptr<db::Database>(*db::Connect(TestDatabase::Shared().url()));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete db_;
  }
  // Needs the server to be running, since the session is opened against its address;
  // SetUpTestSuite has done that before the first test.
  void SetUp() override { admin_ = std::make_unique<ApiSession>(ApiSession::Admin(Url())); }

  static std::string Url() { return server_->BaseUrl(); }
  // Two dereferences: one for the raw static pointer, one for the shared_ptr it points to.
  db::Database& DB() { return **db_; }
  const ApiSession& Admin() { return *admin_; }

  // Uses EXPECT because the ASSERT macros return from the function without a value and so don't
  // compile in one that returns a string. The response body is added to the failure text to show
  // why the create was refused.
  std::string Created(const HttpResponse& r) {
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"]["id"];
  }
  std::string NewItem(const std::string& name) {
    return Created(Admin().Post("/api/v1/inventory/items", {{"name", name}, {"unit_type", "kg"}}));
  }
  std::string NewLocation(const std::string& code) {
    return Created(Admin().Post("/api/v1/inventory/locations",
                                {{"code", code}, {"name", "Store " + code}, {"type", "store"}}));
  }
  std::string NewSupplier(const std::string& name) {
    return Created(Admin().Post("/api/v1/inventory/suppliers", {{"name", name}}));
  }
  // One value as the database prints it ("202.00"), so figures are compared exactly.
  std::string Text(const std::string& sql, const db::Params& params = {}) {
    // Reads column 0 of the row. A failed query and an SQL NULL both come back as "<null>", but
    // the failed query also marks the test as failed with the database's message. Queries cast to
    // text so that the scale is part of the comparison.
    auto row = DB().QueryRow(sql, params);
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    return row && !row->IsNull(0) ? row->Text(0) : "<null>";
  }

  // A requested order of the given lines (item, quantity, cost) into `store`.
  json Order(const std::string& supplier, const std::string& store, const json& lines,
             json extra = json::object()) {
    json body = {{"supplier_id", supplier}, {"destination_id", store}, {"lines", lines}};
    // Keys in extra are added to the body and replace those already there, so a caller can set
    // notes or an order number, or override a default field.
    body.update(extra);
    auto r = Admin().Post(kOrders, body);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"];
  }
  // Returns the order as the approve call answered it, not as it was created. Receive and Line
  // read the id and the line ids from this value, so the answer has to carry both.
  json Approved(const std::string& supplier, const std::string& store, const json& lines) {
    json o = Order(supplier, store, lines);
    auto r = Admin().Post(kOrders + "/" + o["id"].get<std::string>() + "/approve", json::object());
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json()["data"];
  }
  // Hands back the raw response without checking the status, because many tests expect the receipt
  // to be refused.
  HttpResponse Receive(const json& order, const json& lines, json extra = json::object()) {
    json body = {{"lines", lines}};
    body.update(extra);
    return Admin().Post(kOrders + "/" + order["id"].get<std::string>() + "/receive", body);
  }
  static json Line(const json& order, int i, const json& qty, json extra = json::object()) {
    // Takes the line id from the order's own JSON, so i must be an index that exists in its lines.
    // The quantity is passed as JSON, which lets whole numbers and fractions go out as written.
    json l = {{"line_id", order["lines"][i]["id"]}, {"received_qty", qty}};
    l.update(extra);
    return l;
  }

  // Raw pointers shared by all tests of the suite; SetUpTestSuite fills them and TearDownTestSuite
  // deletes them.
  static inline TestServer* server_ = nullptr;
  static inline std::shared_ptr<db::Database>* db_ = nullptr;
  std::unique_ptr<ApiSession> admin_;
};

TEST_F(Purchasing, SuppliersAreTrimmedUniqueAndSoftDeleted) {
  auto r = Admin().Post("/api/v1/inventory/suppliers",
                        {{"name", "  Lanka Foods "}, {"contact_phone", " 0771 "}});
  ASSERT_EQ(r.status, 201) << r.body;
  auto s = r.Json()["data"];
  EXPECT_EQ(s["name"], "Lanka Foods");
  EXPECT_EQ(s["contact_phone"], "0771");
  EXPECT_EQ(s["is_active"], true);
  const std::string id = s["id"];

  // The first supplier was sent with spaces around the name, so this conflict shows that
  // uniqueness is judged on the trimmed name.
  ExpectError(Admin().Post("/api/v1/inventory/suppliers", {{"name", "Lanka Foods"}}), 409,
              "supplier already exists");
  // Three spaces trim to nothing and count as a missing name. The update below refuses a blank
  // name too, with its own wording.
  ExpectError(Admin().Post("/api/v1/inventory/suppliers", {{"name", "   "}}), 400,
              "invalid input: supplier name is required");
  ExpectError(Admin().Call("PUT", "/api/v1/inventory/suppliers/" + id, {{"name", " "}}), 400,
              "invalid input: supplier name cannot be empty");
  ExpectError(Admin().Call("PUT", std::string("/api/v1/inventory/suppliers/") + kMissing,
                           {{"name", "X"}}),
              404, "supplier not found");

  // A second supplier is needed so that renaming the first one can collide with an existing name.
  NewSupplier("Ceylon Spice");
  ExpectError(Admin().Call("PUT", "/api/v1/inventory/suppliers/" + id, {{"name", "Ceylon Spice"}}),
              409, "supplier already exists");
  // An update changes just the fields it names: the address is trimmed and stored, while the name
  // left out of the body stays "Lanka Foods".
  auto up = Admin().Call("PUT", "/api/v1/inventory/suppliers/" + id,
                         {{"address", " 12 Galle Rd "}, {"contact_email", "a@b.lk"}});
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(up.Json()["data"]["address"], "12 Galle Rd");
  EXPECT_EQ(up.Json()["data"]["name"], "Lanka Foods");

  auto del = Admin().Delete("/api/v1/inventory/suppliers/" + id);
  ASSERT_EQ(del.status, 200) << del.body;
  EXPECT_EQ(del.Json()["data"]["status"], "deleted");
  ExpectError(Admin().Delete(std::string("/api/v1/inventory/suppliers/") + kMissing), 404,
              "supplier not found");

  auto names = [&](const std::string& path) {
    std::set<std::string> out;
    // Copied into a named value because the response is a temporary; looping over a reference into
    // it would read freed memory.
    const json list = Admin().Get(path).Json()["data"]["suppliers"];
    for (const auto& x : list) out.insert(x["name"].get<std::string>());
    return out;
  };
  // The deleted supplier is hidden by default yet still stored, as the next call shows. The flag
  // is case-sensitive: "TRUE" gives the same result as leaving it out.
  EXPECT_FALSE(names("/api/v1/inventory/suppliers").contains("Lanka Foods"));
  EXPECT_TRUE(names("/api/v1/inventory/suppliers?include_inactive=true").contains("Lanka Foods"));
  EXPECT_FALSE(names("/api/v1/inventory/suppliers?include_inactive=TRUE").contains("Lanka Foods"));
}

// Ten kilos at 50.5 received as 4 and then 6: each delivery owes its own bill.
TEST_F(Purchasing, TwoDeliveriesShareTheGrnAndEachIsBilled) {
  const std::string item = NewItem("Basmati Rice"), store = NewLocation("MAIN1");
  const std::string supplier = NewSupplier("Rice Mills Ltd");
  json o = Order(supplier, store, json::array({{{"item_id", item}, {"ordered_qty", 10},
                                                {"unit_cost", 50.5}}}),
                 {{"notes", "  weekly  "}});
  EXPECT_EQ(o["status"], "REQUESTED");
  EXPECT_EQ(o["notes"], "weekly");
  EXPECT_TRUE(o["order_number"].get<std::string>().starts_with("PO-"));
  // An order has to be approved before goods can be received, so a valid quantity is still refused
  // here.
  ExpectError(Receive(o, json::array({Line(o, 0, 4)})), 400,
              "invalid input: purchase order cannot be received from status REQUESTED");

  // Approved by hand rather than through Approved, since the REQUESTED state had to be checked
  // first. The line ids in o stay usable after approval.
  auto ap = Admin().Post(kOrders + "/" + o["id"].get<std::string>() + "/approve", json::object());
  ASSERT_EQ(ap.status, 200) << ap.body;
  EXPECT_EQ(ap.Json()["data"]["status"], "APPROVED");
  ExpectError(Admin().Post(kOrders + "/" + o["id"].get<std::string>() + "/reject", json::object()),
              400, "invalid input: purchase order cannot be rejected from status APPROVED");

  auto first = Receive(o, json::array({Line(o, 0, 4)}));
  ASSERT_EQ(first.status, 200) << first.body;
  auto after = first.Json()["data"];
  EXPECT_EQ(after["status"], "PARTIAL_RECEIVED");
  const std::string grn = after["grn_number"];
  EXPECT_TRUE(grn.starts_with("GRN-"));
  const std::string oid = o["id"];
  // 4 x 50.5 = 202.00. All bills of the order are joined into one string, so an unexpected second
  // bill would show up after a semicolon. The receipt named no payment type and the bill comes out
  // as CREDIT with the full balance open.
  EXPECT_EQ(Text("SELECT string_agg(total_amount::text || ' ' || status || ' ' || payment_type || "
                 "' ' || balance::text || ' ' || notes, ';' ORDER BY bill_number) FROM "
                 "supplier_bills WHERE purchase_order_id = $1",
                 {oid}),
            "202.00 OPEN CREDIT 202.00 Auto-created on GRN: " + grn);

  // 10 ordered less 4 received leaves 6, so 6.001 is over by one unit in the third decimal, the
  // scale in which stock is printed.
  ExpectError(Receive(o, json::array({Line(o, 0, 6.001)})), 400,
              "invalid input: received quantity exceeds remaining quantity");
  auto second = Receive(o, json::array({Line(o, 0, 6)}));
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.Json()["data"]["status"], "RECEIVED");
  // Later deliveries reuse the GRN number given at the first one; they don't draw a new one.
  EXPECT_EQ(second.Json()["data"]["grn_number"], grn);
  // The second bill covers its own delivery, 6 x 50.5 = 303.00, and the first bill stays as it
  // was.
  EXPECT_EQ(Text("SELECT string_agg(total_amount::text || ' ' || status, ';' ORDER BY "
                 "bill_number) FROM supplier_bills WHERE purchase_order_id = $1",
                 {oid}),
            "202.00 OPEN;303.00 OPEN");
  ExpectError(Receive(o, json::array({Line(o, 0, 1)})), 400,
              "invalid input: purchase order cannot be received from status RECEIVED");

  // The ledger: stock, one PURCHASE movement and one numbered batch per delivery.
  EXPECT_EQ(Text("SELECT current_stock::text FROM item_location_stocks WHERE item_id = $1 AND "
                 "location_id = $2",
                 {item, store}),
            "10.000");
  // The item row carries its own stock total beside the per-location one, along with the last
  // supplier and cost. Costs print with four decimals, hence 50.5000.
  EXPECT_EQ(Text("SELECT current_stock::text || ' ' || last_supplier_id::text || ' ' || "
                 "last_purchase_cost::text FROM items WHERE id = $1",
                 {item}),
            "10.000 " + supplier + " 50.5000");
  // Sorted by quantity, not by insertion, so the expected text is the same whatever order the rows
  // are stored in.
  EXPECT_EQ(Text("SELECT string_agg(quantity_change::text || ' ' || remarks, ';' ORDER BY "
                 "quantity_change) FROM stock_movements WHERE reference_id = $1 AND "
                 "movement_type = 'PURCHASE'",
                 {oid}),
            "4.000 purchase order receiving;6.000 purchase order receiving");
  // The second delivery keeps the batch number the first one gave the line.
  EXPECT_EQ(Text("SELECT COUNT(*)::text || ' ' || COUNT(DISTINCT batch_no)::text || ' ' || "
                 "bool_and(batch_no LIKE 'BCH-%') FROM inventory_batches WHERE "
                 "purchase_order_id = $1",
                 {oid}),
            "2 1 true");
  // Receipts add up on the order line: 4 + 6 = 10.000.
  EXPECT_EQ(Text("SELECT received_qty::text FROM purchase_order_lines WHERE purchase_order_id = $1",
                 {oid}),
            "10.000");

  // The list names the requester and the order's first bill.
  auto list = Admin().Get(kOrders + "?search=" + grn.substr(0, 12));
  ASSERT_EQ(list.status, 200) << list.body;
  auto found = list.Json()["data"]["purchase_orders"];
  ASSERT_GE(found.size(), 1u);
  // Starts as JSON null and stays null if the order isn't in the list, which the assertion after
  // the loop catches.
  json mine;
  for (const auto& x : found) if (x["id"] == oid) mine = x;
  ASSERT_FALSE(mine.is_null());
  EXPECT_EQ(mine["supplier"]["name"], "Rice Mills Ltd");
  EXPECT_EQ(mine["linked_bill_status"], "OPEN");
  // The order has two bills by now; the list links the one with the lowest number.
  EXPECT_EQ(mine["linked_bill_number"],
            Text("SELECT MIN(bill_number) FROM supplier_bills WHERE purchase_order_id = $1", {oid}));
  EXPECT_FALSE(mine["requested_by_name"].get<std::string>().empty());
  EXPECT_TRUE(mine["rejected_by_name"].is_null());
  EXPECT_FALSE(mine["approved_by_name"].is_null());
  EXPECT_EQ(mine["lines"][0]["item"]["name"], "Basmati Rice");

  auto one = Admin().Get(kOrders + "/" + oid);
  ASSERT_EQ(one.status, 200) << one.body;
  // Reading a single order differs from the list: the supplier is filled in, but the requester's
  // name is an empty string and the linked bill is null, even though bills exist.
  EXPECT_EQ(one.Json()["data"]["requested_by_name"], "");
  EXPECT_TRUE(one.Json()["data"]["linked_bill_number"].is_null());
  EXPECT_EQ(one.Json()["data"]["supplier"]["name"], "Rice Mills Ltd");
}

TEST_F(Purchasing, ALineSentTwiceCannotPassItsRemainder) {
  const std::string item = NewItem("Sugar"), store = NewLocation("MAIN2");
  json o = Approved(NewSupplier("Sweet Co"), store,
                    json::array({{{"item_id", item}, {"ordered_qty", 10}, {"unit_cost", 2}}}));
  ASSERT_EQ(Receive(o, json::array({Line(o, 0, 4)})).status, 200);
  // After 4 of 10 are received, 6 remain. Each entry of 4 would fit alone, but together they ask
  // for 8, so entries for the same line have to be summed before the check.
  ExpectError(Receive(o, json::array({Line(o, 0, 4), Line(o, 0, 4)})), 400,
              "invalid input: received quantity exceeds remaining quantity");
  ExpectError(Receive(o, json::array({Line(o, 0, 1)}), {{"payment_type", "voucher"}}), 400,
              "invalid input: invalid payment_type");
  ExpectError(Receive(o, json::array({{{"line_id", kMissing}, {"received_qty", 1}}})), 400,
              "invalid input: line not found in purchase order");
  // 0.0001 is above zero as sent but comes to 0.000 at three decimals, and it is refused as not
  // positive.
  ExpectError(Receive(o, json::array({Line(o, 0, 0.0001)})), 400,
              "invalid input: received quantity must be positive");
  // Still 4.000 after four refused receipts: a refusal leaves both the line and the stock
  // untouched.
  EXPECT_EQ(Text("SELECT received_qty::text FROM purchase_order_lines WHERE purchase_order_id = $1",
                 {o["id"].get<std::string>()}),
            "4.000");
  EXPECT_EQ(Text("SELECT current_stock::text FROM items WHERE id = $1", {item}), "4.000");
  // Exactly the remainder passes.
  auto rest = Receive(o, json::array({Line(o, 0, 3), Line(o, 0, 3)}));
  ASSERT_EQ(rest.status, 200) << rest.body;
  EXPECT_EQ(rest.Json()["data"]["status"], "RECEIVED");
}

TEST_F(Purchasing, StatusesGateApprovalAndReceiving) {
  const std::string item = NewItem("Flour"), store = NewLocation("MAIN3");
  const std::string supplier = NewSupplier("Mill One");
  // Leaves out the unit cost, which an order line doesn't need.
  json o = Order(supplier, store, json::array({{{"item_id", item}, {"ordered_qty", 1}}}));
  auto rej = Admin().Post(kOrders + "/" + o["id"].get<std::string>() + "/reject", json::object());
  ASSERT_EQ(rej.status, 200) << rej.body;
  EXPECT_EQ(rej.Json()["data"]["status"], "REJECTED");
  EXPECT_FALSE(rej.Json()["data"]["rejected_at"].is_null());
  // Rejection is final for both later steps: the order can be neither received nor approved.
  ExpectError(Receive(o, json::array({Line(o, 0, 1)})), 400,
              "invalid input: purchase order cannot be received from status REJECTED");
  ExpectError(Admin().Post(kOrders + "/" + o["id"].get<std::string>() + "/approve", json::object()),
              400, "invalid input: purchase order cannot be approved from status REJECTED");
  ExpectError(Admin().Post(kOrders + "/" + std::string(kMissing) + "/approve", json::object()), 404,
              "purchase order not found");
  ExpectError(Admin().Get(kOrders + "/" + std::string(kMissing)), 404, "purchase order not found");
  // The body is well-formed, so the 404 comes from the unknown order and not from input checks.
  ExpectError(Admin().Post(kOrders + "/" + std::string(kMissing) + "/receive",
                           {{"lines", json::array({{{"line_id", kMissing}, {"received_qty", 1}}})}}),
              404, "purchase order not found");

  // Requesting and approving are separate rights.
  auto clerk = Admin().NewStaff("po.clerk@example.com", {"inventory:purchase_orders:manage"});
  auto mine = clerk.Post(kOrders, {{"supplier_id", supplier},
                                   {"destination_id", store},
                                   {"lines", json::array({{{"item_id", item}, {"ordered_qty", 2}}})}});
  ASSERT_EQ(mine.status, 201) << mine.body;
  // The clerk may create the order, but the manage right doesn't include approval, not even of the
  // clerk's own order.
  EXPECT_EQ(clerk.Post(kOrders + "/" + mine.Json()["data"]["id"].get<std::string>() + "/approve",
                       json::object())
                .status,
            403);
  auto outsider = Admin().NewStaff("po.outsider@example.com", {"inventory:items:manage"});
  // A right on items opens the supplier list but neither the orders nor the bills.
  EXPECT_EQ(outsider.Get(kOrders).status, 403);
  EXPECT_EQ(outsider.Get("/api/v1/inventory/supplier-bills").status, 403);
  EXPECT_EQ(outsider.Get("/api/v1/inventory/suppliers").status, 200);

  ExpectError(Admin().Post(kOrders, {{"supplier_id", supplier},
                                     {"destination_id", store},
                                     {"lines", json::array({{{"item_id", item},
                                                             {"ordered_qty", -1}}})}}),
              400, "invalid input: ordered quantity must be positive");
  // One message covers an unknown supplier, destination or item, so it doesn't tell which of the
  // three was wrong.
  ExpectError(Admin().Post(kOrders, {{"supplier_id", kMissing},
                                     {"destination_id", store},
                                     {"lines", json::array({{{"item_id", item},
                                                             {"ordered_qty", 1}}})}}),
              400, "invalid input: supplier, destination or item not found");
  ExpectError(Admin().Get(kOrders + "?location_id=nope"), 400, "invalid input: invalid location_id");
  ExpectError(Admin().Get(kOrders + "?supplier_id=nope"), 400, "invalid input: invalid supplier_id");
  ExpectError(Admin().Get(kOrders + "?offset=-1"), 400, "invalid input: invalid pagination");
  // The filter arrives as " rejected " and still matches REJECTED, so it is trimmed and case
  // doesn't matter. This supplier has two orders, the rejected one and the clerk's, so a count of
  // 1 shows that the status filter is applied.
  auto rejected = Admin().Get(kOrders + "?status=%20rejected%20&supplier_id=" + supplier);
  ASSERT_EQ(rejected.status, 200);
  EXPECT_EQ(rejected.Json()["data"]["count"], 1);
}

TEST_F(Purchasing, OrderNumbersAreUpperCasedAndUnique) {
  const std::string item = NewItem("Salt"), store = NewLocation("MAIN4");
  const std::string supplier = NewSupplier("Salt Pans");
  json lines = json::array({{{"item_id", item}, {"ordered_qty", 1}}});
  // " po-1 " is stored as "PO-1". The later "po-1" becomes the same text and is refused, so
  // uniqueness is checked after trimming and upper-casing.
  json o = Order(supplier, store, lines, {{"order_number", " po-1 "}});
  EXPECT_EQ(o["order_number"], "PO-1");
  ExpectError(Admin().Post(kOrders, {{"supplier_id", supplier},
                                     {"destination_id", store},
                                     {"order_number", "po-1"},
                                     {"lines", lines}}),
              409, "purchase order number already exists");
  EXPECT_EQ(Text("SELECT COUNT(*)::text FROM purchase_orders WHERE order_number = 'PO-1'"), "1");
}

TEST_F(Purchasing, CashReceiptIsPaidAtOnceAndCostFallsBackToTheOrder) {
  const std::string item = NewItem("Dhal"), store = NewLocation("MAIN5");
  const std::string supplier = NewSupplier("Pulse Traders");
  json o = Approved(supplier, store,
                    json::array({{{"item_id", item}, {"ordered_qty", 5}, {"unit_cost", 33.3333}}}));
  // A unit cost of 0 on the receipt means the order's cost is used: 3 x 33.3333 = 99.9999, billed
  // as 100.00. The payment type is trimmed and upper-cased to CASH.
  auto r = Receive(o, json::array({Line(o, 0, 3, {{"unit_cost", 0}})}), {{"payment_type", " cash "}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string oid = o["id"];
  EXPECT_EQ(Text("SELECT total_amount::text || ' ' || paid_amount::text || ' ' || balance::text "
                 "|| ' ' || status || ' ' || payment_type FROM supplier_bills WHERE "
                 "purchase_order_id = $1",
                 {oid}),
            "100.00 100.00 0.00 PAID CASH");
  // Follows the bill to its payment and from there to the cashbook entry. The count of 1 means
  // each MIN is simply that single row's value.
  EXPECT_EQ(Text("SELECT COUNT(*)::text || ' ' || MIN(p.amount)::text || ' ' || MIN(p.notes) || ' "
                 "' || MIN(e.type) || ' ' || MIN(e.account_type) || ' ' || MIN(e.amount)::text "
                 "FROM supplier_payments p JOIN supplier_bills b ON b.id = p.bill_id JOIN "
                 "cashbook_entries e ON e.id = p.cashbook_entry_id WHERE b.purchase_order_id = $1",
                 {oid}),
            "1 100.00 Paid on receipt EXPENSE CASH 100.00");
  // The description is built from a fixed lead, the bill's notes with the GRN number, and the
  // supplier's name after a long dash.
  EXPECT_EQ(Text("SELECT e.description FROM cashbook_entries e JOIN supplier_payments p ON "
                 "p.cashbook_entry_id = e.id JOIN supplier_bills b ON b.id = p.bill_id WHERE "
                 "b.purchase_order_id = $1",
                 {oid}),
            "AP Payment on GRN: Auto-created on GRN: " + r.Json()["data"]["grn_number"].get<std::string>() +
                " \u2014 Pulse Traders");
  // The 0 sent with the receipt doesn't overwrite the cost stored on the order line.
  EXPECT_EQ(Text("SELECT unit_cost::text FROM purchase_order_lines WHERE purchase_order_id = $1",
                 {oid}),
            "33.3333");
}

TEST_F(Purchasing, AfterAVoidLaterReceiptsMakeNoBill) {
  const std::string item = NewItem("Tea"), store = NewLocation("MAIN6");
  json o = Approved(NewSupplier("Tea Estate"), store,
                    json::array({{{"item_id", item}, {"ordered_qty", 10}, {"unit_cost", 10}}}));
  ASSERT_EQ(Receive(o, json::array({Line(o, 0, 4)})).status, 200);
  const std::string oid = o["id"];
  // Just one receipt has been made so far, so the order has a single bill and the query yields one
  // id.
  const std::string bill = Text("SELECT id::text FROM supplier_bills WHERE purchase_order_id = $1",
                                {oid});
  auto v = Admin().Post("/api/v1/inventory/supplier-bills/" + bill + "/void", json::object());
  ASSERT_EQ(v.status, 200) << v.body;
  // The goods are still accepted after the void, and even a cash receipt succeeds, but no bill is
  // written for these 6. The order's bill count stays at 1.
  ASSERT_EQ(Receive(o, json::array({Line(o, 0, 6)}), {{"payment_type", "CASH"}}).status, 200);
  EXPECT_EQ(Text("SELECT COUNT(*)::text || ' ' || string_agg(status, ',') FROM supplier_bills "
                 "WHERE purchase_order_id = $1",
                 {oid}),
            "1 VOIDED");
  // Voided bills stay visible in the list.
  auto listed = Admin().Get("/api/v1/inventory/supplier-bills?purchase_order_id=" + oid);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.Json()["data"]["total"], 1);
}

// Concurrency, checked in SQL.

TEST_F(Purchasing, ParallelReceiptsNeverTakeMoreThanRemains) {
  const std::string item = NewItem("Coconut Oil"), store = NewLocation("MAIN7");
  json o = Approved(NewSupplier("Oil Mills"), store,
                    json::array({{{"item_id", item}, {"ordered_qty", 10}, {"unit_cost", 4}}}));
  // Token, path and body are prepared before the requests start; the workers capture them by
  // reference and just read them.
  const std::string token = Admin().token();
  const std::string path = kOrders + "/" + o["id"].get<std::string>() + "/receive";
  json body = {{"lines", json::array({Line(o, 0, 3)})}};
  auto results = testing::ParallelRequests(
      10,
      [&](int, testing::HttpClient& client) {
        return client.Post(path, body, {{"Authorization", "Bearer " + token}});
      },
      Url());
  int ok = 0, refused = 0;
  for (const auto& r : results) {
    // Checks that a response arrived at all before its status is read.
    ASSERT_TRUE(r) << r.error().message;
    if (r->status == 200) ++ok;
    if (r->status == 400) ++refused;
  }
  // Ten requests of 3 compete for 10. Three fit, making 9, and a fourth would make 12, so seven
  // are refused and 1 stays open. Without proper locking, several requests could see the same
  // remainder and all pass.
  EXPECT_EQ(ok, 3);
  EXPECT_EQ(refused, 7);
  EXPECT_EQ(Text("SELECT current_stock::text FROM item_location_stocks WHERE item_id = $1", {item}),
            "9.000");
  EXPECT_EQ(Text("SELECT received_qty::text FROM purchase_order_lines WHERE item_id = $1", {item}),
            "9.000");
  // One bill per accepted receipt: 3 x 3 x 4 = 36.00.
  EXPECT_EQ(Text("SELECT COUNT(*)::text || ' ' || SUM(total_amount)::text FROM supplier_bills "
                 "WHERE purchase_order_id = $1",
                 {o["id"].get<std::string>()}),
            "3 36.00");
}

TEST_F(Purchasing, ParallelCashReceiptsDrawDistinctGaplessNumbers) {
  const std::string store = NewLocation("MAIN8");
  const std::string supplier = NewSupplier("Parallel Supplies");
  std::vector<json> orders;
  // Each order has its own item while supplier and store are shared. The orders are made one after
  // another, so that just the receipts run in parallel.
  for (int i = 0; i < 10; ++i) {
    orders.push_back(Approved(supplier, store,
                              json::array({{{"item_id", NewItem("Parallel " + std::to_string(i))},
                                            {"ordered_qty", 2},
                                            {"unit_cost", 7.25}}})));
  }
  // The tables may already hold rows from other tests, so the counts are taken first and the
  // growth is compared at the end.
  const std::string before_sb = Text("SELECT COUNT(*)::text FROM supplier_bills");
  const std::string before_cb = Text("SELECT COUNT(*)::text FROM cashbook_entries");
  const std::string token = Admin().token();
  auto results = testing::ParallelRequests(
      10,
      [&](int i, testing::HttpClient& client) {
        // Request i receives order i, so no two requests compete for the same order and what they
        // contend for is the next bill and cashbook number.
        const json& o = orders[std::size_t(i)];
        return client.Post(kOrders + "/" + o["id"].get<std::string>() + "/receive",
                           json{{"lines", json::array({Line(o, 0, 2)})}, {"payment_type", "CASH"}},
                           {{"Authorization", "Bearer " + token}});
      },
      Url());
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200) << r->body;
  }
  // Every number of both series from 1 to the count is there exactly once.
  for (const auto& [table, column, prefix] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"supplier_bills", "bill_number", "SB-"}, {"cashbook_entries", "entry_number", "CB-"}}) {
    // Distinct numbers whose count equals the highest one leave no gap: 1, 2, 4 has count 3 but
    // maximum 4 and fails. substr counts from 1, so position 4 skips the three-character prefix.
    // The check covers the whole table, not just this test's rows.
    EXPECT_EQ(Text("SELECT (COUNT(*) = COUNT(DISTINCT " + column + ") AND COUNT(*) = MAX(substr(" +
                   column + ", 4)::int))::text FROM " + table + " WHERE " + column + " LIKE '" +
                   prefix + "%'"),
              "true")
        << table;
  }
  // Ten cash receipts add exactly ten bills and ten cashbook entries, one of each per receipt.
  EXPECT_EQ(std::stoi(Text("SELECT COUNT(*)::text FROM supplier_bills")) - std::stoi(before_sb), 10);
  EXPECT_EQ(std::stoi(Text("SELECT COUNT(*)::text FROM cashbook_entries")) - std::stoi(before_cb),
            10);
}

TEST_F(Purchasing, ParallelOrdersWithoutNumbersGetDistinctNumbers) {
  const std::string item = NewItem("Pepper"), store = NewLocation("MAIN9");
  const std::string supplier = NewSupplier("Pepper Co");
  const std::string token = Admin().token();
  json body = {{"supplier_id", supplier},
               {"destination_id", store},
               {"lines", json::array({{{"item_id", item}, {"ordered_qty", 1}}})}};
  auto results = testing::ParallelRequests(
      20,
      [&](int, testing::HttpClient& client) {
        return client.Post(kOrders, body, {{"Authorization", "Bearer " + token}});
      },
      Url());
  // A set drops repeats, so a size of 20 means that no two responses carried the same number.
  std::set<std::string> numbers;
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->status, 201) << r->body;
    numbers.insert(r->Json()["data"]["order_number"].get<std::string>());
  }
  EXPECT_EQ(numbers.size(), 20u);
  // Checks the stored rows as well as the responses; the supplier is new in this test, so the
  // filter leaves out other orders.
  EXPECT_EQ(Text("SELECT COUNT(DISTINCT order_number)::text FROM purchase_orders WHERE "
                 "supplier_id = $1",
                 {supplier}),
            "20");
}

}  // namespace
}  // namespace dorvex
