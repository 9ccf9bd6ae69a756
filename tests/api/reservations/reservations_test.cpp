/*
 * Tests reservations from booking to check-out, mostly over HTTP against one server whose clock
 * the tests control. Each test resets that clock, signs in again, makes its own rooms and guest,
 * and then books, edits or moves a stay through its statuses. Rooms, bills and guests are checked
 * as well, because a status change affects them too. The shared database is not emptied between
 * tests, so each test uses its own room numbers and phone numbers. Parallel tests look for double
 * bookings and server errors, one test calls the service directly to capture its messages, and the
 * seed test has a database to itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/migrate.hpp"
#include "app/seed.hpp"
#include "core/db/database.hpp"
#include "core/values/clock.hpp"
#include "modules/reservations/service.hpp"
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

// Well-formed but belonging to no row, so it passes the format check and reaches the lookup. That
// is how the tests tell "not found" from "invalid id".
constexpr const char* kMissing = "00000000-0000-4000-8000-000000000000";

// "Now" as the tests set it: 2030-01-01 10:00 UTC unless moved.
class ManualClock final : public Clock {
 public:
  Instant Now() const override { return Instant(std::chrono::microseconds(now_.load())); }
  // Expects valid RFC 3339 text, since the parse result is used without a check. The time is
  // stored as whole microseconds since the epoch.
  void Set(std::string_view rfc3339) {
    now_ = std::chrono::duration_cast<std::chrono::microseconds>(
               ParseRfc3339(rfc3339)->time_since_epoch())
               .count();
  }

 private:
  // Atomic because the server reads the time while a test may be moving it.
  std::atomic<int64_t> now_{0};
};

class Reservations : public ::testing::Test {
 protected:
  // The clock must exist and be set before the server starts, because the configure step hands it
  // over. The room type is created last, as it needs a running server and a signed-in admin.
  static void SetUpTestSuite() {
    testing::UseBootstrapAdmin();
    clock_ = new std::shared_ptr<ManualClock>(std::make_shared<ManualClock>());
    (*clock_)->Set("2030-01-01T10:00:00Z");
    server_ =
        TestServer::Start({.configure = [](app::Options& o) { o.Clock = *clock_; }}).release();
    // The tests' own connection to the shared database, used to count rows and to write around the
    // API.
    db_ = new std::shared_ptr<db::Database>(*db::Connect(TestDatabase::Shared().url()));
    ApiSession admin = ApiSession::Admin(server_->BaseUrl());
    auto t = admin.Post("/api/v1/rooms/types",
                        {{"name", "Standard"}, {"code", "RSTD"}, {"base_rate", 5500}});
    type_ = new std::string(t.Json()["data"]["id"].get<std::string>());
  }
  // The server goes first, while the clock and the database are still there for it.
  static void TearDownTestSuite() {
    delete server_;
    delete db_;
    delete clock_;
    delete type_;
  }

  // The clock is put back before signing in: an earlier test may have moved it by months, and the
  // new token has to fit the time the server will see.
  void SetUp() override {
    (*clock_)->Set("2030-01-01T10:00:00Z");
    admin_ = std::make_unique<ApiSession>(ApiSession::Admin(Url()));
  }

  static std::string Url() { return server_->BaseUrl(); }
  db::Database& DB() { return **db_; }
  const ApiSession& Admin() { return *admin_; }
  // Moves "now" and signs in again (a token from the old "now" may have expired).
  void MoveTo(std::string_view rfc3339) {
    (*clock_)->Set(rfc3339);
    admin_ = std::make_unique<ApiSession>(ApiSession::Admin(Url()));
  }

  // Every room gets the suite's one room type. Its base rate does not matter to the prices checked
  // here, since each booking line carries its own rate.
  std::string NewRoom(const std::string& number) {
    auto r = Admin().Post("/api/v1/rooms", {{"room_number", number}, {"room_type_id", *type_}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"]["id"];
  }
  // Returns the whole guest and not just the id, so a caller can pass the id on or look at the
  // stored fields.
  json NewGuest(const std::string& name, const std::string& phone, const std::string& email = "") {
    auto r = Admin().Post("/api/v1/guests", {{"name", name}, {"phone", phone}, {"email", email}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"];
  }
  // Builds one entry for a booking's rooms list. The rate is JSON so that a test can send a whole
  // number or an exact decimal such as 4500.555.
  static json Line(const std::string& room, json rate = 10000, int adults = 2) {
    return {{"room_id", room}, {"room_rate", rate}, {"adults", adults}};
  }
  // Returns the raw response for tests that expect a refusal; Booked is the form for bookings that
  // must succeed.
  HttpResponse Book(const std::string& guest, json rooms, const std::string& in,
                    const std::string& out, const std::string& type = "BB") {
    return Admin().Post("/api/v1/reservations", {{"guest_id", guest},
                                                 {"booking_type", type},
                                                 {"check_in", in},
                                                 {"check_out", out},
                                                 {"rooms", rooms}});
  }
  json Booked(const std::string& guest, json rooms, const std::string& in, const std::string& out) {
    auto r = Book(guest, rooms, in, out);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"];
  }
  // Posts an empty body to an action such as approve, check-in, check-out or cancel, and leaves
  // the status for the caller to judge.
  HttpResponse Act(const std::string& id, const std::string& action) {
    return Admin().Post("/api/v1/reservations/" + id + "/" + action, json::object());
  }
  std::string RoomStatus(const std::string& room) {
    return Admin().Get("/api/v1/rooms/" + room).Json()["data"]["status"];
  }
  // Gives -1 when the query fails, so an expected count of 0 cannot be met by a broken query.
  int64_t Count(const std::string& sql, const db::Params& params = {}) {
    auto row = DB().QueryRow(sql, params);
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    return row ? row->Int64(0) : -1;
  }
  // Pairs of active lines of one room whose stays overlap: must always be none.
  int64_t OverlappingStays() {
    // The condition b.id < a.id counts each pair once and keeps a line from matching itself. The
    // date comparisons are strict, so a stay that ends at the moment another begins does not
    // count. Cancelled and checked-out stays are left out because they no longer hold the room.
    return Count(
        "SELECT COUNT(*) FROM reservation_rooms a JOIN reservations ra ON ra.id = a.reservation_id "
        "JOIN reservation_rooms b ON b.room_id = a.room_id AND b.id < a.id "
        "JOIN reservations rb ON rb.id = b.reservation_id "
        "WHERE ra.status IN ('PENDING','CONFIRMED','CHECKED_IN') "
        "AND rb.status IN ('PENDING','CONFIRMED','CHECKED_IN') "
        "AND ra.check_in < rb.check_out AND ra.check_out > rb.check_in");
  }

  static inline TestServer* server_ = nullptr;
  static inline std::shared_ptr<db::Database>* db_ = nullptr;
  static inline std::shared_ptr<ManualClock>* clock_ = nullptr;
  static inline std::string* type_ = nullptr;
  std::unique_ptr<ApiSession> admin_;
};

// Rates are kept to the cent and the stay is priced by whole nights, halves away from zero.
TEST_F(Reservations, CreateRoundsRatesAndPricesWholeNights) {
  // The rate sent below has three decimals and the dates have spaces around them, so rounding and
  // trimming are checked in the same booking.
  const std::string room = NewRoom("R-ROUND");
  auto guest = NewGuest("Amaya Perera", "0770000001");
  // 46 hours: 2 nights.
  auto r = Booked(guest["id"], json::array({Line(room, json::parse("4500.555"), 0)}),
                  " 2030-02-01T14:00 ", "2030-02-03T12:00");
  EXPECT_EQ(r["status"], "PENDING");
  EXPECT_EQ(r["is_approved"], false);
  EXPECT_EQ(r["booking_type"], "BB");
  EXPECT_EQ(r["check_in"], "2030-02-01T14:00:00Z");
  // Two nights at 4500.555 make 9001.11. The total comes from the rate as sent, not from the
  // stored 4500.56, which would give 9001.12.
  EXPECT_EQ(r["total_amount"], json::parse("9001.11"));
  EXPECT_EQ(r["guest"]["name"], "Amaya Perera");
  EXPECT_TRUE(r["approved_by"].is_null());
  ASSERT_EQ(r["rooms"].size(), 1u);
  EXPECT_EQ(r["rooms"][0]["room_rate"], json::parse("4500.56"));
  // The line total follows the same rule as the booking total, so with one room the two are equal.
  EXPECT_EQ(r["rooms"][0]["total_amount"], json::parse("9001.11"));
  EXPECT_EQ(r["rooms"][0]["adults"], 1);  // 0 means one adult
  EXPECT_EQ(r["rooms"][0]["room"]["room_number"], "R-ROUND");

  // The three date forms; a 49-hour stay is 3 nights.
  auto offset = Booked(guest["id"], json::array({Line(room, 1000)}), "2030-02-10T14:00:00+05:30",
                       "2030-02-12T15:30:00+05:30");
  // 14:00 at +05:30 is 08:30 UTC, and replies give times in UTC. The stay lasts 49.5 hours, so a
  // third night has begun and the price is 3 x 1000.
  EXPECT_EQ(offset["check_in"], "2030-02-10T08:30:00Z");
  EXPECT_EQ(offset["total_amount"], 3000);
  // A date without a time means midnight UTC, so this stay is exactly 24 hours and one night.
  auto days = Booked(guest["id"], json::array({Line(room, 1000)}), "2030-02-20", "2030-02-21");
  EXPECT_EQ(days["check_in"], "2030-02-20T00:00:00Z");
  EXPECT_EQ(days["total_amount"], 1000);

  auto got = Admin().Get("/api/v1/reservations/" + r["id"].get<std::string>());
  ASSERT_EQ(got.status, 200) << got.body;
  // Reading the booking back must give the very document the create call returned, so both replies
  // have to be built alike.
  EXPECT_EQ(got.Json()["data"], r);

  // The status filter is sent with a leading space and in lower case and still matches. The total
  // of 3 counts all matches, while the count of 2 is what the limit lets through.
  auto list = Admin().Get("/api/v1/reservations?status=%20pending&limit=2&guest_id=" +
                          guest["id"].get<std::string>());
  ASSERT_EQ(list.status, 200) << list.body;
  auto page = list.Json()["data"];
  EXPECT_EQ(page["total"], 3);
  EXPECT_EQ(page["count"], 2);
  EXPECT_EQ(page["reservations"][0]["id"], days["id"]);  // latest check-in first
  ExpectError(Admin().Get("/api/v1/reservations?guest_id=nope"), 400,
              "invalid input: invalid guest_id");
  ExpectError(Admin().Get(std::string("/api/v1/reservations/") + kMissing), 404,
              "reservation not found");
}

// A stay holds its room from check-in up to, but not including, check-out. The test meets that
// edge from both sides, then checks that cancelling or checking out gives the room back.
TEST_F(Reservations, OverlapsAreRefusedWithTheRoomNumbers) {
  const std::string r101 = NewRoom("101");
  const std::string r102 = NewRoom("102");
  auto guest = NewGuest("Overlap Guest", "0770000002");
  const std::string g = guest["id"];
  Booked(g, json::array({Line(r101)}), "2030-03-10T14:00", "2030-03-12T11:00");
  // Back to back is fine.
  Booked(g, json::array({Line(r101)}), "2030-03-12T11:00", "2030-03-14T11:00");
  ExpectError(Book(g, json::array({Line(r101)}), "2030-03-11T14:00", "2030-03-13T11:00"), 409,
              "room 101 is already booked for the selected dates");

  Booked(g, json::array({Line(r102)}), "2030-03-10T14:00", "2030-03-11T11:00");
  // The rooms are sent as 102, 101 but reported as 101, 102. Room 101 clashes with two bookings in
  // this span and is still named once.
  auto both = Book(g, json::array({Line(r102), Line(r101)}), "2030-03-09T14:00", "2030-03-13T11:00");
  ExpectError(both, 409, "rooms 101, 102 are already booked for the selected dates");
  // The rooms travel as data beside the text, so a client never reads them out of the sentence.
  EXPECT_EQ(both.Json()["data"],
            json({{"code", "rooms_booked"}, {"rooms", json::array({"101", "102"})}}));
  EXPECT_EQ(OverlappingStays(), 0);

  // Cancelled and checked-out stays free their rooms.
  auto later = Booked(g, json::array({Line(r101), Line(r102)}), "2030-04-01", "2030-04-03");
  ASSERT_EQ(Act(later["id"], "cancel").status, 200);
  auto again = Booked(g, json::array({Line(r101)}), "2030-04-01", "2030-04-03");
  // Moves to the arrival day, since at the default time this stay is still three months away.
  MoveTo("2030-04-01T12:00:00Z");
  ASSERT_EQ(Act(again["id"], "check-in").status, 200);
  ASSERT_EQ(Act(again["id"], "check-out").status, 200);
  // 2 to 3 April lies inside the dates of both earlier stays. It is accepted because one was
  // cancelled and the other has already checked out, even though its planned end is 3 April.
  Booked(g, json::array({Line(r101), Line(r102)}), "2030-04-02", "2030-04-03");
}

// The database itself refuses an overlapping active line, whatever statement writes it.
TEST_F(Reservations, TheDatabaseRefusesOverlapsWrittenDirectly) {
  const std::string room = NewRoom("R-SQL");
  auto guest = NewGuest("Sql Guest", "0770000003");
  auto first = Booked(guest["id"], json::array({Line(room)}), "2030-05-10", "2030-05-12");
  // Writes the reservation first and the room line second, and returns the result of the second. A
  // clash can only show once the line ties the stay to a room. The two statements are separate, so
  // a refused line leaves its reservation behind without a room.
  auto insert = [&](const std::string& status, const std::string& in, const std::string& out) {
    auto res = DB().QueryRow(
        "INSERT INTO reservations (guest_id, booking_type, status, check_in, check_out, "
        "created_by) VALUES ($1, 'RO', $2, $3, $4, (SELECT MIN(id) FROM users)) RETURNING id",
        {guest["id"].get<std::string>(), status, in, out});
    EXPECT_TRUE(res);
    return DB().Exec("INSERT INTO reservation_rooms (reservation_id, room_id) VALUES ($1, $2)",
                     {res->Text(0), room});
  };
  auto clash = insert("CONFIRMED", "2030-05-11 00:00+00", "2030-05-13 00:00+00");
  ASSERT_FALSE(clash);
  // 23P01 is PostgreSQL's code for an exclusion constraint violation.
  EXPECT_EQ(clash.error().sqlstate, "23P01");
  EXPECT_TRUE(insert("PENDING", "2030-05-12 00:00+00", "2030-05-13 00:00+00"));  // back to back
  // The same dates and room as the first booking, accepted because a cancelled stay does not hold
  // the room.
  EXPECT_TRUE(insert("CANCELLED", "2030-05-10 00:00+00", "2030-05-12 00:00+00"));
  // Reviving a cancelled stay or moving a stay onto another is refused as well.
  auto revive = DB().Exec(
      "UPDATE reservations SET status = 'PENDING' WHERE status = 'CANCELLED' AND guest_id = $1",
      {guest["id"].get<std::string>()});
  // The update touches only the reservation row, yet it is refused, so the rule follows a change
  // of status and not just new room lines.
  ASSERT_FALSE(revive);
  EXPECT_EQ(revive.error().sqlstate, "23P01");
  // Stretches the first stay to noon on 12 May, into the PENDING one that starts at midnight that
  // day. Dates changed on the reservation are held to the rule as well.
  EXPECT_FALSE(DB().Exec("UPDATE reservations SET check_out = '2030-05-12 12:00+00' WHERE id = $1",
                         {first["id"].get<std::string>()}));
  EXPECT_EQ(OverlappingStays(), 0);
}

// Sends bodies with a single fault each and expects the exact message for it, then checks that
// none of the refused requests left a room line behind.
TEST_F(Reservations, RequestsAreValidated) {
  const std::string room = NewRoom("R-VALID");
  const std::string g = NewGuest("Valid Guest", "0770000004")["id"];
  json line = Line(room);
  struct Case {
    json body;
    std::string text;
  };
  // Starts from a body that would be accepted and replaces the keys named in the patch, so each
  // case shows just what is wrong with it. The booking type is in lower case on purpose; it is
  // accepted that way.
  auto body = [&](json patch) {
    json b = {{"guest_id", g},
              {"booking_type", "bb"},
              {"check_in", "2030-06-01"},
              {"check_out", "2030-06-02"},
              {"rooms", json::array({line})}};
    b.update(patch);
    return b;
  };
  // The clock stands at 1 January 2030, 10:00, so 23:00 on the evening before is already in the
  // past. Check-out equal to check-in is refused too, as a stay must have some length.
  const std::vector<Case> cases = {
      {body({{"booking_type", "XX"}}),
       "invalid input: unsupported booking_type (use FB, HB, BB, RO)"},
      {body({{"check_in", "01/06/2030"}}),
       "invalid input: invalid check_in format (use YYYY-MM-DD or YYYY-MM-DDTHH:MM)"},
      {body({{"check_out", "2030-06-01T25:00"}}),
       "invalid input: invalid check_out format (use YYYY-MM-DD or YYYY-MM-DDTHH:MM)"},
      {body({{"check_out", "2030-06-01"}}), "invalid input: check_out must be after check_in"},
      {body({{"check_in", "2029-12-31T23:00"}}), "invalid input: check_in cannot be in the past"},
      {body({{"rooms", json::array({{{"room_rate", 100}}})}}),
       "invalid input: room_id is required for every room"},
      {body({{"rooms", json::array({line, line})}}),
       "invalid input: the same room was selected more than once"},
      {body({{"rooms", json::array({Line(room, -1)})}}),
       "invalid input: room_rate cannot be negative"},
      {body({{"guest_id", kMissing}}), "invalid input: guest_id or room_id is invalid"},
      {body({{"rooms", json::array({Line(kMissing)})}}),
       "invalid input: guest_id or room_id is invalid"},
  };
  for (const auto& c : cases) {
    // Prints the request body beside a failure, since all the cases share the same assertion line.
    SCOPED_TRACE(c.body.dump());
    ExpectError(Admin().Post("/api/v1/reservations", c.body), 400, c.text);
  }
  // Earlier today is not the past; the binder refuses an empty room list.
  auto today = Admin().Post("/api/v1/reservations", body({{"check_in", "2030-01-01T01:00"}}));
  EXPECT_EQ(today.status, 201) << today.body;
  EXPECT_EQ(Admin().Post("/api/v1/reservations", body({{"rooms", json::array()}})).status, 400);
  // The one line belongs to the booking made for earlier today.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM reservation_rooms WHERE room_id = $1", {room}), 1);
}

// Follows one approved booking through a series of edits: a note, a longer stay, a clash, a change
// of room and, at the end, an edit after cancelling that must be refused.
TEST_F(Reservations, EditsWithdrawApprovalAndRecheckDates) {
  const std::string a = NewRoom("R-EDIT-A");
  const std::string b = NewRoom("R-EDIT-B");
  const std::string g = NewGuest("Edit Guest", "0770000005")["id"];
  auto r = Booked(g, json::array({Line(a, 8000)}), "2030-07-01T14:00", "2030-07-03T11:00");
  const std::string id = r["id"];
  auto approved = Act(id, "approve");
  ASSERT_EQ(approved.status, 200) << approved.body;
  EXPECT_EQ(approved.Json()["data"]["is_approved"], true);
  EXPECT_FALSE(approved.Json()["data"]["approved_by"].is_null());

  // Even a change of notes withdraws the approval and clears who gave it and when, so the booking
  // has to be approved again.
  auto noted = Admin().Patch("/api/v1/reservations/" + id, {{"notes", "  late arrival "}});
  ASSERT_EQ(noted.status, 200) << noted.body;
  EXPECT_EQ(noted.Json()["data"]["notes"], "late arrival");
  EXPECT_EQ(noted.Json()["data"]["is_approved"], false);
  EXPECT_TRUE(noted.Json()["data"]["approved_by"].is_null());
  EXPECT_TRUE(noted.Json()["data"]["approved_at"].is_null());

  // Longer stay: lines and total follow the new nights.
  auto longer = Admin().Patch("/api/v1/reservations/" + id, {{"check_out", "2030-07-05T11:00"}});
  ASSERT_EQ(longer.status, 200) << longer.body;
  // From 1 July 14:00 to 5 July 11:00 is 93 hours, which makes 4 nights: 4 x 8000 = 32000. The
  // rate is kept from the original line, since the edit sent only a date.
  EXPECT_EQ(longer.Json()["data"]["total_amount"], 32000);
  EXPECT_EQ(longer.Json()["data"]["rooms"][0]["total_amount"], 32000);
  EXPECT_EQ(longer.Json()["data"]["notes"], "late arrival");

  // New dates that run into another booking of the same room are refused like a new booking.
  Booked(g, json::array({Line(a)}), "2030-07-06", "2030-07-08");
  ExpectError(Admin().Patch("/api/v1/reservations/" + id, {{"check_out", "2030-07-07"}}), 409,
              "room R-EDIT-A is already booked for the selected dates");
  // Moving to another room frees the first even for dates it could not take.
  auto moved =
      Admin().Patch("/api/v1/reservations/" + id,
                    {{"check_out", "2030-07-07"}, {"rooms", json::array({Line(b, 5000)})}});
  ASSERT_EQ(moved.status, 200) << moved.body;
  // The stay now ends at midnight on 7 July, 130 hours after it began. That makes 6 nights at the
  // new rate: 6 x 5000 = 30000.
  EXPECT_EQ(moved.Json()["data"]["total_amount"], 30000);
  EXPECT_EQ(moved.Json()["data"]["rooms"][0]["room_id"], b);
  EXPECT_EQ(OverlappingStays(), 0);

  // Leaving rooms out of an edit keeps the present ones, but sending an empty list asks for none
  // and is refused.
  ExpectError(Admin().Patch("/api/v1/reservations/" + id, {{"rooms", json::array()}}), 400,
              "invalid input: at least one room is required");
  ExpectError(Admin().Patch("/api/v1/reservations/" + id, {{"guest_id", "x"}}), 400,
              "invalid input: invalid guest_id");
  // Only check_in is sent, so it is measured against the stored check-out of 7 July. The order of
  // the dates is checked on the merged result, not just on the fields in the request.
  ExpectError(Admin().Patch("/api/v1/reservations/" + id, {{"check_in", "2030-07-08"}}), 400,
              "invalid input: check_out must be after check_in");
  ExpectError(Admin().Patch(std::string("/api/v1/reservations/") + kMissing, json::object()), 404,
              "reservation not found");
  ASSERT_EQ(Act(id, "cancel").status, 200);
  ExpectError(Admin().Patch("/api/v1/reservations/" + id, {{"notes", "x"}}), 400,
              "invalid input: only pending or confirmed reservations can be edited");
}

// Check-in opens the bill and occupies the rooms; check-out leaves them dirty; the board and the
// calendar show the stay.
TEST_F(Reservations, StatusFlowMovesRoomsAndOpensTheBill) {
  // Two rooms in one stay, so that each step has to move both of them and the bill has to carry a
  // line for each.
  const std::string a = NewRoom("R-FLOW-1");
  const std::string b = NewRoom("R-FLOW-2");
  const std::string g = NewGuest("Flow <b>Guest</b>", "0770000006")["id"];
  auto r = Booked(g, json::array({Line(a, 12000), Line(b, 9000)}), "2030-08-01T14:00",
                  "2030-08-03T11:00");
  const std::string id = r["id"];
  MoveTo("2030-08-01T15:00:00Z");

  auto in = Act(id, "check-in");
  ASSERT_EQ(in.status, 200) << in.body;
  EXPECT_EQ(in.Json()["data"]["status"], "CHECKED_IN");
  // The arrival time comes from the clock, not from the 14:00 that was booked.
  EXPECT_EQ(in.Json()["data"]["checked_in_at"], "2030-08-01T15:00:00Z");
  EXPECT_EQ(RoomStatus(a), "OCCUPIED");
  EXPECT_EQ(RoomStatus(b), "OCCUPIED");
  auto bill = Admin().Get("/api/v1/billing/bills/by-reservation/" + id);
  ASSERT_EQ(bill.status, 200) << bill.body;
  auto items = bill.Json()["data"]["items"];
  ASSERT_EQ(items.size(), 2u);
  // Collected into a set because the order of the bill's items is not part of what is checked.
  std::set<std::string> lines;
  for (const auto& item : items) lines.insert(item["description"]);
  EXPECT_EQ(lines, (std::set<std::string>{"Room R-FLOW-1 \u2014 2 night(s) @ LKR 12000.00",
                                          "Room R-FLOW-2 \u2014 2 night(s) @ LKR 9000.00"}));
  // 45 hours make 2 nights, so the bill comes to 24000 + 18000 = 42000.
  EXPECT_EQ(bill.Json()["data"]["grand_total"], 42000);
  ExpectError(Act(id, "check-in"), 400,
              "invalid input: can only check-in PENDING or CONFIRMED reservations");

  auto in_house = Admin().Get("/api/v1/reservations/checked-in").Json()["data"];
  bool listed = false;
  // Stays of other tests may be in the house too, so the list is searched and not compared as a
  // whole.
  for (const auto& x : in_house["reservations"]) listed = listed || x["id"] == id;
  EXPECT_TRUE(listed);
  auto board = Admin().Get("/api/v1/rooms/status-board?date=2030-08-02").Json()["data"];
  for (const auto& room : board["rooms"]) {
    if (room["id"] == a) {
      EXPECT_EQ(room["current_reservation"]["id"], id);
    }
  }
  auto cal = Admin()
                 .Get("/api/v1/rooms/calendar?start_date=2030-08-01&end_date=2030-08-05")
                 .Json()["data"];
  for (const auto& room : cal["rooms"]) {
    if (room["id"] == b) {
      ASSERT_EQ(room["reservations"].size(), 1u);
      // The name comes back exactly as typed, markup included. JSON replies do not escape it; the
      // message test below shows that happening in the HTML.
      EXPECT_EQ(room["reservations"][0]["guest"]["name"], "Flow <b>Guest</b>");
    }
  }

  auto out = Act(id, "check-out");
  ASSERT_EQ(out.status, 200) << out.body;
  EXPECT_EQ(out.Json()["data"]["status"], "CHECKED_OUT");
  // Check-out does not make a room available again by itself: it must be cleaned first, and both
  // rooms of the stay are marked.
  EXPECT_EQ(RoomStatus(a), "DIRTY");
  EXPECT_EQ(RoomStatus(b), "DIRTY");
  EXPECT_EQ(Admin().Get("/api/v1/billing/bills/by-reservation/" + id).status, 200);  // untouched
  ExpectError(Act(id, "check-out"), 400,
              "invalid input: can only check-out CHECKED_IN reservations");
  // Once a guest has checked out the stay is finished, so it can no longer be cancelled.
  ExpectError(Act(id, "cancel"), 400,
              "invalid input: cannot cancel a completed or already cancelled reservation");
  ExpectError(Act(kMissing, "check-in"), 404, "reservation not found");
}

// A stay can still be cancelled after check-in, but then its bill is kept and the room stays
// OCCUPIED. Compare the walk-in test, where cancelling a booking that never checked in takes its
// bill away.
TEST_F(Reservations, CancellingAStayInTheHouseKeepsItsBill) {
  const std::string room = NewRoom("R-CANCEL");
  const std::string g = NewGuest("Cancel Guest", "0770000007")["id"];
  // Starts at noon while the clock says 10:00, so the check-in below comes two hours early and is
  // still accepted.
  auto r = Booked(g, json::array({Line(room, 5000)}), "2030-01-01T12:00", "2030-01-02T12:00");
  ASSERT_EQ(Act(r["id"], "check-in").status, 200);
  auto cancelled = Act(r["id"], "cancel");
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  EXPECT_EQ(cancelled.Json()["data"]["status"], "CANCELLED");
  EXPECT_EQ(
      Admin().Get("/api/v1/billing/bills/by-reservation/" + r["id"].get<std::string>()).status,
      200);
  EXPECT_EQ(RoomStatus(room), "OCCUPIED");
}

// A walk-in makes a guest, a booking and possibly a payment in one request. What happens next
// depends on the arrival time: one that has already passed is checked in at once, a later one
// stays a booking.
TEST_F(Reservations, WalkInsFindTheGuestAndKeepAdvancePayments) {
  const std::string a = NewRoom("R-WALK-1");
  const std::string b = NewRoom("R-WALK-2");
  // Stored with the same phone number the walk-ins use, so the first of them should find this
  // guest and not create another.
  NewGuest("Stored Name", "0771234000", "stored@example.com");
  // The phone is sent with spaces around it and the booking type in lower case; each call replaces
  // only the keys it needs to.
  auto walkIn = [&](json patch) {
    json body = {{"guest_name", "Typed Name"},
                 {"guest_phone", " 0771234000 "},
                 {"booking_type", "ro"},
                 {"check_in", "2030-01-01T08:00"},
                 {"check_out", "2030-01-02T10:00"},
                 {"rooms", json::array({Line(a, 7000)})}};
    body.update(patch);
    return Admin().Post("/api/v1/reservations/walk-in", body);
  };

  // Arrived this morning: checked in at once, for the guest already stored; the advance payment
  // is recorded on the stay's bill.
  auto now = walkIn({{"advance_payment", {{"amount", 3000}, {"method", "cash"}}}});
  ASSERT_EQ(now.status, 201) << now.body;
  auto d = now.Json()["data"];
  EXPECT_EQ(d["status"], "CHECKED_IN");
  // The phone number decides who the guest is. The typed name is ignored and the stored one is
  // kept.
  EXPECT_EQ(d["guest"]["name"], "Stored Name");
  // Shows the moment of the request, 10:00, although the body gave 08:00 as the arrival.
  EXPECT_EQ(d["checked_in_at"], "2030-01-01T10:00:00Z");
  EXPECT_EQ(RoomStatus(a), "OCCUPIED");
  auto bill = Admin().Get("/api/v1/billing/bills/by-reservation/" + d["id"].get<std::string>());
  ASSERT_EQ(bill.status, 200) << bill.body;
  // From 08:00 to 10:00 the next day is 26 hours, so two nights are charged: 2 x 7000 = 14000. The
  // advance of 3000 counts as paid and does not lower the total.
  EXPECT_EQ(bill.Json()["data"]["grand_total"], 14000);
  EXPECT_EQ(bill.Json()["data"]["paid_amount"], 3000);

  // Later today: booked, its advance payment on a newly opened bill; a new phone is a new guest.
  auto later = walkIn({{"guest_phone", "0771234001"},
                       {"guest_email", " New@Example.COM "},
                       {"check_in", "2030-01-01T15:00"},
                       {"rooms", json::array({Line(b, 6000)})},
                       {"advance_payment", {{"amount", 2500}, {"method", "CARD"}}}});
  ASSERT_EQ(later.status, 201) << later.body;
  auto l = later.Json()["data"];
  EXPECT_EQ(l["status"], "PENDING");
  EXPECT_EQ(l["guest"]["name"], "Typed Name");
  // The email of a new guest is trimmed and put in lower case before it is stored.
  EXPECT_EQ(l["guest"]["email"], "new@example.com");
  // Booking alone does not touch the room's status; only check-in marks it as occupied.
  EXPECT_EQ(RoomStatus(b), "AVAILABLE");
  auto paid = Admin().Get("/api/v1/billing/bills/by-reservation/" + l["id"].get<std::string>());
  // Before check-in a stay would have no bill, but the advance payment needs somewhere to be
  // recorded, so one is opened early.
  ASSERT_EQ(paid.status, 200) << paid.body;
  EXPECT_EQ(paid.Json()["data"]["paid_amount"], 2500);
  EXPECT_EQ(paid.Json()["data"]["payments"][0]["payment_method"], "CARD");
  // Cancelling the booking voids that bill.
  ASSERT_EQ(Act(l["id"], "cancel").status, 200);
  EXPECT_EQ(
      Admin().Get("/api/v1/billing/bills/by-reservation/" + l["id"].get<std::string>()).status,
      404);

  // A name of nothing but spaces counts as missing, since it is trimmed before the check.
  ExpectError(walkIn({{"guest_name", "   "}}), 400,
              "invalid input: guest_name and guest_phone are required");
  ExpectError(walkIn({{"advance_payment", {{"amount", 10}, {"method", "GOLD"}}}}), 400,
              "invalid input: unsupported payment_method");
  ExpectError(walkIn({{"check_in", "2030-01-01T09:00"}}), 409,
              "room R-WALK-1 is already booked for the selected dates");
  ExpectError(walkIn({{"guest_phone", "0771234009"}, {"rooms", json::array({Line(kMissing)})}}),
              400, "invalid input: room_id is invalid");
  // The phone number was new, so this request would have created a guest. A refused booking must
  // not leave that guest behind.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM guests WHERE phone = '0771234009'"), 0);
}

// Viewing, managing and approving are separate rights: the viewer cannot check a guest in, and the
// desk that may manage bookings cannot approve them. Without a valid sign-in the answer is 401,
// not 403.
TEST_F(Reservations, GuardsAndGuestDeletion) {
  auto viewer = Admin().NewStaff("resv.viewer@example.com", {"reservations:view"});
  auto desk = Admin().NewStaff("resv.desk@example.com", {"reservations:manage"});
  const std::string room = NewRoom("R-GUARD");
  const std::string g = NewGuest("Guarded Guest", "0770000008")["id"];
  auto r = Booked(g, json::array({Line(room)}), "2030-09-01", "2030-09-02");
  const std::string id = r["id"];
  EXPECT_EQ(viewer.Get("/api/v1/reservations/" + id).status, 200);
  EXPECT_EQ(viewer.Post("/api/v1/reservations/" + id + "/check-in", json::object()).status, 403);
  EXPECT_EQ(desk.Post("/api/v1/reservations/" + id + "/approve", json::object()).status, 403);
  ApiSession nobody(Url(), "");
  EXPECT_EQ(nobody.Get("/api/v1/reservations").status, 401);

  // A guest is kept as long as a reservation refers to them, whatever rights the caller has.
  ExpectError(Admin().Delete("/api/v1/guests/" + g), 409,
              "cannot delete a guest with existing reservations");
}

// Ten desks booking the last free room at once: one wins, nine are told it is taken.
TEST_F(Reservations, ParallelBookingsOfOneRoomHaveOneWinner) {
  const std::string room = NewRoom("R-RACE");
  const std::string g = NewGuest("Race Guest", "0770000009")["id"];
  // Taken out once, because each parallel request goes through its own client and sets the header
  // itself.
  const std::string token = Admin().token();
  auto results = testing::ParallelRequests(
      10,
      [&](int, testing::HttpClient& c) {
        return c.Post("/api/v1/reservations",
                      json{{"guest_id", g},
                           {"booking_type", "RO"},
                           {"check_in", "2030-10-01"},
                           {"check_out", "2030-10-03"},
                           {"rooms", json::array({Line(room)})}},
                      {{"Authorization", "Bearer " + token}});
      },
      Url());
  int created = 0, refused = 0;
  for (const auto& r : results) {
    // An empty result means no reply arrived at all, which would make the counts below
    // meaningless.
    ASSERT_TRUE(r);
    if (r->status == 201) ++created;
    if (r->status == 409) {
      ++refused;
      // The losers get the same wording as an ordinary clash, so a client need not know that it
      // lost a race.
      EXPECT_EQ(r->Json()["message"], "room R-RACE is already booked for the selected dates");
    }
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, 9);
  // Counts only lines that still hold the room, and so confirms from the table that a single
  // booking went through.
  EXPECT_EQ(
      Count("SELECT COUNT(*) FROM reservation_rooms WHERE room_id = $1 AND occupying", {room}), 1);
}

// Bookings of {A, B} and {B, A} at once lock in the same order: no deadlock answers 500.
TEST_F(Reservations, CrossedMultiRoomBookingsNeverFail) {
  const std::string a = NewRoom("R-CROSS-A");
  const std::string b = NewRoom("R-CROSS-B");
  const std::string g = NewGuest("Cross Guest", "0770000010")["id"];
  const std::string token = Admin().token();
  auto results = testing::ParallelRequests(
      20,
      [&](int i, testing::HttpClient& c) {
        // Each pair of requests wants the same two rooms for the same night but names them in
        // opposite order, which is the pattern that deadlocks when rooms are locked as listed.
        json rooms = i % 2 ? json::array({Line(a), Line(b)}) : json::array({Line(b), Line(a)});
        // Two requests share a night: 6 and 7 both give day 13, leaving on day 14. The ten nights
        // run from 10 to 19 November and only touch at midnight, so they never compete with each
        // other.
        std::string day = std::to_string(10 + i / 2);
        return c.Post("/api/v1/reservations",
                      json{{"guest_id", g},
                           {"booking_type", "RO"},
                           {"check_in", "2030-11-" + day},
                           {"check_out", "2030-11-" + std::to_string(11 + i / 2)},
                           {"rooms", rooms}},
                      {{"Authorization", "Bearer " + token}});
      },
      Url());
  int created = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    // Losing to the other request is fine; any other status, above all a 500, is not.
    EXPECT_TRUE(r->status == 201 || r->status == 409) << r->status << " " << r->body;
    created += r->status == 201;
  }
  EXPECT_EQ(created, 10);  // one per night
  EXPECT_EQ(OverlappingStays(), 0);
}

// Sends the same check-in twice at once. One must succeed and the other must find the stay already
// checked in, so that the guest is not billed twice.
TEST_F(Reservations, ParallelCheckInsOpenOneBill) {
  const std::string room = NewRoom("R-TWICE");
  const std::string g = NewGuest("Twice Guest", "0770000011")["id"];
  auto r = Booked(g, json::array({Line(room)}), "2030-01-01T11:00", "2030-01-02T11:00");
  const std::string id = r["id"];
  const std::string token = Admin().token();
  auto results = testing::ParallelRequests(
      2,
      [&](int, testing::HttpClient& c) {
        return c.Post("/api/v1/reservations/" + id + "/check-in", json::object(),
                      {{"Authorization", "Bearer " + token}});
      },
      Url());
  // A multiset compares the two statuses without caring which request won. A request without a
  // reply counts as 0 and so fails the comparison.
  std::multiset<long> statuses;
  for (const auto& x : results) statuses.insert(x ? x->status : 0);
  EXPECT_EQ(statuses, (std::multiset<long>{200, 400}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bills WHERE reservation_id = $1", {id}), 1);
}

// Many desks booking random stays over a few rooms: whatever wins, no two active stays of one
// room overlap.
TEST_F(Reservations, RandomOverlappingBookingsNeverDoubleBook) {
  std::vector<std::string> rooms;
  for (int i = 0; i < 5; ++i) rooms.push_back(NewRoom("R-RAND-" + std::to_string(i)));
  const std::string g = NewGuest("Random Guest", "0770000012")["id"];
  const std::string token = Admin().token();
  std::vector<json> bodies;
  // A fixed seed gives the same 500 requests on every run. Which of them win still depends on
  // timing, so the checks below name no particular booking.
  std::mt19937 rng(20301201);
  for (int i = 0; i < 500; ++i) {
    // Starts fall on days 0 to 39 and stays last 1 to 4 nights. With five rooms that is far too
    // little space for 500 bookings, so clashes are certain.
    int start = int(rng() % 40), length = 1 + int(rng() % 4);
    json lines = json::array({Line(rooms[rng() % rooms.size()])});
    if (rng() % 3 == 0) {
      const std::string& second = rooms[rng() % rooms.size()];
      // The second pick may be the same room again. It is then dropped, because a repeated room
      // would be refused with 400 and not tested for overlap.
      if (second != lines[0]["room_id"]) lines.push_back(Line(second));
    }
    // Turns a day number into noon on that day, so day 0 is 2031-01-01T12:00. One stay can end and
    // another begin at the same noon without overlapping.
    auto day = [](int d) {
      Date base = *Date::Parse("2031-01-01");
      return base.AddDays(d).ToString() + "T12:00";
    };
    bodies.push_back({{"guest_id", g},
                      {"booking_type", "RO"},
                      {"check_in", day(start)},
                      {"check_out", day(start + length)},
                      {"rooms", lines}});
  }
  auto results = testing::ParallelRequests(
      500,
      [&](int i, testing::HttpClient& c) {
        return c.Post("/api/v1/reservations", bodies[i], {{"Authorization", "Bearer " + token}});
      },
      Url(), 16);
  int created = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->status == 201 || r->status == 409) << r->status << " " << r->body;
    created += r->status == 201;
  }
  // Without this, a server that refused everything would pass the overlap check.
  EXPECT_GT(created, 0);
  EXPECT_EQ(OverlappingStays(), 0);
}

// Guest messages and staff alerts go out after each change, with typed names escaped in HTML.
TEST_F(Reservations, GuestsAndApproversAreToldAfterEachChange) {
  // One message as it was handed over. For a guest, "to" is the email address; for staff it is the
  // permission whose holders are to be told.
  struct Sent {
    std::string to, subject, html, sms;
  };
  // Stands in for the real sender and keeps each message in the order it was sent. The hotel name
  // has an ampersand so that escaping can be seen in it too.
  struct Recorder final : reservations::Notifier {
    std::vector<Sent> sent;
    std::string HotelName() const override { return "Sea & Sand"; }
    void Guest(std::string_view email, std::string_view, std::string_view subject,
               std::string_view html, std::string_view sms) override {
      sent.push_back(
          {std::string(email), std::string(subject), std::string(html), std::string(sms)});
    }
  };
  auto recorder = std::make_shared<Recorder>();
  std::vector<Sent> staff;
  int refreshed = 0;
  // The service is built here, on the same database and clock as the server, so that its hooks can
  // be watched. The hooks refer to local variables declared above the service, which therefore
  // outlive it.
  reservations::Service::Hooks hooks;
  hooks.notifier = recorder;
  hooks.notify_staff = [&](std::string_view permission, std::string_view subject,
                           std::string_view html, std::string_view sms) {
    staff.push_back(
        {std::string(permission), std::string(subject), std::string(html), std::string(sms)});
  };
  hooks.refresh_notifications = [&] { ++refreshed; };
  reservations::Service service(*db_, *clock_, hooks);

  const std::string room = NewRoom("R-MSG");
  // The name contains markup, to show that it is escaped in HTML but left as typed in plain text.
  const std::string g = NewGuest("Ann <i>Lee</i>", "0770000013", "ann@example.com")["id"];
  reservations::CreateReservationRequest req;
  req.GuestID = *Uuid::Parse(g);
  req.BookingType = "HB";
  req.CheckIn = "2030-03-01T14:00";
  req.CheckOut = "2030-03-03T11:00";
  req.Rooms = {{*Uuid::Parse(room), Decimal(7500), 2, 0}};
  // Borrows the lowest user id as the one who creates and approves the booking.
  auto admin_id = uint64_t(Count("SELECT MIN(id) FROM users"));
  auto created = service.Create(admin_id, req);
  ASSERT_TRUE(created) << created.error().message;

  ASSERT_EQ(recorder->sent.size(), 1u);
  // Refers to an element of the vector, so it must not be used after another message is sent:
  // growing the vector may move its contents. It is last read before Approve.
  const Sent& received = recorder->sent[0];
  EXPECT_EQ(received.to, "ann@example.com");
  EXPECT_EQ(received.subject, "Reservation Received \u2014 Sea & Sand");
  EXPECT_NE(received.html.find("Ann &lt;i&gt;Lee&lt;/i&gt;"), std::string::npos);
  // Escaping must replace the markup, so the raw tag may not appear anywhere in the HTML.
  EXPECT_EQ(received.html.find("<i>"), std::string::npos);
  EXPECT_NE(received.html.find("Fri, 01 Mar 2030"), std::string::npos);
  // 45 hours make 2 nights: 2 x 7500 = 15000.
  EXPECT_NE(received.html.find("LKR 15000.00"), std::string::npos);
  EXPECT_EQ(received.sms,
            "Dear Ann <i>Lee</i>, your booking at Sea & Sand is successful! Room: R-MSG, "
            "Check-In: 01 Mar 2030. We look forward to welcoming you.");
  ASSERT_EQ(staff.size(), 1u);
  // Staff are addressed through a permission and not by name, so whoever may approve is told.
  EXPECT_EQ(staff[0].to, "reservations:approve");
  EXPECT_EQ(staff[0].subject, "New Reservation Pending Approval");
  EXPECT_EQ(staff[0].sms,
            "[Sea & Sand] New reservation pending approval. Guest: Ann <i>Lee</i>, Room: R-MSG, "
            "Check-In: 01 Mar 2030. Please log in to approve.");

  ASSERT_TRUE(service.Approve(created->id, admin_id));
  // The service shares this clock, so moving it brings the service to the arrival day as well.
  MoveTo("2030-03-01T15:00:00Z");
  ASSERT_TRUE(service.CheckIn(created->id));
  ASSERT_TRUE(service.CheckOut(created->id));
  // Received, welcome and thank-you. Approval in between sends the guest nothing, but it does
  // refresh the notifications, as the count at the end shows.
  ASSERT_EQ(recorder->sent.size(), 3u);
  EXPECT_EQ(recorder->sent[1].subject, "Welcome! Check-In Confirmed \u2014 Sea & Sand");
  EXPECT_EQ(recorder->sent[1].sms,
            "Welcome to Sea & Sand, Ann <i>Lee</i>! You are checked in to Room R-MSG. Enjoy your "
            "stay!");
  EXPECT_NE(recorder->sent[1].html.find("Sun, 03 Mar 2030"), std::string::npos);
  EXPECT_EQ(recorder->sent[2].subject, "Thank You for Staying \u2014 Sea & Sand");
  // The hotel name is escaped in the HTML, while the subject above keeps its plain ampersand.
  EXPECT_NE(recorder->sent[2].html.find("Sea &amp; Sand"), std::string::npos);
  EXPECT_EQ(staff.size(), 1u);  // only a new booking asks for approval
  EXPECT_EQ(refreshed, 3);      // approve, check-in, check-out
}

// The sample seed books guest n into room n around now; a second run adds no overlapping stay.
TEST(ReservationSeed, BooksSampleStaysAndNeverDoubleBooks) {
  // Uses an empty database of its own and not the fixture, because the counts below would be wrong
  // if other tests had rows in it.
  auto url = TestDatabase::Shared().CreateEmpty();
  ASSERT_TRUE(url);
  auto db = *db::Connect(*url);
  ASSERT_TRUE(app::runMigrations(*db));
  ASSERT_TRUE(app::runSeed(*db));  // no user yet: no stays
  EXPECT_EQ(db->QueryRow("SELECT COUNT(*) FROM reservations")->Int64(0), 0);
  // With a user present, the next seed run has someone to record the stays under.
  ASSERT_TRUE(
      db->Exec("INSERT INTO users (email, name, password_hash) VALUES "
               "('admin@example.com', 'Admin', 'x')"));
  // The first run books the six sample stays and the second tries them all again.
  for (int run = 0; run < 2; ++run) {
    auto st = app::runSeed(*db);
    ASSERT_TRUE(st) << st.error().message;
  }
  auto count = [&](const char* sql) { return db->QueryRow(sql)->Int64(0); };
  // Six stays, then only a second checked-out one: the others' rooms are taken.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reservations"), 7);
  // Still two after the repeated run, and the same number of rooms is marked as occupied below, so
  // each of these stays holds one room.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reservations WHERE status = 'CHECKED_IN'"), 2);
  // Every sample stay is priced for three nights, including the one added by the second run.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reservation_rooms WHERE total_amount = room_rate * 3"), 7);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rooms WHERE status = 'OCCUPIED'"), 2);
  // Here && is PostgreSQL's test for overlapping ranges. Only pairs where both lines still hold
  // the room count, so the two checked-out stays may share one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reservation_rooms a JOIN reservation_rooms b ON "
                  "a.room_id = b.room_id AND a.id < b.id WHERE a.occupying AND b.occupying AND "
                  "a.stay && b.stay"),
            0);
}

}  // namespace
}  // namespace dorvex
