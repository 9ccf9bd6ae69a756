/*
 * Exercises the inventory module against a real database, mostly over HTTP as a logged-in admin
 * and otherwise by calling the service in process. One server, one database handle and one service
 * serve the whole suite, while each test gets its own admin session. Helpers create items,
 * locations, receipts and consumptions, and the tests then read columns back as SQL text so that
 * rounding is checked to the last digit. Nothing in the fixture clears rows between tests, so each
 * test works with its own codes and names, and whole-table checks have to tolerate rows left by
 * others.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "modules/inventory/seed.hpp"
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

// A well-formed UUID that no test creates. It passes the parser and reaches the lookup, which
// separates "not found" or "is invalid" answers from the "invalid uuid" answer that text such as
// "nope" gets.
constexpr const char* kMissing = "00000000-0000-4000-8000-000000000000";

// Holds the suite-wide objects as raw static pointers, so that they are built and destroyed at
// fixed points rather than at program exit. The per-test session is the only member that is
// renewed.
class Inventory : public ::testing::Test {
 protected:
  // Runs once before the first test. The service is built on the handle opened here, not on one
  // taken from the server, so in-process calls and HTTP requests meet only in the database.
  static void SetUpTestSuite() {
    testing::UseBootstrapAdmin();
    server_ = TestServer::Start().release();
    db_ = new std::shared_ptr<db::Database>(*db::Connect(TestDatabase::Shared().url()));
    service_ = new inventory::Service(*db_);
  }
  // The service goes first because it was built on the handle in db_, and that handle is released
  // last.
  static void TearDownTestSuite() {
    delete service_;
    delete server_;
    delete db_;
  }

  // Logs in again for each test, so no test depends on a session that an earlier one used. It
  // needs the running server, because Url() reads server_.
  void SetUp() override { admin_ = std::make_unique<ApiSession>(ApiSession::Admin(Url())); }

  static std::string Url() { return server_->BaseUrl(); }
  // Two dereferences: db_ points to a shared_ptr, which in turn points to the database.
  db::Database& DB() { return **db_; }
  inventory::Service& Svc() { return *service_; }
  const ApiSession& Admin() { return *admin_; }

  // Keys in extra replace the defaults, so a test can change unit_type as well as add fields. The
  // status check is an EXPECT because gtest's ASSERT macros only work in functions returning void;
  // after a refusal the id lookup still runs, on an error body.
  std::string NewItem(const std::string& name, json extra = json::object()) {
    json body = {{"name", name}, {"unit_type", "kg"}};
    body.update(extra);
    auto r = Admin().Post("/api/v1/inventory/items", body);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"]["id"];
  }
  std::string NewLocation(const std::string& code) {
    auto r = Admin().Post("/api/v1/inventory/locations",
                          {{"code", code}, {"name", "Loc " + code}, {"type", "store"}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"]["id"];
  }
  // The quantity is given as JSON number text and parsed, so "2" is sent as an integer and
  // "1.2345" as a fraction; text that isn't valid JSON throws. An empty location leaves
  // location_id out altogether, which adjusts the item's total without touching any location row.
  // Keys in extra override the defaults, movement_type included.
  HttpResponse Adjust(const std::string& item, const std::string& qty,
                      const std::string& location = "", json extra = json::object()) {
    json body = {{"item_id", item}, {"quantity_change", json::parse(qty)},
                 {"movement_type", "MANUAL_COUNT"}};
    if (!location.empty()) body["location_id"] = location;
    body.update(extra);
    return Admin().Post("/api/v1/inventory/adjustments", body);
  }
  // Sends the body as given, because leaving a field out has a meaning of its own here: an omitted
  // stock or level keeps its stored value.
  HttpResponse SetStock(const json& body) {
    return Admin().Call("PUT", "/api/v1/inventory/location-stocks", body);
  }
  // One value as the database prints it ("20.000"), so figures are compared exactly.
  std::string Text(const std::string& sql, const db::Params& params = {}) {
    // SQL NULL yields "<null>", which no expected figure equals. A failed query yields the same
    // text but also records a test failure with the database's message.
    auto row = DB().QueryRow(sql, params);
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    return row && !row->IsNull(0) ? row->Text(0) : "<null>";
  }
  // The column name is joined into the SQL because a bind parameter can stand for a value but not
  // for an identifier. Callers pass literals. The cast to text keeps the column's scale, so 20
  // reads as "20.000".
  std::string ItemColumn(const std::string& column, const std::string& item) {
    return Text("SELECT " + column + "::text FROM items WHERE id = $1", {item});
  }
  // A missing row is not the same as zero stock: zero reads as "0.000". Tests that expect no row
  // count rows instead of calling this.
  std::string RowStock(const std::string& item, const std::string& location) {
    return Text(
        "SELECT current_stock::text FROM item_location_stocks WHERE item_id = $1 AND "
        "location_id = $2",
        {item, location});
  }
  uint64_t AdminId() {
    return uint64_t(std::stoll(Text("SELECT id::text FROM users WHERE email = $1",
                                    {testing::kBootstrapAdminEmail})));
  }
  // Dereferences the parse result unchecked, so the text must be a valid UUID, such as an id the
  // API returned.
  Uuid Id(const std::string& s) { return *Uuid::Parse(s); }

  // A receipt as purchasing makes one: the ledger primitive, a numbered batch, a movement.
  Status Receive(const std::string& item, const std::string& location, const char* qty,
                 const char* cost, std::optional<std::string> expiry = std::nullopt) {
    // Read before the transaction opens, since AdminId queries through DB() and not through tx.
    uint64_t user = AdminId();
    return DB().RunInTx([&](db::Tx& tx) -> Status {
      inventory::InboundReceipt r{Id(item), Id(location), user, Decimal(qty), Decimal(cost)};
      // Updates the item's total, its costs and the location's stock row. The batch and the
      // movement are left to the caller, which is why they follow here. Each failing step returns
      // its error at once, so the later steps are skipped.
      if (auto st = Svc().ApplyInbound(tx, r); !st) return st;
      auto number = inventory::Service::NextBatchNumber(tx);
      if (!number) return Fail(number.error());
      // The batch carries the same quantity and cost as the receipt. Consumption draws on batches,
      // not on the stock row, so a receipt without one would raise the row's figure yet leave
      // nothing to consume.
      inventory::InventoryBatch b;
      b.item_id = r.item_id;
      b.location_id = r.location_id;
      b.batch_no = *number;
      b.quantity_on_hand = r.quantity;
      b.unit_cost = r.unit_cost;
      if (expiry) b.expiry_date = *ParseRfc3339(*expiry);
      if (auto id = Svc().Repo().InsertBatch(tx, b); !id) return Fail(id.error());
      // Fields are filled by position, so their order must match the struct. The quantity is
      // positive for stock coming in; Consume writes a negative one, and the sum over an item's
      // movements then gives its stock.
      inventory::StockMovement m{{}, r.item_id, r.location_id, r.quantity, r.unit_cost,
                                 "PURCHASE", {}, "", user};
      if (auto mv = Svc().Repo().InsertMovement(tx, m); !mv) return Fail(mv.error());
      return Ok();
    });
  }
  // A consumption as recipes make one: stock row, item, then batches, and a movement.
  Result<Decimal> Consume(const std::string& item, const std::string& location, const char* qty) {
    uint64_t user = AdminId();
    return DB().InTx([&](db::Tx& tx) -> Result<Decimal> {
      Uuid i = Id(item), l = Id(location);
      Decimal q(qty);
      // Locks come before any quantity is drawn, so parallel consumers of the same stock wait for
      // each other instead of both spending it. The order matters too: two writers taking the same
      // locks in opposite orders could each end up waiting for the other.
      auto rows = Svc().Repo().LockStockRows(tx, {{i, l}});
      if (!rows) return Fail(rows.error());
      if (auto items = Svc().Repo().LockItems(tx, {i}, true); !items) return Fail(items.error());
      // Returns the average cost per unit of what was drawn, not the total: 10 at 5 and 5 at 8
      // come to 90 / 15 = 6. It fails if the batches hold too little, whatever the stock row says.
      auto cost = Svc().ConsumeBatches(tx, i, l, q);
      if (!cost) return Fail(cost.error());
      // The row and the item's total drop by the same amount as the batches, all in one
      // transaction, so the three figures stay in step.
      if (auto st = Svc().Repo().AddToStockRow(tx, i, l, -q, user); !st) return Fail(st.error());
      if (auto st = Svc().Repo().AddToItemStock(tx, i, -q); !st) return Fail(st.error());
      inventory::StockMovement m{{}, i, l, -q, *cost, "RECIPE_USE", {}, "", user};
      if (auto mv = Svc().Repo().InsertMovement(tx, m); !mv) return Fail(mv.error());
      return *cost;
    });
  }

  static inline TestServer* server_ = nullptr;
  static inline std::shared_ptr<db::Database>* db_ = nullptr;
  static inline inventory::Service* service_ = nullptr;
  std::unique_ptr<ApiSession> admin_;
};

// Follows one item through creation, refused input, update, search and deletion. Names are
// trimmed, SKUs trimmed and upper-cased, and unit spellings mapped to a canonical one, such as
// "Litres" to "l".
TEST_F(Inventory, ItemsNormaliseUnitsAndStayListableWhenDeleted) {
  auto r = Admin().Post("/api/v1/inventory/items",
                        {{"name", " Olive Oil "}, {"unit_type", "Litres"}, {"sku", " oil-1 "},
                         {"reorder_level", 2.0005}});
  ASSERT_EQ(r.status, 201) << r.body;
  auto item = r.Json()["data"];
  EXPECT_EQ(item["unit_type"], "l");
  EXPECT_EQ(item["name"], "Olive Oil");
  EXPECT_EQ(item["sku"], "OIL-1");
  EXPECT_EQ(item["cost_method"], "MOVING_AVERAGE");
  std::string id = item["id"];
  // The column keeps three decimals and a half rounds up, so 2.0005 is stored as 2.001.
  EXPECT_EQ(ItemColumn("reorder_level", id), "2.001");

  struct Case {
    json body;
    int status;
    std::string text;
  };
  // Each body breaks a single rule, so the expected text shows which check answered. "Oil-1"
  // collides with the first item because SKUs are normalised before they are compared: both become
  // "OIL-1".
  const std::vector<Case> cases = {
      {{{"name", "Eggs"}, {"unit_type", "dozen"}}, 400, "invalid input: unsupported unit_type"},
      {{{"name", "  "}, {"unit_type", "kg"}}, 400, "invalid input: name and unit_type are required"},
      {{{"name", "X"}, {"unit_type", "kg"}, {"reorder_level", -1}}, 400,
       "invalid input: reorder_level cannot be negative"},
      {{{"name", "X"}, {"unit_type", "kg"}, {"cost_method", "lifo"}}, 400,
       "invalid input: unsupported cost_method"},
      {{{"name", "Other"}, {"unit_type", "kg"}, {"sku", "Oil-1"}}, 409,
       "inventory item with given SKU already exists"},
      {{{"name", "X"}, {"unit_type", "kg"}, {"category_id", kMissing}}, 400,
       "invalid input: category_id is invalid"},
  };
  for (const auto& c : cases) ExpectError(Admin().Post("/api/v1/inventory/items", c.body), c.status, c.text);

  // Only the fields sent are candidates for change. Units and cost methods are normalised as on
  // creation: "bottles" becomes "bottle" and " fifo" becomes "FIFO".
  auto upd = Admin().Call("PUT", "/api/v1/inventory/items/" + id,
                          {{"unit_type", "bottles"}, {"sku", ""}, {"cost_method", " fifo"}});
  ASSERT_EQ(upd.status, 200) << upd.body;
  EXPECT_EQ(upd.Json()["data"]["unit_type"], "bottle");
  EXPECT_EQ(upd.Json()["data"]["sku"], "OIL-1");  // an empty SKU leaves it
  EXPECT_EQ(upd.Json()["data"]["cost_method"], "FIFO");
  ExpectError(Admin().Call("PUT", std::string("/api/v1/inventory/items/") + kMissing,
                           {{"name", "x"}}),
              404, "inventory item not found");
  ExpectError(Admin().Call("PUT", "/api/v1/inventory/items/" + id, {{"category_id", kMissing}}),
              400, "invalid input: category_id is invalid");

  // Collects names into a set, so these checks don't depend on the order of the listing.
  auto names = [&](const std::string& query) {
    std::set<std::string> out;
    json body = Admin().Get("/api/v1/inventory/items" + query).Json();
    for (const auto& i : body["data"]["items"]) out.insert(i["name"].get<std::string>());
    return out;
  };
  EXPECT_TRUE(names("?search=olive").contains("Olive Oil"));
  // A search matches its text literally: "%" and "_" are not wildcards.
  ASSERT_EQ(Admin().Post("/api/v1/inventory/items", {{"name", "Vinegar 50%"}, {"unit_type", "l"}})
                .status,
            201);
  // "%25" is the URL encoding of "%". As a wildcard, a lone "%" would match every item, and
  // "Olive_Oil" would match "Olive Oil" through its underscore. The exact set also means that no
  // other active item in the suite may have "%" in its name.
  EXPECT_EQ(names("?search=50%25"), std::set<std::string>{"Vinegar 50%"});
  EXPECT_EQ(names("?search=%25"), std::set<std::string>{"Vinegar 50%"});
  EXPECT_TRUE(names("?search=Olive_Oil").empty());
  // Deletion only marks the item inactive. The default listing drops it, while include_inactive
  // and a direct read by id still return it, so old records can go on referring to it.
  ASSERT_EQ(Admin().Delete("/api/v1/inventory/items/" + id).status, 200);
  EXPECT_FALSE(names("").contains("Olive Oil"));
  EXPECT_TRUE(names("?include_inactive=true").contains("Olive Oil"));
  EXPECT_EQ(Admin().Get("/api/v1/inventory/items/" + id).Json()["data"]["is_active"], false);
  ExpectError(Admin().Get("/api/v1/inventory/items?limit=-1"), 400,
              "invalid input: invalid pagination");
  ExpectError(Admin().Get("/api/v1/inventory/items?category_id=nope"), 400,
              "invalid input: invalid category_id");
  ExpectError(Admin().Get("/api/v1/inventory/items/nope"), 400, "invalid input: invalid uuid");
}

// Covers both cost methods, plus an item whose average doesn't divide evenly. The goods come in
// through Receive, so every receipt also writes a batch and a movement.
TEST_F(Inventory, ReceiptsMoveTheAverageCostExactly) {
  std::string loc = NewLocation("RCV");
  std::string avg = NewItem("Avg Item");
  std::string fifo = NewItem("Fifo Item", {{"cost_method", "FIFO"}});
  std::string odd = NewItem("Odd Item");
  ASSERT_TRUE(Receive(avg, loc, "10", "100"));
  ASSERT_TRUE(Receive(avg, loc, "10", "200"));
  ASSERT_TRUE(Receive(fifo, loc, "10", "100"));
  ASSERT_TRUE(Receive(fifo, loc, "10", "200"));
  ASSERT_TRUE(Receive(odd, loc, "3", "10"));
  ASSERT_TRUE(Receive(odd, loc, "4", "11"));

  // Two receipts of 10, at 100 and 200, average (1000 + 2000) / 20 = 150. The last purchase cost
  // is simply that of the latest receipt.
  EXPECT_EQ(ItemColumn("current_stock", avg), "20.000");
  EXPECT_EQ(ItemColumn("moving_average_cost", avg), "150.0000");
  EXPECT_EQ(ItemColumn("last_purchase_cost", avg), "200.0000");
  EXPECT_EQ(RowStock(avg, loc), "20.000");
  // A FIFO item doesn't maintain a moving average, so the column stays at zero while the last
  // purchase cost is still recorded.
  EXPECT_EQ(ItemColumn("moving_average_cost", fifo), "0.0000");
  EXPECT_EQ(ItemColumn("last_purchase_cost", fifo), "200.0000");
  // (3 × 10 + 4 × 11) / 7 = 74 / 7 = 10.571428…, kept to four decimals.
  EXPECT_EQ(ItemColumn("moving_average_cost", odd), "10.5714");
  EXPECT_EQ(ItemColumn("current_stock", odd), "7.000");

  // Nothing happens for a receipt of nothing.
  ASSERT_TRUE(DB().RunInTx([&](db::Tx& tx) {
    return Svc().ApplyInbound(tx, {Id(avg), Id(loc), AdminId(), Decimal(0), Decimal(999)});
  }));
  // Had the empty receipt been applied, its cost of 999 would stand here.
  EXPECT_EQ(ItemColumn("last_purchase_cost", avg), "200.0000");
  // Batch numbers count on: six receipts so far, each numbered once.
  EXPECT_EQ(Text("SELECT COUNT(DISTINCT batch_no)::text FROM inventory_batches WHERE batch_no "
                 "LIKE 'BCH-%'"),
            Text("SELECT COUNT(*)::text FROM inventory_batches WHERE batch_no LIKE 'BCH-%'"));
}

// Stock is checked where it is taken from: at the location if one is named, otherwise against the
// item's total. A refused adjustment leaves neither a stock row nor a movement behind.
TEST_F(Inventory, AdjustmentsRefuseStockThatIsNotThere) {
  std::string loc = NewLocation("ADJ");
  std::string item = NewItem("Adjusted");
  auto up = Adjust(item, "2", "", {{"movement_type", " purchase "}, {"unit_cost", 12.5}});
  ASSERT_EQ(up.status, 201) << up.body;
  auto data = up.Json()["data"];
  EXPECT_EQ(data["movement"]["movement_type"], "PURCHASE");
  // Without a location the movement has none either, and only the item's total rises; no location
  // row is created.
  EXPECT_EQ(data["movement"]["location_id"], nullptr);
  EXPECT_EQ(data["item"]["current_stock"], 2);
  EXPECT_EQ(ItemColumn("moving_average_cost", item), "12.5000");
  EXPECT_EQ(ItemColumn("last_purchase_cost", item), "12.5000");

  ExpectError(Adjust(item, "-3"), 409, "insufficient stock");
  ExpectError(Adjust(item, "1", kMissing), 400, "invalid input: location_id is invalid");
  // The item's total of 2 would cover this, but the named location holds nothing, so the total
  // doesn't help.
  ExpectError(Adjust(item, "-1", loc), 409, "insufficient stock");  // no stock row there
  ExpectError(Adjust(kMissing, "1", loc), 404, "inventory item not found");
  ExpectError(Adjust(item, "1", "", {{"movement_type", "gift"}}), 400,
              "invalid input: unsupported movement_type");
  ExpectError(Adjust(item, "1", "", {{"remarks", std::string(1001, 'r')}}), 400,
              "invalid input: remarks too long");
  EXPECT_EQ(Adjust(item, "0").status, 400);
  // Still no row at any location: the purchase named none, and the refused calls, including the
  // increase at an unknown location, created none.
  EXPECT_EQ(Text("SELECT COUNT(*)::text FROM item_location_stocks WHERE item_id = $1", {item}),
            "0");

  // An increase at a location creates its row; the total follows.
  ASSERT_EQ(Adjust(item, "1.2345", loc, {{"unit_cost", 20}}).status, 201);
  // The quantity is rounded to three decimals before it enters the average. With the unrounded
  // 1.2345 the cost below would come to 49.69 / 3.2345 = 15.3625 and not 15.3632.
  EXPECT_EQ(RowStock(item, loc), "1.235");
  EXPECT_EQ(ItemColumn("current_stock", item), "3.235");
  // (12.5 × 2 + 20 × 1.235) / 3.235 = 15.3632…
  EXPECT_EQ(ItemColumn("moving_average_cost", item), "15.3632");
  // One thousandth more than the location holds, though the item's total of 3.235 would cover it.
  // The exact amount then passes and leaves the row in place at zero.
  ExpectError(Adjust(item, "-1.236", loc), 409, "insufficient stock");
  ASSERT_EQ(Adjust(item, "-1.235", loc).status, 201);
  EXPECT_EQ(RowStock(item, loc), "0.000");

  auto moves = Admin().Get("/api/v1/inventory/items/" + item + "/movements").Json()["data"];
  // Three accepted adjustments: +2, +1.235 and -1.235. Filtering by location leaves two, because
  // the first was booked without one.
  ASSERT_EQ(moves["count"], 3);
  EXPECT_EQ(moves["movements"][0]["quantity_change"], -1.235);  // newest first
  auto at = Admin().Get("/api/v1/inventory/items/" + item + "/movements?location_id=" + loc);
  EXPECT_EQ(at.Json()["data"]["count"], 2);
}

TEST_F(Inventory, BatchesAreDrawnEarliestExpiryFirstAndUndatedLast) {
  std::string loc = NewLocation("FEFO");
  std::string other = NewLocation("FEFO2");
  std::string item = NewItem("Yoghurt");
  // Received in neither expiry nor cost order, with the undated batch first, so drawing by age or
  // by price would give different results below. The costs 1, 8 and 5 differ so that each batch
  // can be recognised by its cost.
  ASSERT_TRUE(Receive(item, loc, "10", "1", std::nullopt));
  ASSERT_TRUE(Receive(item, loc, "10", "8", "2027-05-01T00:00:00Z"));
  ASSERT_TRUE(Receive(item, loc, "10", "5", "2027-03-01T00:00:00Z"));

  auto listed = Admin().Get("/api/v1/inventory/items/" + item + "/batches").Json()["data"];
  ASSERT_EQ(listed["count"], 3);
  EXPECT_EQ(listed["batches"][0]["unit_cost"], 5);
  EXPECT_EQ(listed["batches"][1]["unit_cost"], 8);
  EXPECT_EQ(listed["batches"][2]["expiry_date"], nullptr);

  auto cost = Consume(item, loc, "15");
  ASSERT_TRUE(cost) << cost.error().message;
  EXPECT_EQ(*cost, Decimal(6));  // 10 @ 5 and 5 @ 8
  // Finds one batch by its unit cost, which is unique within this item and location. A batch that
  // has been used up keeps its row and reads "0.000".
  auto left = [&](const char* cost_text) {
    return Text("SELECT quantity_on_hand::text FROM inventory_batches WHERE item_id = $1 AND "
                "location_id = $2 AND unit_cost = $3::numeric",
                {item, loc, cost_text});
  };
  EXPECT_EQ(left("5"), "0.000");
  EXPECT_EQ(left("8"), "5.000");
  EXPECT_EQ(left("1"), "10.000");

  // Undated stock goes only after every dated batch.
  ASSERT_TRUE(Consume(item, loc, "7"));
  // The 7 takes the last 5 from the batch at 8, then 2 of the 10 undated units, leaving 8.
  EXPECT_EQ(left("8"), "0.000");
  EXPECT_EQ(left("1"), "8.000");
  // One more than the 8 units left. The draw is all or nothing, so the batch still holds 8
  // afterwards. The trailing underscore is there because "short" is a keyword.
  auto short_ = Consume(item, loc, "9");
  ASSERT_FALSE(short_);
  EXPECT_EQ(short_.error().kind, ErrorKind::kInsufficientStock);
  EXPECT_EQ(left("1"), "8.000");

  // Stock set on a row without batches cannot be drawn from batches.
  std::string bare = NewItem("Bare");
  // Setting the stock writes the row but creates no batch, so the row says 5 while there is
  // nothing to draw.
  ASSERT_EQ(SetStock({{"item_id", bare}, {"location_id", loc}, {"current_stock", 5}}).status, 200);
  auto none = Consume(bare, loc, "5");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "insufficient stock");

  // A transfer moves batch by batch and merges into the destination's batch of the same number.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(DB().RunInTx([&](db::Tx& tx) {
      return Svc().TransferBatches(tx, Id(item), Id(loc), Id(other), Decimal(3));
    }));
  }
  // The aggregate would read "3.000,3.000" if the second round had added a batch of its own. At
  // the source, 8 - 2 × 3 leaves 2.
  EXPECT_EQ(Text("SELECT string_agg(quantity_on_hand::text, ',') FROM inventory_batches WHERE "
                 "item_id = $1 AND location_id = $2",
                 {item, other}),
            "6.000");
  EXPECT_EQ(left("1"), "2.000");
}

// A rename wider than the column answers 400 like the same text on creation, not a failure.
TEST_F(Inventory, LocationEditsWiderThanTheirColumnsAreRefused) {
  std::string id = NewLocation("WIDE");
  const std::string path = "/api/v1/inventory/locations/" + id;
  // Both texts are one character past the limit: 100 for the name, 40 for the type. The whole
  // message is compared, so the request type, the field name and the failed rule are all part of
  // what the API promises.
  ExpectError(Admin().Call("PUT", path, {{"name", std::string(101, 'n')}}), 400,
              "Key: 'UpdateLocationRequest.Name' Error:Field validation for 'Name' failed on the "
              "'max' tag");
  ExpectError(Admin().Call("PUT", path, {{"type", std::string(41, 't')}}), 400,
              "Key: 'UpdateLocationRequest.Type' Error:Field validation for 'Type' failed on the "
              "'max' tag");
  // Exactly 100 characters are accepted and come back whole, which pins the limit from the other
  // side.
  auto ok = Admin().Call("PUT", path, {{"name", std::string(100, 'n')}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.Json()["data"]["name"], std::string(100, 'n'));
}

// A location brings its own permission, and that permission decides which locations a staff member
// can list and open. The admin sees them all.
TEST_F(Inventory, LocationsCarryDepartmentPermissionsAndLimitWhatStaffSee) {
  auto r = Admin().Post("/api/v1/inventory/locations",
                        {{"code", "bar "}, {"name", " Bar & Lounge "}, {"type", " bar"}});
  ASSERT_EQ(r.status, 201) << r.body;
  auto bar = r.Json()["data"];
  EXPECT_EQ(bar["code"], "BAR");
  EXPECT_EQ(bar["type"], "BAR");
  EXPECT_EQ(bar["name"], "Bar & Lounge");
  // Creating the location also added a permission row, whose key ends in the lower-cased code.
  EXPECT_EQ(Text("SELECT description FROM permissions WHERE key = 'inventory:location:bar'"),
            "manage BAR inventory department");
  ExpectError(Admin().Post("/api/v1/inventory/locations",
                           {{"code", "Bar"}, {"name", "x"}, {"type", "x"}}),
              409, "location with given code already exists");
  ExpectError(Admin().Post("/api/v1/inventory/locations",
                           {{"code", " "}, {"name", "x"}, {"type", "x"}}),
              400, "invalid input: code, name and type are required");
  // The lookup ignores case: "bar" in the path finds the stored "BAR".
  EXPECT_EQ(Admin().Get("/api/v1/inventory/locations/code/bar").Json()["data"]["id"], bar["id"]);

  std::string bar_id = bar["id"];
  std::string kitchen = NewLocation("KITCHEN-X");
  std::string item = NewItem("Lime");
  ASSERT_EQ(Adjust(item, "4", bar_id).status, 201);
  ASSERT_EQ(Adjust(item, "6", kitchen).status, 201);

  // The first permission opens the inventory department in general, the second narrows it to the
  // bar. Without a permission for the kitchen, its items and movements answer 403.
  auto staff = Admin().NewStaff("barkeeper@example.com",
                                {"inventory:department:manage", "inventory:location:bar"});
  auto mine = staff.Get("/api/v1/inventory/locations").Json()["data"];
  ASSERT_EQ(mine["count"], 1);
  EXPECT_EQ(mine["locations"][0]["code"], "BAR");
  // At least two and not exactly two, since locations created by other tests are counted as well.
  EXPECT_GE(Admin().Get("/api/v1/inventory/locations").Json()["data"]["count"].get<int>(), 2);

  auto own = staff.Get("/api/v1/inventory/locations/" + bar_id + "/items");
  ASSERT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(own.Json()["data"]["items"][0]["item"]["name"], "Lime");
  EXPECT_EQ(staff.Get("/api/v1/inventory/locations/" + bar_id + "/movements").status, 200);
  ExpectError(staff.Get("/api/v1/inventory/locations/" + kitchen + "/items"), 403, "forbidden");
  ExpectError(staff.Get("/api/v1/inventory/locations/" + kitchen + "/movements"), 403,
              "forbidden");
  // The body lacks required fields, yet the answer is 403 and not 400: permission is checked
  // before the input.
  EXPECT_EQ(staff.Post("/api/v1/inventory/locations", {{"code", "X"}}).status, 403);
  EXPECT_EQ(Admin().Get("/api/v1/inventory/locations/" + kitchen + "/items").status, 200);

  // Updates never change the code; delete only deactivates.
  auto upd = Admin().Call("PUT", "/api/v1/inventory/locations/" + kitchen,
                          {{"name", "Hot Kitchen"}, {"type", "kitchen "}, {"code", "NEW"}});
  ASSERT_EQ(upd.status, 200) << upd.body;
  // The code sent in the body was ignored rather than refused, and the other fields were still
  // applied.
  EXPECT_EQ(upd.Json()["data"]["code"], "KITCHEN-X");
  EXPECT_EQ(upd.Json()["data"]["type"], "KITCHEN");
  ExpectError(Admin().Call("PUT", "/api/v1/inventory/locations/" + kitchen, {{"name", " "}}), 400,
              "invalid input: name cannot be empty");
  ASSERT_EQ(Admin().Delete("/api/v1/inventory/locations/" + kitchen).status, 200);
  ExpectError(Admin().Delete(std::string("/api/v1/inventory/locations/") + kMissing), 404,
              "location not found");
  // A deactivated location can still be found by its code, now marked inactive.
  EXPECT_EQ(Admin().Get("/api/v1/inventory/locations/code/KITCHEN-X").Json()["data"]["is_active"],
            false);
}

// A location row holds stock, par level and reorder level, and each can be set without the others.
// Setting stock also rewrites the item's total.
TEST_F(Inventory, LocationStocksSetTotalsAndSuggestReplenishment) {
  std::string a = NewLocation("LS-A");
  std::string b = NewLocation("LS-B");
  std::string item = NewItem("Towels");
  ASSERT_EQ(Adjust(item, "50").status, 201);  // total held nowhere in particular

  // Sending a level alone creates the row, with its stock at zero.
  auto par = SetStock({{"item_id", item}, {"location_id", a}, {"par_level", 10}});
  ASSERT_EQ(par.status, 200) << par.body;
  EXPECT_EQ(par.Json()["data"]["current_stock"], 0);
  ASSERT_EQ(SetStock({{"item_id", item}, {"location_id", a}, {"current_stock", 12}}).status, 200);
  ASSERT_EQ(SetStock({{"item_id", item}, {"location_id", a}, {"reorder_level", 5}}).status, 200);
  EXPECT_EQ(RowStock(item, a), "12.000");  // levels alone keep the stock
  ASSERT_EQ(SetStock({{"item_id", item}, {"location_id", b}, {"current_stock", 8}}).status, 200);
  // The total becomes the sum of the location rows, 12 + 8 = 20. The 50 booked without a location
  // is not kept; adding the changes to it would have given 70.
  EXPECT_EQ(ItemColumn("current_stock", item), "20.000");

  ExpectError(SetStock({{"item_id", item}, {"location_id", a}, {"par_level", -1}}), 400,
              "invalid input: stock and level values cannot be negative");
  ExpectError(SetStock({{"item_id", kMissing}, {"location_id", a}, {"par_level", 1}}), 404,
              "item or location not found");

  // Drops the stock below the reorder level of 5. The suggestion then fills up to the par level:
  // 10 - 3 = 7.
  ASSERT_EQ(SetStock({{"item_id", item}, {"location_id", a}, {"current_stock", 3}}).status, 200);
  auto s = Admin().Get("/api/v1/inventory/replenishment/suggestions?location_id=" + a);
  ASSERT_EQ(s.status, 200) << s.body;
  auto list = s.Json()["data"];
  ASSERT_EQ(list["count"], 1);
  EXPECT_EQ(list["suggestions"][0]["suggested_qty"], 7);
  EXPECT_EQ(list["suggestions"][0]["location_code"], "LS-A");
  EXPECT_EQ(list["suggestions"][0]["item_name"], "Towels");
  ExpectError(Admin().Get("/api/v1/inventory/replenishment/suggestions?location_id=x"), 400,
              "invalid input: invalid uuid");
}

// Figures and texts their columns cannot hold are refused by the binder and change nothing; the
// largest that fit are stored.
TEST_F(Inventory, WhatAColumnCannotHoldIsRefused) {
  std::string loc = NewLocation("COL-LIMITS");
  std::string item = NewItem("Column limits");
  const std::string tag = "' tag";
  // Builds the binder's message for one field and one rule, for example a field failing on 'lte'
  // for a number that is too large or 'max' for a text that is too long.
  auto key = [&](const char* record, const char* field, const char* rule) {
    return std::string("Key: '") + record + "." + field + "' Error:Field validation for '" + field +
           "' failed on the '" + rule + tag;
  };
  struct Case {
    const char* method;
    std::string path;
    json body;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"POST",
       "/api/v1/inventory/items",
       {{"name", "Big"}, {"unit_type", "kg"}, {"reorder_level", 1e10}},
       key("CreateItemRequest", "ReorderLevel", "lte")},
      {"PUT",
       "/api/v1/inventory/items/" + item,
       {{"reorder_level", 1e15}},
       key("UpdateItemRequest", "ReorderLevel", "lte")},
      {"POST",
       "/api/v1/inventory/categories",
       {{"name", "Far"}, {"sort_order", int64_t{1'000'000'000'000'000}}},
       key("CreateItemCategoryRequest", "SortOrder", "lte")},
      {"PUT",
       "/api/v1/inventory/locations/" + loc,
       {{"name", std::string(101, 'n')}},
       key("UpdateLocationRequest", "Name", "max")},
      {"PUT",
       "/api/v1/inventory/locations/" + loc,
       {{"type", std::string(41, 't')}},
       key("UpdateLocationRequest", "Type", "max")},
      {"PUT",
       "/api/v1/inventory/location-stocks",
       {{"item_id", item}, {"location_id", loc}, {"current_stock", 1e7}},
       key("UpsertLocationStockRequest", "CurrentStock", "lte")},
      {"POST",
       "/api/v1/inventory/adjustments",
       {{"item_id", item}, {"quantity_change", -1e15}, {"movement_type", "WASTE"}},
       key("StockAdjustmentRequest", "QuantityChange", "gte")},
      {"POST",
       "/api/v1/inventory/adjustments",
       {{"item_id", item},
        {"quantity_change", 1},
        {"movement_type", "PURCHASE"},
        {"unit_cost", 1e9}},
       key("StockAdjustmentRequest", "UnitCost", "lte")},
  };
  for (const auto& c : cases) {
    // Adds the request body to any failure inside the loop, since the assertion's line number is
    // the same for every case.
    SCOPED_TRACE(c.body.dump());
    ExpectError(Admin().Call(c.method, c.path, c.body), 400, c.text);
  }
  // The refusals came before anything was written: no movement for the item and no row for the
  // category.
  EXPECT_EQ(Text("SELECT COUNT(*)::text FROM stock_movements WHERE item_id = $1", {item}), "0");
  EXPECT_EQ(Text("SELECT COUNT(*)::text FROM item_categories WHERE name = 'Far'"), "0");

  // The largest figure the column holds, with seven digits before the point and three after. It
  // must come back digit for digit.
  auto edge = SetStock(
      {{"item_id", item}, {"location_id", loc}, {"current_stock", json::parse("9999999.999")}});
  ASSERT_EQ(edge.status, 200) << edge.body;
  EXPECT_EQ(RowStock(item, loc), "9999999.999");


  // Each row fits, the item's total over the locations would not: refused, nothing moved.
  std::string other = NewLocation("COL-LIMITS-2");
  const std::string too_much = "invalid input: stock cannot exceed 9999999.999";
  ExpectError(SetStock({{"item_id", item}, {"location_id", other}, {"current_stock", 5}}), 400,
              too_much);
  ExpectError(Adjust(item, "1", other), 400, too_much);
  // One thousandth is the smallest step the column knows, and even that would push the total past
  // the limit.
  ExpectError(Adjust(item, "0.001", loc), 400, too_much);
  // A refusal must not leave an empty stock row behind at the second location.
  EXPECT_EQ(Text("SELECT COUNT(*)::text FROM item_location_stocks WHERE location_id = $1", {other}),
            "0");
  EXPECT_EQ(ItemColumn("current_stock", item), "9999999.999");
}

// Twenty clients each take one unit from a stock of ten. If the check and the write were not under
// one lock, two requests could see the same last unit and both take it.
TEST_F(Inventory, ParallelDecreasesNeverOversell) {
  std::string loc = NewLocation("PAR");
  std::string item = NewItem("Limes");
  ASSERT_EQ(Adjust(item, "10", loc).status, 201);
  // Read once before the threads start, so that they all send the same token and none has to log
  // in.
  std::string token = Admin().token();
  auto results = testing::ParallelRequests(
      20,
      [&](int, testing::HttpClient& client) {
        return client.Post("/api/v1/inventory/adjustments",
                           json{{"item_id", item},
                                {"location_id", loc},
                                {"quantity_change", -1},
                                {"movement_type", "WASTE"}},
                           {{"Authorization", "Bearer " + token}});
      },
      Url());
  int ok = 0, refused = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message;
    if (r->status == 201) ++ok;
    if (r->status == 409) ++refused;
  }
  // The two counts must add up to 20, so a request that ended in any other status, such as 500,
  // shows here as well.
  EXPECT_EQ(ok, 10);
  EXPECT_EQ(refused, 10);
  EXPECT_EQ(RowStock(item, loc), "0.000");
  EXPECT_EQ(ItemColumn("current_stock", item), "0.000");
}

// Runs three kinds of writer against one item at once: adjustments over HTTP, consumptions and
// receipts in process. Which of them find enough stock depends on timing, so the end figure isn't
// fixed. The test compares the stock with the sum of the recorded movements instead.
TEST_F(Inventory, MixedParallelWritersKeepRowsEqualToTheirMovements) {
  std::string loc = NewLocation("MIX");
  std::string item = NewItem("Flour");
  ASSERT_TRUE(Receive(item, loc, "20", "10"));
  std::string token = Admin().token();
  std::atomic<int> failures = 0;
  auto results = testing::ParallelRequests(
      30,
      [&](int i, testing::HttpClient& client) -> Result<HttpResponse> {
        HttpResponse out;
        // Ten requests of each kind. Among the adjustments, even i adds 1.25 and odd i takes 2.5,
        // so increases and decreases meet as well.
        switch (i % 3) {
          case 0:
            return client.Post("/api/v1/inventory/adjustments",
                               json{{"item_id", item},
                                    {"location_id", loc},
                                    {"quantity_change", i % 2 ? -2.5 : 1.25},
                                    {"movement_type", "MANUAL_COUNT"},
                                    {"unit_cost", 11}},
                               {{"Authorization", "Bearer " + token}});
          case 1: {
            auto c = Consume(item, loc, "1.5");
            // Translates the in-process result into the status the HTTP route would give, so one
            // loop can judge all three kinds. Running out of stock is a legitimate 409; any other
            // error, such as a deadlock reported by the database, becomes 500 and fails the test.
            out.status = c ? 201 : (c.error().kind == ErrorKind::kInsufficientStock ? 409 : 500);
            if (!c && out.status == 500) out.body = c.error().message;
            return out;
          }
          default: {
            auto st = Receive(item, loc, "2", i % 2 ? "9.5" : "12");
            out.status = st ? 201 : 500;
            if (!st) out.body = st.error().message;
            return out;
          }
        }
      },
      Url());
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_NE(r->status, 500) << r->body;
    if (r->status >= 500) ++failures;
  }
  EXPECT_EQ(failures, 0);
  // Compared inside the database, on exact decimals. The opening receipt guarantees at least one
  // movement; without any, the sum would be NULL and the text "<null>".
  EXPECT_EQ(Text("SELECT (s.current_stock = (SELECT SUM(quantity_change) FROM stock_movements m "
                 "WHERE m.item_id = s.item_id AND m.location_id = s.location_id))::text FROM "
                 "item_location_stocks s WHERE s.item_id = $1 AND s.location_id = $2",
                 {item, loc}),
            "true");
  EXPECT_EQ(Text("SELECT (i.current_stock = (SELECT SUM(quantity_change) FROM stock_movements m "
                 "WHERE m.item_id = i.id))::text FROM items i WHERE i.id = $1",
                 {item}),
            "true");
  // Receipts running side by side must not draw the same batch number.
  EXPECT_EQ(Text("SELECT (COUNT(*) = COUNT(DISTINCT batch_no))::text FROM inventory_batches "
                 "WHERE item_id = $1",
                 {item}),
            "true");
}

TEST_F(Inventory, ReceiptsOfManyLinesInOppositeOrdersAllLand) {
  std::string a = NewLocation("ML-A");
  std::string b = NewLocation("ML-B");
  std::string x = NewItem("Line X");
  std::string y = NewItem("Line Y");
  uint64_t user = AdminId();
  // Each receipt lists its lines in its own order; the locks are taken up front in the module's.
  auto receipt = [&](bool reversed) {
    std::vector<inventory::InboundReceipt> lines = {
        {Id(x), Id(a), user, Decimal("1.5"), Decimal("10")},
        {Id(y), Id(b), user, Decimal("2"), Decimal("20")},
        {Id(x), Id(b), user, Decimal("0.25"), Decimal("30")},
    };
    // Odd-numbered requests apply the lines back to front. Were the locks taken line by line, two
    // receipts could each hold a row the other needs, and the database would abort one of them.
    if (reversed) std::reverse(lines.begin(), lines.end());
    return DB().RunInTx([&](db::Tx& tx) -> Status {
      std::vector<inventory::StockKey> keys;
      for (const auto& l : lines) keys.push_back({l.item_id, l.location_id});
      // Collects the keys of all lines and locks them in a single call, so the order of the lines
      // no longer matters. Only then are the lines applied, within the same transaction.
      if (auto locked = Svc().LockForStockChange(tx, keys, true, user); !locked) {
        return Fail(locked.error());
      }
      for (const auto& l : lines) {
        if (auto st = Svc().ApplyInbound(tx, l); !st) return st;
      }
      return Ok();
    });
  };
  auto results = testing::ParallelRequests(
      16,
      [&](int i, testing::HttpClient&) -> Result<HttpResponse> {
        auto st = receipt(i % 2 == 1);
        HttpResponse out;
        out.status = st ? 201 : 500;
        if (!st) out.body = st.error().message;
        return out;
      },
      Url());
  for (const auto& r : results) EXPECT_EQ(r->status, 201) << r->body;
  EXPECT_EQ(ItemColumn("current_stock", x), "28.000");  // 16 × 1.75
  // Y comes once per receipt: 16 × 2. X is split over two locations, 16 × 1.5 = 24 at the first
  // and 16 × 0.25 = 4 at the second, which together make its total of 28.
  EXPECT_EQ(ItemColumn("current_stock", y), "32.000");
  EXPECT_EQ(RowStock(x, a), "24.000");
  EXPECT_EQ(RowStock(x, b), "4.000");
  // Every receipt brings 1.5 @ 10 and 0.25 @ 30: (15 + 7.5) / 1.75 = 12.857142…
  EXPECT_EQ(ItemColumn("moving_average_cost", x), "12.8571");
}

TEST_F(Inventory, SampleSeedIsWrittenOnceAndAsListed) {
  // The second run must succeed and add nothing, which the exact counts below confirm. BAR may
  // already exist from another test, and the seed has to cope with that too.
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(inventory::SeedSampleLocations(DB()));
    ASSERT_TRUE(inventory::SeedSampleItems(DB()));
  }
  EXPECT_EQ(Text("SELECT string_agg(code, ',' ORDER BY code) FROM locations WHERE code IN "
                 "('MAIN-KITCHEN', 'BAR', 'HSKP-STORE', 'DRY-STORE', 'COLD-STORE')"),
            "BAR,COLD-STORE,DRY-STORE,HSKP-STORE,MAIN-KITCHEN");
  // In LIKE, "_" stands for exactly one character, so this counts SKUs that end in "-00" and one
  // more character.
  EXPECT_EQ(Text("SELECT COUNT(*)::text FROM items WHERE sku LIKE '%-00_'"), "30");
  // Written as listed: units outside the item routes' list are kept.
  EXPECT_EQ(Text("SELECT unit_type || ' ' || current_stock::text || ' ' || "
                 "moving_average_cost::text || ' ' || last_purchase_cost::text FROM items WHERE "
                 "sku = 'PROT-EGGS-001'"),
            "dozen 20.000 420.0000 420.0000");
  // The seed writes opening stock straight into the item, without a movement. For seeded items the
  // sum of movements therefore doesn't equal the stock.
  EXPECT_EQ(Text("SELECT COUNT(*)::text FROM stock_movements m JOIN items i ON i.id = m.item_id "
                 "WHERE i.sku = 'PROT-EGGS-001'"),
            "0");
}

// Names are trimmed before they are compared, and the same uniqueness rule holds for creating and
// renaming.
TEST_F(Inventory, CategoriesAreUniqueByNameAndListedInSortOrder) {
  auto mk = [&](const char* name, int order) {
    return Admin().Post("/api/v1/inventory/categories", {{"name", name}, {"sort_order", order}});
  };
  ASSERT_EQ(mk("Zeta", 1).status, 201);
  auto beta = mk(" Beta ", 2);
  ASSERT_EQ(beta.status, 201);
  EXPECT_EQ(beta.Json()["data"]["name"], "Beta");
  // Shares sort order 2 with Beta and is created after it, so the listing below shows that ties go
  // by name and not by creation.
  ASSERT_EQ(mk("Alpha", 2).status, 201);
  // The order is a 32-bit column: beyond it is refused as input, not failed at the database.
  EXPECT_EQ(
      Admin()
          .Post("/api/v1/inventory/categories", {{"name", "Last"}, {"sort_order", 2147483647}})
          .status,
      201);
  // Posted directly because mk takes an int, which cannot hold 2147483648, one more than the
  // largest 32-bit value.
  ExpectError(Admin().Post("/api/v1/inventory/categories",
                           {{"name", "Beyond"}, {"sort_order", 2147483648LL}}),
              400,
              "Key: 'CreateItemCategoryRequest.SortOrder' Error:Field validation for 'SortOrder' "
              "failed on the 'lte' tag");
  ExpectError(mk("Beta", 9), 409, "category with that name already exists");
  ExpectError(mk(" ", 0), 400, "invalid input: category name is required");
  auto names = Admin().Get("/api/v1/inventory/categories").Json()["data"]["categories"];
  ASSERT_GE(names.size(), 3u);
  // Zeta comes first only while no other category in the database sorts ahead of it, so other
  // tests should not leave one with an order below 1.
  EXPECT_EQ(names[0]["name"], "Zeta");
  EXPECT_EQ(names[1]["name"], "Alpha");
  std::string id = beta.Json()["data"]["id"];
  ExpectError(Admin().Call("PUT", "/api/v1/inventory/categories/" + id, {{"name", "Zeta"}}), 409,
              "category with that name already exists");
  std::string item = NewItem("Tagged", {{"category_id", id}});
  auto listed = Admin().Get("/api/v1/inventory/items?category_id=" + id).Json()["data"];
  ASSERT_EQ(listed["count"], 1);
  // The listing embeds the category as an object, while reading a single item leaves the key out
  // entirely.
  EXPECT_EQ(listed["items"][0]["category"]["name"], "Beta");
  EXPECT_FALSE(Admin().Get("/api/v1/inventory/items/" + item).Json()["data"].contains("category"));
  // The category can be deleted although an item still refers to it.
  ASSERT_EQ(Admin().Delete("/api/v1/inventory/categories/" + id).status, 200);
  // A malformed id is the caller's mistake, not a failure of the server.
  ExpectError(Admin().Delete("/api/v1/inventory/categories/nope"), 400,
              "invalid input: invalid uuid");
  ExpectError(Admin().Delete("/api/v1/inventory/locations/nope"), 400,
              "invalid input: invalid uuid");
}

}  // namespace
}  // namespace dorvex
