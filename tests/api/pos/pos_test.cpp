/*
 * Places POS orders and maintains the menu and recipes over the HTTP API, then checks both the
 * answers and the PostgreSQL rows behind them. Suite setup starts one server and creates the
 * "Mains" category and the kitchen location on which later helpers rely. Items, stock and batches
 * are inserted by SQL, while recipes, dishes, bills and reservations go through the API. An order
 * takes its prices from the menu, draws stock through the dish's recipe and, for a pay-later
 * guest, adds lines to the bill of the stay. The tests share one database and are not all
 * independent: the opening test must run first, and the one after it uses its dish.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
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

// SetUpTestSuite runs before any fixture object exists, so the helpers it uses are static. Helpers
// that call the API need admin_ and are therefore instance members.
class Pos : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseBootstrapAdmin();
    server_ = TestServer::Start().release();
    db_ = new std::shared_ptr<db::Database>(*db::Connect(TestDatabase::Shared().url()));
    // admin_ is only made per test, so suite setup needs a session of its own.
    ApiSession admin = ApiSession::Admin(server_->BaseUrl());
    // NewDish files its dishes under "Mains", and a dish cannot name a category that does not
    // exist.
    ASSERT_EQ(admin.Post("/api/v1/pos/menu-categories", {{"name", "Mains"}}).status, 201);
    // Needs db_, so it has to come after the connect. The id lives on the heap until
    // TearDownTestSuite frees it.
    kitchen_ = new std::string(NewLocation("KITCHEN"));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete db_;
    delete kitchen_;
  }

  void SetUp() override { admin_ = std::make_unique<ApiSession>(ApiSession::Admin(Url())); }

  static std::string Url() { return server_->BaseUrl(); }
  static db::Database& DB() { return **db_; }
  const ApiSession& Admin() { return *admin_; }
  static std::string Kitchen() { return *kitchen_; }

  // SQL NULL and an empty text both read as "". A failed query gives "" as well, but also marks
  // the test as failed.
  static std::string Text(const std::string& sql, const db::Params& params = {}) {
    auto row = DB().QueryRow(sql, params);
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    return row && !row->IsNull(0) ? row->Text(0) : "";
  }
  // Returns -1 for a failed query, which no count(*) can produce.
  static int64_t Count(const std::string& sql, const db::Params& params = {}) {
    auto row = DB().QueryRow(sql, params);
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    return row ? row->Int64(0) : -1;
  }
  // Supplies updated_by for stock rows that are written by SQL instead of through the API.
  static std::string AdminId() { return Text("SELECT id::text FROM users WHERE email = 'admin@example.com'"); }
  // The code doubles as the name, and RETURNING hands the generated id back from the insert
  // itself.
  static std::string NewLocation(const std::string& code) {
    return Text("INSERT INTO locations (code, name, type, created_at, updated_at) VALUES ($1, $1, "
                "'KITCHEN', now(), now()) RETURNING id::text",
                {code});
  }
  // The average cost matters only where the batches carry cost 0; consumption then books at this
  // value, as the flour case shows.
  static std::string NewItem(const std::string& name, const std::string& average_cost = "0") {
    return Text("INSERT INTO items (name, unit_type, moving_average_cost, created_at, updated_at) "
                "VALUES ($1, 'KG', $2, now(), now()) RETURNING id::text",
                {name, average_cost});
  }
  // The stock row at a location (and the item's total), without batches.
  static void SetStock(const std::string& item, const std::string& location,
                       const std::string& qty) {
    // The upsert replaces the quantity and does not add to it: 0.22 followed by 0.21 leaves 0.21.
    // A failed ASSERT here ends this helper, not the test that called it.
    ASSERT_TRUE(DB().Exec(
        "INSERT INTO item_location_stocks (item_id, location_id, current_stock, updated_by, "
        "created_at, updated_at) VALUES ($1, $2, $3, $4, now(), now()) ON CONFLICT (item_id, location_id) DO UPDATE "
        "SET current_stock = EXCLUDED.current_stock",
        {item, location, qty, AdminId()}));
    // The item row repeats the sum over its locations, so it is recomputed after each change to
    // keep the two in step.
    ASSERT_TRUE(DB().Exec("UPDATE items SET current_stock = (SELECT sum(current_stock) FROM "
                          "item_location_stocks WHERE item_id = $1) WHERE id = $1",
                          {item}));
  }
  // Does not touch the stock row. The caller has to set a stock that matches the batches, such as
  // 20 for two batches of 10.
  static void AddBatch(const std::string& item, const std::string& location, const std::string& no,
                       const std::string& qty, const std::string& cost,
                       const std::string& expiry) {
    ASSERT_TRUE(DB().Exec(
        "INSERT INTO inventory_batches (item_id, location_id, batch_no, quantity_on_hand, "
        "unit_cost, received_at, expiry_date, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, "
        "now(), $6::timestamptz, now(), now())",
        {item, location, no, qty, cost, expiry}));
  }
  // Stock with one batch covering it.
  static void Stocked(const std::string& item, const std::string& location,
                      const std::string& qty, const std::string& cost = "100") {
    // Both writes are needed, because consumption draws from batches: a stock row without them is
    // refused, as the salt case shows.
    SetStock(item, location, qty);
    AddBatch(item, location, "B-" + item.substr(0, 8), qty, cost, "2031-01-01T00:00:00Z");
  }
  // The column carries three decimals, so ten units read as "10.000".
  std::string StockAt(const std::string& item, const std::string& location) {
    return Text("SELECT current_stock::text FROM item_location_stocks WHERE item_id = $1 AND "
                "location_id = $2",
                {item, location});
  }

  // The name also serves as the code. Each call needs a new name, because a repeated name or code
  // is refused with 409.
  std::string NewRecipe(const std::string& name, json lines) {
    auto r = Admin().Post("/api/v1/inventory/recipes",
                          {{"name", name}, {"code", name}, {"lines", lines}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"]["id"];
  }
  // Null arguments are left out of the body. A dish without a recipe, such as CHK1, can be ordered
  // with no stock set up. The whole object is returned so that tests can read more than the id.
  json NewDish(const std::string& name, json price, json recipe = nullptr,
               json location = nullptr) {
    json body = {{"name", name}, {"code", name}, {"category", "Mains"}, {"price", price}};
    if (!recipe.is_null()) body["recipe_id"] = recipe;
    if (!location.is_null()) body["inventory_location_id"] = location;
    auto r = Admin().Post("/api/v1/pos/menu-items", body);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"];
  }
  // A dish cooked in the kitchen from one ingredient, one unit per serving.
  std::pair<std::string, std::string> StockDish(const std::string& name, const std::string& stock) {
    // One unit per serving makes the stock equal to the servings that can be sold: "15" allows 15
    // orders of one. The pair holds the dish id first and the item id second.
    std::string item = NewItem(name + " base");
    Stocked(item, Kitchen(), stock);
    std::string recipe = NewRecipe(name + "-R", json::array({{{"item_id", item}, {"quantity", 1}}}));
    return {NewDish(name, 500, recipe, Kitchen())["id"], item};
  }

  HttpResponse Order(json body) { return Admin().Post("/api/v1/pos/orders", body); }
  static json Line(const std::string& dish, json qty = 1) {
    return {{"menu_item_id", dish}, {"quantity", qty}};
  }

  // A stay's bill holding `amount` of room charges, for a reservation id of its own.
  std::string StayBill(const std::string& reservation, json amount) {
    // The tests pass made-up reservation ids and create no reservation for them. A later pay-later
    // order with the same id is charged to this bill.
    auto b = Admin().Post("/api/v1/billing/bills", {{"reservation_id", reservation},
                                                    {"guest_name", "Room 204"},
                                                    {"bill_type", "GUEST"}});
    EXPECT_EQ(b.status, 201) << b.body;
    std::string id = b.Json()["data"]["id"];
    auto line = Admin().Post("/api/v1/billing/bills/" + id + "/items",
                             {{"item_type", "ROOM"},
                              {"description", "Room 204"},
                              {"quantity", 1},
                              {"unit_price", amount}});
    EXPECT_EQ(line.status, 201) << line.body;
    return id;
  }
  // A reservation on the given board plan, in the future (its status does not matter here).
  std::string Reservation(const std::string& plan, int n) {
    // `n` keeps type code, room number and phone distinct between calls. The room needs the type's
    // id, and the reservation needs the guest's and the room's, which fixes the order of the
    // steps.
    auto type = Admin().Post("/api/v1/rooms/types", {{"name", "Type " + std::to_string(n)},
                                                     {"code", "PT" + std::to_string(n)},
                                                     {"base_rate", 5000}});
    EXPECT_EQ(type.status, 201) << type.body;
    auto room = Admin().Post("/api/v1/rooms", {{"room_number", "P" + std::to_string(n)},
                                               {"room_type_id", type.Json()["data"]["id"]}});
    EXPECT_EQ(room.status, 201) << room.body;
    auto guest = Admin().Post("/api/v1/guests", {{"name", "Guest " + std::to_string(n)},
                                                 {"phone", "07700000" + std::to_string(10 + n)}});
    EXPECT_EQ(guest.status, 201) << guest.body;
    // The month is 1 + n % 8, so it stays between 1 and 8 and fits the single digit after
    // "2031-0": n = 1 gives 2031-02 and n = 2 gives 2031-03.
    auto r = Admin().Post(
        "/api/v1/reservations",
        {{"guest_id", guest.Json()["data"]["id"]},
         {"booking_type", plan},
         {"check_in", "2031-0" + std::to_string(1 + n % 8) + "-10T14:00"},
         {"check_out", "2031-0" + std::to_string(1 + n % 8) + "-12T11:00"},
         {"rooms", json::array({{{"room_id", room.Json()["data"]["id"]}, {"room_rate", 5000},
                                 {"adults", 2}}})}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"]["id"];
  }

  static inline TestServer* server_ = nullptr;
  static inline std::shared_ptr<db::Database>* db_ = nullptr;
  static inline std::string* kitchen_ = nullptr;
  std::unique_ptr<ApiSession> admin_;
};

// Runs first: the first order of the database is POS-00001.
TEST_F(Pos, CashWalkInIsPricedFromTheMenuAndCompleted) {
  auto chk = NewDish("CHK1", 1100);
  // Sent in lower case; the answer must carry it back as SERVICE_CHARGE.
  json charge = {{"charge_config_id", "11111111-1111-4111-8111-111111111111"},
                 {"name", "Service Charge"},
                 {"charge_type", "service_charge"},
                 {"amount_type", "percentage"},
                 {"rate", 10},
                 {"amount", 220}};
  // Two at 1100 make 2200. Less 220 discount, plus 220 charge and 237.6 tax, that is 2437.6, and
  // 2500 tendered leaves 62.4 change. The request states no unit price, so the 1100 has to come
  // from the menu.
  auto r = Order({{"order_type", " walk_in "},
                  {"payment_method", "cash"},
                  {"items", json::array({Line(chk["id"], 2)})},
                  {"discount_total", 220},
                  {"charge_total", 220},
                  {"tax_amount", 237.6},
                  {"tender_amount", 2500},
                  {"change_amount", 62.4},
                  {"applied_charges", json::array({charge})},
                  {"notes", "Promo applied"}});
  ASSERT_EQ(r.status, 201) << r.body;
  json o = r.Json()["data"];
  EXPECT_EQ(o["order_number"], "POS-00001");
  EXPECT_EQ(o["status"], "COMPLETED");
  EXPECT_EQ(o["order_type"], "WALK_IN");
  EXPECT_EQ(o["payment_method"], "CASH");
  EXPECT_EQ(o["sub_total"], 2200);
  EXPECT_EQ(o["grand_total"], 2437.6);
  EXPECT_EQ(o["change_amount"], 62.4);
  EXPECT_TRUE(o["bill_id"].is_null());
  ASSERT_EQ(o["items"].size(), 1u);
  EXPECT_EQ(o["items"][0]["unit_price"], 1100);
  EXPECT_EQ(o["items"][0]["amount"], 2200);
  ASSERT_EQ(o["applied_charges"].size(), 1u);
  EXPECT_EQ(o["applied_charges"][0]["charge_type"], "SERVICE_CHARGE");
  // The column keeps two decimals, so 2437.6 is stored as 2437.60.
  EXPECT_EQ(Text("SELECT grand_total::text FROM pos_orders WHERE order_number = 'POS-00001'"),
            "2437.60");

  // The list leaves the charges out; the single read has them.
  auto list = Admin().Get("/api/v1/pos/orders?status=completed&limit=0");
  ASSERT_EQ(list.status, 200);
  EXPECT_TRUE(list.Json()["data"]["orders"][0]["applied_charges"].is_null());
  auto one = Admin().Get("/api/v1/pos/orders/" + std::string(o["id"]));
  EXPECT_EQ(one.Json()["data"]["applied_charges"].size(), 1u);
}

TEST_F(Pos, PayLaterGuestOrderGoesOnTheStayBill) {
  // Relies on the test above: its dish must head the menu, and its order must have taken POS-00001
  // for this one to become POS-00002.
  auto chk = Admin().Get("/api/v1/pos/menu-items").Json()["data"]["menu_items"][0];
  ASSERT_EQ(chk["code"], "CHK1");
  auto pkg = NewDish("BFAST", 900);
  const std::string stay = "44444444-4444-4444-8444-444444444444";
  std::string bill = StayBill(stay, 42000);
  // No payment method is sent. A pay-later guest order is COMPLETED at once, because the debt
  // moves to the bill found by the reservation id.
  auto r = Order({{"order_type", "GUEST"},
                  {"reservation_id", stay},
                  {"guest_name", "Room 204"},
                  {"pay_later", true},
                  {"items", json::array({Line(chk["id"], 2),
                                         {{"menu_item_id", pkg["id"]}, {"is_package", true}}})},
                  {"discount_total", 220},
                  {"charge_total", 220},
                  {"tax_amount", 237.6},
                  {"applied_charges",
                   json::array({{{"charge_config_id", "11111111-1111-4111-8111-111111111111"},
                                 {"name", "Service Charge"},
                                 {"charge_type", "SERVICE_CHARGE"},
                                 {"amount_type", "PERCENTAGE"},
                                 {"rate", 10},
                                 {"amount", 220}}})}});
  ASSERT_EQ(r.status, 201) << r.body;
  json o = r.Json()["data"];
  EXPECT_EQ(o["order_number"], "POS-00002");
  EXPECT_EQ(o["status"], "COMPLETED");
  EXPECT_EQ(o["bill_id"], bill);
  EXPECT_EQ(o["payment_method"], "");
  // is_package sets the line's amount to 0 but keeps the menu price of 900 on record.
  EXPECT_EQ(o["items"][1]["amount"], 0);
  EXPECT_EQ(o["items"][1]["unit_price"], 900);
  EXPECT_EQ(Text("SELECT payment_method FROM pos_orders WHERE id = $1", {std::string(o["id"])}),
            "");

  auto b = Admin().Get("/api/v1/billing/bills/" + bill).Json()["data"];
  std::vector<std::string> lines;
  // dump() writes the number as the JSON holds it, hence 42000 without decimals. Collecting into a
  // vector checks the order of the lines as well as their content.
  for (const auto& i : b["items"]) {
    lines.push_back(std::string(i["item_type"]) + " " + std::string(i["description"]) + " " +
                    i["amount"].dump());
  }
  // The package line is on the bill at 0.00, as the order charged it.
  EXPECT_EQ(lines, (std::vector<std::string>{"ROOM Room 204 42000", "POS CHK1 2200",
                                             "POS BFAST 0",
                                             "SERVICE Service Charge (POS-00002) 220",
                                             "DISCOUNT POS Discount (POS-00002) 220"}));
  // 42000 room + 2200 dishes + 220 service - 220 discount + 237.60 tax = 44437.60. The discount
  // line is listed as a positive 220 yet is subtracted, and the tax is in the total without a line
  // of its own.
  EXPECT_EQ(Text("SELECT grand_total::text FROM bills WHERE id = $1", {bill}), "44437.60");
}

// The same order is sent for a stay on BB, which is a meal plan, and one on RO, which is not in
// the accepted list. comp_override lifts the plan rule, while a blank reason is refused even on
// BB.
TEST_F(Pos, ComplimentaryOrdersFollowTheMealPlanRule) {
  auto dish = NewDish("OMELET", 750);
  const std::string bb = Reservation("BB", 1);
  const std::string ro = Reservation("RO", 2);
  // Sends CASH and a tax of 50 although the order is free. The answer must show COMPLIMENTARY and
  // zero tax, so the server replaces these values and does not refuse them. `extra` is merged last
  // and supplies the reason or the override.
  auto comp = [&](const std::string& res, json extra) {
    json body = {{"order_type", "GUEST"},
                 {"reservation_id", res},
                 {"is_complimentary", true},
                 {"payment_method", "CASH"},
                 {"tax_amount", 50},
                 {"items", json::array({Line(dish["id"], 2)})}};
    body.update(extra);
    return Order(body);
  };
  auto ok = comp(bb, {{"comp_reason", " birthday "}});
  ASSERT_EQ(ok.status, 201) << ok.body;
  json o = ok.Json()["data"];
  // The request does not carry the plan, so it has to come from the reservation.
  EXPECT_EQ(o["booking_type"], "BB");
  EXPECT_EQ(o["payment_method"], "COMPLIMENTARY");
  EXPECT_EQ(o["grand_total"], 0);
  EXPECT_EQ(o["tax_amount"], 0);
  EXPECT_EQ(o["items"][0]["amount"], 0);
  EXPECT_EQ(o["applied_charges"], json::array());
  EXPECT_EQ(o["status"], "COMPLETED");
  EXPECT_EQ(o["comp_reason"], "birthday");

  const std::string refused =
      "invalid input: complimentary orders are only allowed for guests on a meal plan "
      "(BB/HB/FB); set comp_override for house/owner meals";
  ExpectError(comp(ro, {{"comp_reason", "x"}}), 400, refused);
  EXPECT_EQ(comp(ro, {{"comp_reason", "owner"}, {"comp_override", true}}).status, 201);
  ExpectError(comp(bb, {{"comp_reason", "  "}}), 400,
              "invalid input: comp_reason is required for complimentary orders");

  // The permission to manage orders does not cover free ones. Plan and reason are valid in this
  // request, which leaves the missing permission as the cause of the 403.
  ApiSession waiter = Admin().NewStaff("waiter@example.com", {"pos:orders:manage"});
  json body = {{"order_type", "GUEST"},
               {"reservation_id", bb},
               {"is_complimentary", true},
               {"comp_reason", "x"},
               {"items", json::array({Line(dish["id"])})}};
  ExpectError(waiter.Post("/api/v1/pos/orders", body), 403,
              "you do not have permission to create complimentary orders");
}

// A walk-in has no stay bill to take the debt, so paying later leaves the order OPEN until the
// complete call. That transition happens once: a second complete, or a cancel after it, finds no
// open order and answers 404.
TEST_F(Pos, PayLaterWalkInStaysOpenUntilCompleted) {
  auto dish = NewDish("TEA", 150);
  auto r = Order({{"order_type", "WALK_IN"},
                  {"pay_later", true},
                  {"items", json::array({Line(dish["id"], 0)})}});
  ASSERT_EQ(r.status, 201) << r.body;
  json o = r.Json()["data"];
  EXPECT_EQ(o["status"], "OPEN");
  EXPECT_EQ(o["items"][0]["quantity"], 1);  // 0 is taken as 1
  EXPECT_TRUE(o["bill_id"].is_null());
  const std::string id = o["id"];
  auto done = Admin().Post("/api/v1/pos/orders/" + id + "/complete", json::object());
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.Json()["data"]["status"], "COMPLETED");
  ExpectError(Admin().Post("/api/v1/pos/orders/" + id + "/complete", json::object()), 404,
              "POS order not found or not open");
  ExpectError(Admin().Post("/api/v1/pos/orders/" + id + "/cancel", json::object()), 404,
              "POS order not found or not open");
  ExpectError(Admin().Get("/api/v1/pos/orders/00000000-0000-4000-8000-000000000000"), 404,
              "POS order not found");
}

TEST_F(Pos, OrderInputIsCheckedBeforeAnythingIsStored) {
  auto dish = NewDish("SOUP", 400);
  // Taken as a baseline because earlier tests leave orders behind; the check at the end is on the
  // difference, not on an empty table.
  const int64_t before = Count("SELECT count(*) FROM pos_orders");
  struct Case {
    json body;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{{"order_type", "TAKEAWAY"}}, "invalid input: order_type must be GUEST or WALK_IN"},
      {{{"order_type", "GUEST"}}, "invalid input: reservation_id is required for guest orders"},
      {{{"order_type", "WALK_IN"}, {"tax_amount", -1}},
       "invalid input: tax_amount cannot be negative"},
      {{{"order_type", "WALK_IN"},
        {"items", json::array({Line("00000000-0000-4000-8000-000000000001")})}},
       "invalid input: menu item not found: 00000000-0000-4000-8000-000000000001"},
  };
  for (const auto& c : cases) {
    json body = {{"items", json::array({Line(dish["id"])})}};
    // The case's keys are laid over a usable item list, so a case states just what it changes. The
    // last case replaces the list itself with an unknown dish.
    body.update(c.body);
    ExpectError(Order(body), 400, c.text);
  }
  EXPECT_EQ(Order({{"order_type", "WALK_IN"}, {"items", json::array()}}).status, 400);
  EXPECT_EQ(Count("SELECT count(*) FROM pos_orders"), before);
}

TEST_F(Pos, MenuCategoriesAndItems) {
  // Suite setup has already created "Mains", so this is a duplicate.
  ExpectError(Admin().Post("/api/v1/pos/menu-categories", {{"name", "Mains"}}), 409,
              "category already exists");
  auto drinks = Admin().Post("/api/v1/pos/menu-categories", {{"name", "Drinks"}});
  ASSERT_EQ(drinks.status, 201);
  const std::string drinks_id = drinks.Json()["data"]["id"];
  ExpectError(Admin().Post("/api/v1/pos/menu-items", {{"name", "Cola"}, {"code", "cola"},
                                                      {"category", "Juices"}, {"price", 200}}),
              400, "invalid input: category \"Juices\" does not exist");
  EXPECT_EQ(Admin().Post("/api/v1/pos/menu-items", {{"name", "Cola"}, {"code", "cola"},
                                                    {"category", "Drinks"}, {"price", 0}})
                .status,
            400);  // the binder takes 0 as missing
  // 199.999 is rounded to two decimals and comes back as 200, and the code is trimmed and
  // upper-cased. With no recipe there is no stock to judge by, so is_available is null instead of
  // true or false.
  auto cola = Admin().Post("/api/v1/pos/menu-items", {{"name", " Cola "}, {"code", " cola "},
                                                      {"category", "Drinks"}, {"price", 199.999}});
  ASSERT_EQ(cola.status, 201) << cola.body;
  EXPECT_EQ(cola.Json()["data"]["code"], "COLA");
  EXPECT_EQ(cola.Json()["data"]["price"], 200);
  EXPECT_TRUE(cola.Json()["data"]["is_available"].is_null());
  ExpectError(Admin().Post("/api/v1/pos/menu-items", {{"name", "Cola 2"}, {"code", "COLA"},
                                                      {"category", "Drinks"}, {"price", 1}}),
              409, "menu item with given code already exists");
  const std::string cola_id = cola.Json()["data"]["id"];
  // Create refuses a price of 0, but update takes it, so here a zero is told apart from a missing
  // key. The name is not sent and must survive.
  auto zero = Admin().Call("PUT", "/api/v1/pos/menu-items/" + cola_id,
                           {{"price", 0}, {"sort_order", 2}});
  ASSERT_EQ(zero.status, 200) << zero.body;
  EXPECT_EQ(zero.Json()["data"]["price"], 0);
  EXPECT_EQ(zero.Json()["data"]["name"], "Cola");
  // NewDish puts LIME under "Mains"; the PUT moves it, which brings "Drinks" to the 2 items that
  // the refusal below counts.
  auto lime = NewDish("LIME", 300);
  ASSERT_TRUE(Admin().Call("PUT", "/api/v1/pos/menu-items/" + std::string(lime["id"]),
                           {{"category", "Drinks"}}).status == 200);
  ExpectError(Admin().Delete("/api/v1/pos/menu-categories/" + drinks_id), 409,
              "resource conflict: category is in use by 2 menu item(s)");

  // The ids are listed in the wanted order. LIME and then COLA must lead the unfiltered menu too,
  // ahead of the dishes left by earlier tests.
  auto reorder = Admin().Post("/api/v1/pos/menu-items/reorder",
                              {{"order", json::array({lime["id"], cola_id})}});
  ASSERT_EQ(reorder.status, 200);
  auto menu = Admin().Get("/api/v1/pos/menu-items?category=drinks").Json()["data"];
  EXPECT_EQ(menu["count"], 2);  // whatever the case of the filter
  auto all = Admin().Get("/api/v1/pos/menu-items").Json()["data"]["menu_items"];
  EXPECT_EQ(all[0]["code"], "LIME");
  EXPECT_EQ(all[1]["code"], "COLA");

  auto renamed = Admin().Patch("/api/v1/pos/menu-categories/" + drinks_id, {{"name", "Bar"}});
  ASSERT_EQ(renamed.status, 200);
  ExpectError(Admin().Patch("/api/v1/pos/menu-categories/" + drinks_id, {{"name", "Mains"}}), 409,
              "category name already exists");
  // This id was refused above while two dishes used it under the name "Drinks". After the rename
  // to "Bar" the delete goes through, and a repeat finds nothing.
  EXPECT_EQ(Admin().Delete("/api/v1/pos/menu-categories/" + drinks_id).status, 200);
  ExpectError(Admin().Delete("/api/v1/pos/menu-categories/" + drinks_id), 404,
              "category not found");
}

// One serving needs 0.2 × 1.10 = 0.22, so 0.22 is just enough and 0.21 is not, though it would
// cover the 0.2 without waste. No batches are added, so availability here follows the stock row.
TEST_F(Pos, AvailabilityCountsWasteForOneServing) {
  std::string item = NewItem("Rice");
  std::string recipe = NewRecipe("RICE-R", json::array({{{"item_id", item}, {"quantity", 0.2},
                                                         {"waste_pct", 10}}}));
  auto dish = NewDish("RICE", 600, recipe, Kitchen());
  // Fetches the menu anew on each call, because the stock changes in between. A dish missing from
  // the menu gives a null value, which equals neither true nor false and so fails the checks.
  auto available = [&] {
    const json menu = Admin().Get("/api/v1/pos/menu-items").Json();
    for (const auto& i : menu["data"]["menu_items"]) {
      if (i["id"] == dish["id"]) return i["is_available"];
    }
    return json();
  };
  EXPECT_EQ(available(), false);  // no stock row at all
  SetStock(item, Kitchen(), "0.22");
  EXPECT_EQ(available(), true);
  SetStock(item, Kitchen(), "0.21");
  EXPECT_EQ(available(), false);
}

// The order, its bill lines and every dish's stock commit together: a shortage on the second
// dish leaves no bill line and no stock deduction, and the order is kept CANCELLED.
TEST_F(Pos, AShortDishRefusesTheWholeOrder) {
  // PLENTY stands first in the order, so deducting line by line with separate commits would leave
  // it at 8 when SHORT, with 1 in stock, fails on 3.
  auto [plenty, plenty_item] = StockDish("PLENTY", "10");
  auto [short_dish, short_item] = StockDish("SHORT", "1");
  const std::string stay = "55555555-5555-4555-8555-555555555555";
  std::string bill = StayBill(stay, 1000);
  auto r = Order({{"order_type", "GUEST"},
                  {"reservation_id", stay},
                  {"pay_later", true},
                  {"items", json::array({Line(plenty, 2), Line(short_dish, 3)})}});
  ExpectError(r, 409, "insufficient inventory stock for \"SHORT\": insufficient stock");
  EXPECT_EQ(StockAt(plenty_item, Kitchen()), "10.000");
  EXPECT_EQ(StockAt(short_item, Kitchen()), "1.000");
  // The one remaining line is the room charge that StayBill wrote.
  EXPECT_EQ(Count("SELECT count(*) FROM bill_items WHERE bill_id = $1", {bill}), 1);
  EXPECT_EQ(Text("SELECT grand_total::text FROM bills WHERE id = $1", {bill}), "1000.00");
  EXPECT_EQ(Text("SELECT status FROM pos_orders WHERE reservation_id = $1", {stay}), "CANCELLED");
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements WHERE item_id = $1", {plenty_item}), 0);

  // The same stay can order again after the refusal. 10 - 2 leaves 8 and 1 - 1 leaves 0, so using
  // up the stock exactly is allowed.
  auto ok = Order({{"order_type", "GUEST"},
                   {"reservation_id", stay},
                   {"pay_later", true},
                   {"items", json::array({Line(plenty, 2), Line(short_dish, 1)})}});
  ASSERT_EQ(ok.status, 201) << ok.body;
  EXPECT_EQ(StockAt(plenty_item, Kitchen()), "8.000");
  EXPECT_EQ(StockAt(short_item, Kitchen()), "0.000");
  // A movement caused by an order refers to the order; one from the recipe consume call refers to
  // the recipe instead.
  EXPECT_EQ(Text("SELECT reference_id::text FROM stock_movements WHERE item_id = $1",
                 {plenty_item}),
            std::string(ok.Json()["data"]["id"]));
}

TEST_F(Pos, RecipeConsumptionSumsLinesAndDrawsEarliestExpiryFirst) {
  // Two lines of one item: one movement of 2 × (0.1 × 1.1 + 0.05) = 0.32.
  std::string flour = NewItem("Flour", "80");
  Stocked(flour, Kitchen(), "5", "0");
  std::string roti = NewRecipe("ROTI-R", json::array({{{"item_id", flour}, {"quantity", 0.1},
                                                       {"waste_pct", 10}},
                                                      {{"item_id", flour}, {"quantity", 0.05}}}));
  auto used = Admin().Post("/api/v1/inventory/recipes/consume",
                           {{"recipe_id", roti}, {"location_id", Kitchen()}, {"servings", 2}});
  ASSERT_EQ(used.status, 201) << used.body;
  EXPECT_EQ(used.Json()["data"]["status"], "consumed");
  // string_agg joins the item's movements with commas, so one movement per recipe line would show
  // up as two entries and fail.
  EXPECT_EQ(Text("SELECT string_agg(quantity_change::text || '@' || unit_cost::text || ' ' || "
                 "reference_id::text, ',') FROM stock_movements WHERE item_id = $1",
                 {flour}),
            "-0.320@80.0000 " + roti);  // batches at cost 0: the moving average
  // 5 - 0.32 = 4.68.
  EXPECT_EQ(StockAt(flour, Kitchen()), "4.680");

  // Batches 10 @ 100 (May) and 10 @ 200 (March): 1.25 kg at 20% for 10 servings is 15 kg,
  // March first.
  std::string beef = NewItem("Beef");
  SetStock(beef, Kitchen(), "20");
  // MAY is inserted before MAR, so drawing in insertion order would give a different result from
  // drawing by expiry.
  AddBatch(beef, Kitchen(), "MAY", "10", "100", "2031-05-01T00:00:00Z");
  AddBatch(beef, Kitchen(), "MAR", "10", "200", "2031-03-01T00:00:00Z");
  std::string stew = NewRecipe("STEW-R", json::array({{{"item_id", beef}, {"quantity", 1.25},
                                                       {"waste_pct", 20}}}));
  ASSERT_EQ(Admin()
                .Post("/api/v1/inventory/recipes/consume",
                      {{"recipe_id", stew}, {"location_id", Kitchen()}, {"servings", 10}})
                .status,
            201);
  // Of the 15 kg, MAR gives its full 10 and MAY the remaining 5.
  EXPECT_EQ(Text("SELECT string_agg(batch_no || '=' || quantity_on_hand::text, ',' ORDER BY "
                 "batch_no) FROM inventory_batches WHERE item_id = $1",
                 {beef}),
            "MAR=0.000,MAY=5.000");
  // The unit cost is the weighted average of what was drawn: (10 × 200 + 5 × 100) / 15 = 166.6667
  // at four decimals.
  EXPECT_EQ(Text("SELECT quantity_change::text || '@' || unit_cost::text FROM stock_movements "
                 "WHERE item_id = $1",
                 {beef}),
            "-15.000@166.6667");
  // The day's cost of goods is what the batches cost: 10 × 200 + 5 × 100.
  ASSERT_TRUE(DB().Exec("UPDATE stock_movements SET created_at = '2020-01-01T12:00:00Z' WHERE "
                        "item_id = $1",
                        {beef}));
  // The movement was dated back to a day on which these tests have no other movement, so the daily
  // run for that date sums this one alone. The flour movement keeps its own date and stays out.
  ASSERT_EQ(
      Admin().Post("/api/v1/scheduler/trigger-daily?date=2020-01-01", json::object()).status, 200);
  EXPECT_EQ(Text("SELECT amount::text FROM cashbook_entries WHERE scheduler_ref = "
                 "'AUTO-2020-01-01-SYS-EXP-COGS'"),
            "2500.00");

  // A stock row that shows enough but has no batches: refused, nothing changes.
  std::string salt = NewItem("Salt");
  SetStock(salt, Kitchen(), "3");
  std::string brine = NewRecipe("BRINE-R", json::array({{{"item_id", salt}, {"quantity", 1}}}));
  ExpectError(Admin().Post("/api/v1/inventory/recipes/consume",
                           {{"recipe_id", brine}, {"location_id", Kitchen()}, {"servings", 1}}),
              409, "insufficient stock for recipe consumption");
  EXPECT_EQ(StockAt(salt, Kitchen()), "3.000");
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements WHERE item_id = $1", {salt}), 0);

  // Not zero as sent, but at the three decimals that quantities carry it becomes 0.000 and is
  // refused as such.
  ExpectError(Admin().Post("/api/v1/inventory/recipes/consume",
                           {{"recipe_id", brine}, {"location_id", Kitchen()}, {"servings", 0.0004}}),
              400, "invalid input: servings must be greater than zero");
  ExpectError(Admin().Post("/api/v1/inventory/recipes/consume",
                           {{"recipe_id", "00000000-0000-4000-8000-000000000009"},
                            {"location_id", Kitchen()},
                            {"servings", 1}}),
              404, "recipe not found");
}

// A PUT keeps the name and code that it is not given but replaces the lines as a whole: sending
// one line of 0.25 leaves that line, not a second one beside the old 0.2.
TEST_F(Pos, RecipeUpdateKeepsWhatItIsNotGiven) {
  std::string item = NewItem("Milk");
  auto r = Admin().Post("/api/v1/inventory/recipes",
                        {{"name", " Latte "},
                         {"code", "latte"},
                         {"lines", json::array({{{"item_id", item}, {"quantity", 0.2}}})}});
  ASSERT_EQ(r.status, 201) << r.body;
  const std::string id = r.Json()["data"]["id"];
  EXPECT_EQ(r.Json()["data"]["code"], "LATTE");
  EXPECT_EQ(r.Json()["data"]["lines"][0]["item"]["name"], "Milk");
  // The code is different, so the name alone is enough for the conflict. It matches because "
  // Latte " was stored trimmed.
  ExpectError(Admin().Post("/api/v1/inventory/recipes",
                           {{"name", "Latte"}, {"code", "other"},
                            {"lines", json::array({{{"item_id", item}, {"quantity", 1}}})}}),
              409, "recipe with same name or code already exists");
  auto u = Admin().Call("PUT", "/api/v1/inventory/recipes/" + id,
                        {{"lines", json::array({{{"item_id", item}, {"quantity", 0.25},
                                                 {"waste_pct", 5}}})}});
  ASSERT_EQ(u.status, 200) << u.body;
  EXPECT_EQ(u.Json()["data"]["name"], "Latte");
  EXPECT_EQ(u.Json()["data"]["code"], "LATTE");
  EXPECT_EQ(u.Json()["data"]["lines"].size(), 1u);
  EXPECT_EQ(u.Json()["data"]["lines"][0]["quantity"], 0.25);
  // Create upper-cases the code, whereas update stores it as sent, so "latte2" stays in lower
  // case.
  auto lower = Admin().Call("PUT", "/api/v1/inventory/recipes/" + id,
                            {{"code", "latte2"},
                             {"lines", json::array({{{"item_id", item}, {"quantity", 1}}})}});
  EXPECT_EQ(lower.Json()["data"]["code"], "latte2");
  ExpectError(Admin().Get("/api/v1/inventory/recipes/nope"), 400, "invalid recipe id");
  // A negative offset is refused, not treated as 0.
  auto list = Admin().Get("/api/v1/inventory/recipes?offset=-1");
  ExpectError(list, 400, "invalid input: invalid pagination");
}

// 20 room-charged orders at once against stock for 15 servings: 15 complete, 5 are cancelled
// without a stock change or a bill line, and the stay keeps one bill.
TEST_F(Pos, ParallelRoomOrdersNeverOversellStock) {
  // Each order takes one serving, so the stock decides that 15 pass and 5 fail, whichever threads
  // come first. If stock were checked without a lock, several orders could pass on the same last
  // serving.
  auto [dish, item] = StockDish("CURRY", "15");
  const std::string stay = "66666666-6666-4666-8666-666666666666";
  // Sized up front so that each thread writes its own element and the vector is never resized
  // while they run; that is why no mutex is needed.
  std::vector<int> statuses(20, 0);
  std::vector<std::thread> threads;
  // Read before the threads start. Each thread then builds its own session from it and does not
  // share Admin().
  const std::string token = Admin().token();
  for (int i = 0; i < 20; ++i) {
    // `i` is captured by value because the loop changes it while the threads run; the other
    // captures outlive the joins below.
    threads.emplace_back([&, i] {
      ApiSession s(Url(), token);
      statuses[i] = s.Post("/api/v1/pos/orders",
                           {{"order_type", "GUEST"},
                            {"reservation_id", stay},
                            {"pay_later", true},
                            {"items", json::array({Line(dish)})}})
                        .status;
    });
  }
  // statuses may be read only after the joins, which order the threads' writes before the reads
  // that follow.
  for (auto& t : threads) t.join();
  std::map<int, int> by_status;
  for (int s : statuses) by_status[s]++;
  EXPECT_EQ(by_status[201], 15);
  EXPECT_EQ(by_status[409], 5);
  EXPECT_EQ(Count("SELECT count(*) FROM pos_orders WHERE reservation_id = $1 AND status = "
                  "'COMPLETED'",
                  {stay}),
            15);
  // Refused orders stay as rows but must not point at a bill. With the 15 completed ones they
  // account for the 20 sent.
  EXPECT_EQ(Count("SELECT count(*) FROM pos_orders WHERE reservation_id = $1 AND status = "
                  "'CANCELLED' AND bill_id IS NULL",
                  {stay}),
            5);
  EXPECT_EQ(StockAt(item, Kitchen()), "0.000");
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements WHERE item_id = $1", {item}), 15);
  // This test never calls StayBill, so the orders themselves have to open the bill. Orders racing
  // to do so must end up sharing one.
  EXPECT_EQ(Count("SELECT count(*) FROM bills WHERE reservation_id = $1", {stay}), 1);
  // With no room charge on this bill, the 15 lines are one for each completed order.
  EXPECT_EQ(Count("SELECT count(*) FROM bill_items bi JOIN bills b ON b.id = bi.bill_id WHERE "
                  "b.reservation_id = $1",
                  {stay}),
            15);
  // Order numbers: no gaps, no repeats.
  EXPECT_EQ(Count("SELECT max(substring(order_number FROM 5)::int) - count(*) FROM pos_orders"),
            0);
}

// Orders naming the same two dishes in opposite orders never deadlock into a failure.
TEST_F(Pos, CrossedDishOrdersAllSucceed) {
  // Stock is ample for both dishes, so a status other than 201 cannot be put down to a shortage.
  auto [a, item_a] = StockDish("DISH-A", "100");
  auto [b, item_b] = StockDish("DISH-B", "100");
  std::vector<int> statuses(16, 0);
  std::vector<std::thread> threads;
  const std::string token = Admin().token();
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      ApiSession s(Url(), token);
      // Odd and even threads list the dishes in opposite order. If rows were locked in the order
      // of the lines, two orders could each hold one item and wait for the other; PostgreSQL would
      // abort one of them, and unless it were retried its status would not be 201.
      json lines = i % 2 ? json::array({Line(a), Line(b)}) : json::array({Line(b), Line(a)});
      statuses[i] = s.Post("/api/v1/pos/orders", {{"order_type", "WALK_IN"},
                                                  {"payment_method", "CARD"},
                                                  {"items", lines}})
                        .status;
    });
  }
  for (auto& t : threads) t.join();
  for (int s : statuses) EXPECT_EQ(s, 201);
  // 16 orders of one serving each leave 100 - 16 = 84 of both items.
  EXPECT_EQ(StockAt(item_a, Kitchen()), "84.000");
  EXPECT_EQ(StockAt(item_b, Kitchen()), "84.000");
}

}  // namespace
}  // namespace dorvex
