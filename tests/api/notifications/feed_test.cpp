// The staff feed over HTTP, on a database of its own. Source tables of modules this build may
// not have are written by SQL (only where they do not exist), as those modules define them.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "core/db/database.hpp"
#include "support/auth_helpers.hpp"
#include "support/http_client.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"

namespace dorvex {
namespace {

using nlohmann::json;
using testing::ApiSession;
using testing::HttpClient;
using testing::TestDatabase;
using testing::TestServer;

// The foreign keys name locations, items and suppliers, so this script can run only once the
// server's start has created those tables.
constexpr const char* kSourceTables = R"sql(
CREATE TABLE IF NOT EXISTS internal_requisitions (
  id UUID PRIMARY KEY DEFAULT gen_random_uuid(), requisition_no VARCHAR(40) NOT NULL,
  from_location_id UUID NOT NULL REFERENCES locations(id),
  to_location_id UUID NOT NULL REFERENCES locations(id),
  status VARCHAR(20) NOT NULL DEFAULT 'PENDING', requested_by BIGINT NOT NULL,
  approved_by BIGINT, fulfilled_by BIGINT, notes TEXT, created_at TIMESTAMPTZ,
  approved_at TIMESTAMPTZ, fulfilled_at TIMESTAMPTZ);
CREATE TABLE IF NOT EXISTS stock_adjustment_tickets (
  id UUID PRIMARY KEY DEFAULT gen_random_uuid(), item_id UUID NOT NULL REFERENCES items(id),
  location_id UUID REFERENCES locations(id), quantity_change NUMERIC(10,3) NOT NULL,
  reason VARCHAR(30) NOT NULL, reason_note TEXT, status VARCHAR(20) NOT NULL DEFAULT 'PENDING',
  requested_by BIGINT NOT NULL, approved_by BIGINT, approval_comment TEXT,
  approved_at TIMESTAMPTZ, applied_at TIMESTAMPTZ, created_at TIMESTAMPTZ, updated_at TIMESTAMPTZ);
CREATE TABLE IF NOT EXISTS supplier_bills (
  id UUID PRIMARY KEY DEFAULT gen_random_uuid(), bill_number VARCHAR(40) NOT NULL,
  supplier_id UUID NOT NULL REFERENCES suppliers(id), purchase_order_id UUID,
  supplier_invoice VARCHAR(100), bill_date DATE NOT NULL, due_date DATE,
  total_amount NUMERIC(12,2) NOT NULL DEFAULT 0, paid_amount NUMERIC(12,2) NOT NULL DEFAULT 0,
  balance NUMERIC(12,2) NOT NULL DEFAULT 0, status VARCHAR(20) NOT NULL DEFAULT 'OPEN',
  payment_type VARCHAR(20) NOT NULL, notes TEXT, created_by BIGINT NOT NULL,
  created_at TIMESTAMPTZ, updated_at TIMESTAMPTZ);
)sql";

// One server and one database serve the whole suite, so rows written by one test are visible to
// the next. Tests that look at the feed's contents therefore begin with Clear() and then write
// their own source rows.
class Feed : public ::testing::Test {
 protected:
  // The order matters: the server has to start on the empty database before anything is inserted,
  // since its start creates the tables and the admin user whose id is read below.
  static void SetUpTestSuite() {
    testing::UseBootstrapAdmin();
    auto url = TestDatabase::Shared().CreateEmpty();
    ASSERT_TRUE(url);
    // The raw pointer takes over ownership; TearDownTestSuite deletes it.
    server_ = TestServer::Start({.database_url = *url}).release();
    db_ = new std::shared_ptr<db::Database>(*db::Connect(*url));
    ASSERT_TRUE((*db_)->ExecScript(kSourceTables));
    // Kept as text because it is pasted into SQL, where created_by and requested_by need an
    // existing user's id.
    admin_id_ = std::to_string(
        (*db_)->QueryRow("SELECT id FROM users WHERE email = $1", {testing::kBootstrapAdminEmail})
            ->Int64(0));
    Sql("INSERT INTO room_types (id, name, code, base_rate) VALUES "
        "('10000000-0000-4000-8000-000000000001', 'Feed', 'FEED', 100)");
    Sql("INSERT INTO guests (id, name) VALUES ('20000000-0000-4000-8000-000000000001', 'Ann')");
    // MAIN is the source of the requisitions below and BAR their destination. MAIN is also where a
    // ticket without a location links to.
    Sql("INSERT INTO locations (id, code, name, type) VALUES "
        "('30000000-0000-4000-8000-000000000001', 'MAIN', 'Main Store', 'STORE'), "
        "('30000000-0000-4000-8000-000000000002', 'BAR', 'Bar', 'DEPARTMENT')");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete db_;
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the message carries
  // the statement that failed.
  static void Sql(const std::string& sql) {
    auto st = (*db_)->ExecScript(sql);
    ASSERT_TRUE(st) << st.error().message << "\n" << sql;
  }
  // Reservation i of a series, unapproved, created i minutes after 2025-01-01 10:00.
  static std::string Reservation(int i, const std::string& status = "PENDING") {
    char id[64];
    // The number is padded to the twelve digits of a UUID's last group, so i = 7 ends in
    // 000000000007. The id is known without reading it back, but the same i cannot be used twice
    // before a Clear().
    std::snprintf(id, sizeof id, "40000000-0000-4000-8000-%012d", i);
    Sql("INSERT INTO reservations (id, guest_id, booking_type, status, check_in, check_out, "
        "created_by, created_at) VALUES ('" + std::string(id) +
        "', '20000000-0000-4000-8000-000000000001', 'BB', '" + status +
        "', '2025-03-05 12:00Z', '2025-03-07 10:00Z', " + admin_id_ +
        ", TIMESTAMPTZ '2025-01-01 10:00Z' + interval '" + std::to_string(i) + " minutes')");
    return id;
  }
  // Returns only the data member of the answer. A wrong status is recorded as a failure and the
  // test goes on.
  static json Summary(const ApiSession& s) {
    auto r = s.Get("/api/v1/notifications");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json()["data"];
  }
  // Room links go before the reservations they name. Guests, locations, rooms, items and suppliers
  // stay, which is why tests that add such rows use ON CONFLICT DO NOTHING.
  static void Clear() {
    Sql("DELETE FROM reservation_rooms; DELETE FROM reservations; "
        "DELETE FROM internal_requisitions; DELETE FROM stock_adjustment_tickets; "
        "DELETE FROM supplier_bills;");
  }

  static inline TestServer* server_ = nullptr;
  static inline std::shared_ptr<db::Database>* db_ = nullptr;
  static inline std::string admin_id_;
};

// 25 of each source, 20 newest of each taken, the newest 30 of those kept; a caller without the
// permissions gets an empty list, never null.
TEST_F(Feed, MergesTheNewestOfEachSourceTheCallerMayApprove) {
  Clear();
  for (int i = 0; i < 25; ++i) {
    Reservation(i);
    // Requisition i is 30 seconds younger than reservation i, so the two series alternate
    // strictly: requisition 24 at 10:24:30, reservation 24 at 10:24:00, requisition 23 at 10:23:30
    // and so on.
    Sql("INSERT INTO internal_requisitions (requisition_no, from_location_id, to_location_id, "
        "requested_by, created_at) VALUES ('REQ-" + std::to_string(i) +
        "', '30000000-0000-4000-8000-000000000001', '30000000-0000-4000-8000-000000000002', " +
        admin_id_ + ", TIMESTAMPTZ '2025-01-01 10:00:30Z' + interval '" + std::to_string(i) +
        " minutes')");
  }
  // At minute 90 it would be the newest item of all, so it would head the list if its status were
  // ignored.
  Reservation(90, "CHECKED_OUT");  // not waiting for anyone
  ApiSession admin = ApiSession::Admin(server_->BaseUrl());
  // These two permissions open exactly the two sources filled above.
  ApiSession both = admin.NewStaff("feed.both@example.com",
                                   {"reservations:approve", "inventory:requisitions:approve"});
  ApiSession neither = admin.NewStaff("feed.neither@example.com", {"rooms:view"});

  json all = Summary(both);
  // The total is that of the merged list after the cut, not the 50 entries that are waiting.
  ASSERT_EQ(all["total_count"], 30);
  ASSERT_EQ(all["items"].size(), 30u);
  int reservations = 0;
  for (size_t i = 0; i < all["items"].size(); ++i) {
    const json& item = all["items"][i];
    // The timestamps are JSON strings and are compared as text, which follows time order as long
    // as they share one format.
    if (i > 0) EXPECT_LE(item["created_at"], all["items"][i - 1]["created_at"]) << "not newest first";
    if (item["type"] == "reservation_approval") ++reservations;
  }
  EXPECT_EQ(reservations, 15);  // minutes 10..24 of both series, interleaved
  // Requisition 24 beats reservation 24 by its 30 seconds.
  EXPECT_EQ(all["items"][0]["type"], "requisition");
  EXPECT_EQ(all["items"][0]["title"], "Requisition Pending Approval");
  EXPECT_EQ(all["items"][0]["subtitle"], "#REQ-24 · Main Store → Bar");
  // The link opens the department the goods go to, here BAR, and not the store they come from.
  EXPECT_EQ(all["items"][0]["link_path"],
            "/dashboard/inventory/departments/30000000-0000-4000-8000-000000000002?tab=requisitions");
  EXPECT_EQ(all["items"][0]["id"], all["items"][0]["reference_id"]);

  json none = Summary(neither);
  EXPECT_EQ(none["total_count"], 0);
  // Checked before empty(), because a JSON null also reports itself as empty and would slip
  // through the next line.
  ASSERT_TRUE(none["items"].is_array());
  EXPECT_TRUE(none["items"].empty());
}

// What each kind of item says: room lists, money, signed quantities, English dates.
TEST_F(Feed, ItemsAreWordedAsTheStaffReadThem) {
  Clear();
  // Room numbers 102 and 101 run against the order of their ids and of insertion, so the text
  // "Rooms 101, 102" can only come from sorting by room number.
  Sql("INSERT INTO rooms (id, room_number, room_type_id) VALUES "
      "('50000000-0000-4000-8000-000000000101', '102', '10000000-0000-4000-8000-000000000001'), "
      "('50000000-0000-4000-8000-000000000102', '101', '10000000-0000-4000-8000-000000000001'), "
      "('50000000-0000-4000-8000-000000000103', '205', '10000000-0000-4000-8000-000000000001') "
      "ON CONFLICT DO NOTHING");
  // Three reservations for the three wordings: two rooms, one room and no room assigned.
  std::string two = Reservation(1);
  std::string one = Reservation(2);
  std::string bare = Reservation(3);
  Sql("INSERT INTO reservation_rooms (reservation_id, room_id) VALUES "
      "('" + two + "', '50000000-0000-4000-8000-000000000101'), "
      "('" + two + "', '50000000-0000-4000-8000-000000000102'), "
      "('" + one + "', '50000000-0000-4000-8000-000000000103')");
  Sql("INSERT INTO items (id, name, unit_type) VALUES "
      "('60000000-0000-4000-8000-000000000001', 'Rice', 'KG') ON CONFLICT DO NOTHING");
  Sql("INSERT INTO suppliers (id, name) VALUES "
      "('70000000-0000-4000-8000-000000000001', 'Acme Foods') ON CONFLICT DO NOTHING");
  // One change is negative and one positive, because the feed writes the sign in both cases: -3
  // becomes -3.00 and 5 becomes +5.00.
  Sql("INSERT INTO stock_adjustment_tickets (item_id, location_id, quantity_change, reason, "
      "requested_by, created_at) VALUES "
      "('60000000-0000-4000-8000-000000000001', NULL, -3, 'DAMAGE', " + admin_id_ +
      ", '2025-01-02 10:00Z'), "
      "('60000000-0000-4000-8000-000000000001', '30000000-0000-4000-8000-000000000002', 5, '', " +
      admin_id_ + ", '2025-01-02 11:00Z')");
  // The amount shown is the balance, so total_amount is left at its default. The second bill has
  // no due date and its text must end after the balance.
  Sql("INSERT INTO supplier_bills (bill_number, supplier_id, bill_date, due_date, balance, "
      "payment_type, created_by, created_at) VALUES "
      "('SB-00001', '70000000-0000-4000-8000-000000000001', '2025-02-01', '2025-03-05', 1234.5, "
      "'CREDIT', " + admin_id_ + ", '2025-01-03 10:00Z'), "
      "('SB-00002', '70000000-0000-4000-8000-000000000001', '2025-02-01', NULL, 10, "
      "'CREDIT', " + admin_id_ + ", '2025-01-03 11:00Z')");

  ApiSession admin = ApiSession::Admin(server_->BaseUrl());
  // One permission for each kind of source is not enough of a check on its own; this caller holds
  // all that the three kinds of rows above need, so nothing is held back.
  ApiSession all = admin.NewStaff(
      "feed.all@example.com",
      {"reservations:approve", "inventory:purchase_orders:approve",
       "inventory:requisitions:approve", "inventory:items:manage", "inventory:stock:approve"});
  json items = Summary(all)["items"];
  std::map<std::string, json> by_subject;
  // Items are looked up by their text, so the test does not depend on their order. Equal subtitles
  // would overwrite each other here, which is why the count at the end uses the list and not the
  // map.
  for (const auto& item : items) by_subject[item["subtitle"]] = item;
  // When nothing matches, the failure prints the whole list and an empty object is returned.
  // Reading a member of that gives null, so the comparisons below fail without ending the test.
  auto has = [&](const std::string& subtitle) {
    EXPECT_TRUE(by_subject.contains(subtitle)) << "no item reads: " << subtitle << "\n" << items.dump(1);
    return by_subject.contains(subtitle) ? by_subject[subtitle] : json::object();
  };
  EXPECT_EQ(has("Rooms 101, 102 · Ann · 05 Mar 2025 → 07 Mar 2025")["link_path"],
            "/dashboard/reservations/list");
  has("Room 205 · Ann · 05 Mar 2025 → 07 Mar 2025");
  has("Ann · 05 Mar 2025 → 07 Mar 2025");
  // The wording is always "units" here, even though the item is kept in KG.
  EXPECT_EQ(has("Rice · -3.00 units · DAMAGE")["link_path"],
            "/dashboard/inventory/departments/30000000-0000-4000-8000-000000000001?tab=adjustments")
      << "a ticket without a location points at MAIN";
  has("Rice · +5.00 units");
  json bill = has("Acme Foods · Balance: 1234.50 · Due: 05 Mar 2025");
  EXPECT_EQ(bill["title"], "Unpaid Bill: SB-00001");
  EXPECT_EQ(bill["link_path"], "/dashboard/accounting/supplier-bills");
  has("Acme Foods · Balance: 10.00");
  // Three reservations, two tickets and two bills.
  EXPECT_EQ(items.size(), 7u);
}

// The plain client has no session and sends no authorization header, so the request must end at
// the 401 without reaching the feed.
TEST_F(Feed, SignedOutCallersAreRefused) {
  HttpClient c(server_->BaseUrl());
  auto r = c.Get("/api/v1/notifications");
  ASSERT_TRUE(r);
  testing::ExpectError(*r, 401, "missing or invalid authorization header");
}

}  // namespace
}  // namespace dorvex
