/*
 * Drives the room type, room, housekeeping, calendar and status board endpoints over real HTTP and
 * compares status codes, exact error texts and stored rows. The suite shares one server and one
 * direct database handle to the same data, so a test can act through the API and verify in SQL, or
 * insert rows in SQL and read them through the API. The fixture clears nothing between tests, so
 * each test picks its own codes and room numbers and filters by them. Three tests differ: two
 * start a second server with other settings, and one builds a database of its own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/migrate.hpp"
#include "app/seed.hpp"
#include "core/db/database.hpp"
#include "core/values/clock.hpp"
#include "support/auth_helpers.hpp"
#include "support/http_client.hpp"
#include "support/stand_in_reservations.hpp"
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

// Well-formed as a UUID, so requests using it get past the "invalid uuid" check and reach the
// lookup, which must then find nothing.
constexpr const char* kMissing = "00000000-0000-4000-8000-000000000000";

// Holds what is costly once per suite (server and database handle) and what is cheap once per test
// (the admin session).
class Rooms : public ::testing::Test {
 protected:
  // Runs once before the first test. SetUp depends on it, because Url() reads server_.
  static void SetUpTestSuite() {
    testing::UseBootstrapAdmin();
    // release() takes the server out of its smart pointer, so from here TearDownTestSuite owns the
    // deletion.
    server_ = TestServer::Start().release();
    // The shared_ptr itself lives on the heap, so its lifetime ends at the explicit delete in
    // TearDownTestSuite and not at static destruction.
    db_ = new std::shared_ptr<db::Database>(*db::Connect(TestDatabase::Shared().url()));
  }
  static void TearDownTestSuite() {
    // The server goes first, while the handle is still open; deleting a null pointer does nothing.
    delete server_;
    delete db_;
  }

  // Each test gets a new admin session, so nothing a test does to its session object carries over
  // to the next one.
  void SetUp() override { admin_ = std::make_unique<ApiSession>(ApiSession::Admin(Url())); }

  static std::string Url() { return server_->BaseUrl(); }
  // Two dereferences: the first reaches the shared_ptr, the second the database.
  db::Database& DB() { return **db_; }
  const ApiSession& Admin() { return *admin_; }

  // A room type with a code no other test uses; answers its id.
  std::string NewType(const std::string& code, json extra = json::object()) {
    json body = {{"name", "Type " + code}, {"code", code}, {"base_rate", 5500}};
    // update() adds the keys of extra and overwrites those already present, so a caller can attach
    // a rate grid or replace the default base_rate of 5500.
    body.update(extra);
    auto r = Admin().Post("/api/v1/rooms/types", body);
    // ASSERT_* returns from the function without a value and so only compiles in void functions;
    // the helpers that return something use EXPECT_* instead.
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"]["id"];
  }
  // type must be the id answered by NewType, not its code. The status is left out, so the room
  // starts as AVAILABLE.
  std::string NewRoom(const std::string& number, const std::string& type, int floor = 1) {
    auto r = Admin().Post("/api/v1/rooms",
                          {{"room_number", number}, {"room_type_id", type}, {"floor", floor}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"]["id"];
  }
  // Returns the first column of the first row as an integer, so it also serves to fetch an id. A
  // failed query is reported and gives -1, which no COUNT(*) can equal, so the caller's comparison
  // fails too.
  int64_t Count(const std::string& sql, const db::Params& params = {}) {
    auto row = DB().QueryRow(sql, params);
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    return row ? row->Int64(0) : -1;
  }

  // Static because SetUpTestSuite is static and runs before any fixture object exists.
  static inline TestServer* server_ = nullptr;
  static inline std::shared_ptr<db::Database>* db_ = nullptr;
  std::unique_ptr<ApiSession> admin_;
};

TEST_F(Rooms, RoomTypeCodeIsNormalisedAndUniqueAmongActiveTypes) {
  auto r = Admin().Post("/api/v1/rooms/types", {{"name", "  Standard Room "},
                                                {"code", " std "},
                                                {"description", " queen bed "},
                                                {"base_rate", 5500.5}});
  ASSERT_EQ(r.status, 201) << r.body;
  auto t = r.Json()["data"];
  // The code is trimmed and upper-cased, " std " to "STD", while the name and description are only
  // trimmed and keep their case.
  EXPECT_EQ(t["code"], "STD");
  EXPECT_EQ(t["name"], "Standard Room");
  EXPECT_EQ(t["description"], "queen bed");
  EXPECT_EQ(t["base_rate"], 5500.5);
  EXPECT_EQ(t["is_active"], true);
  EXPECT_EQ(t["rates"], json::array());
  // Reads the column itself, to show that 5500.5 was stored and not just echoed in the answer.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM room_types WHERE code = 'STD' AND base_rate = 5500.50"), 1);

  // "Std" becomes "STD" before the uniqueness check, so it collides although the spelling and the
  // name differ.
  ExpectError(Admin().Post("/api/v1/rooms/types", {{"name", "Other"}, {"code", "Std"}}), 409,
              "room type with given code already exists");

  struct Case {
    json body;
    std::string text;
  };
  // Two layers refuse a name. A missing key or 101 letters fails the field tags and gives the
  // "Key: ..." text, whereas "  " is present and gets past them, then fails as empty once trimmed.
  const std::vector<Case> cases = {
      {{{"name", "  "}, {"code", "X1"}}, "invalid input: name and code are required"},
      {{{"name", "N"}, {"code", " \t"}}, "invalid input: name and code are required"},
      {{{"name", "N"}, {"code", "X2"}, {"base_rate", -0.01}},
       "invalid input: base_rate cannot be negative"},
      {{{"code", "X3"}},
       "Key: 'CreateRoomTypeRequest.Name' Error:Field validation for 'Name' failed on the "
       "'required' tag"},
      {{{"name", std::string(101, 'n')}, {"code", "X4"}},
       "Key: 'CreateRoomTypeRequest.Name' Error:Field validation for 'Name' failed on the 'max' "
       "tag"},
  };
  for (const auto& c : cases) {
    ExpectError(Admin().Post("/api/v1/rooms/types", c.body), 400, c.text);
  }

  // A deactivated type frees its code.
  ASSERT_EQ(Admin().Delete("/api/v1/rooms/types/" + t["id"].get<std::string>()).status, 204);
  // The row deactivated above still has code STD, so a 201 here shows that only active types count
  // for uniqueness.
  EXPECT_EQ(Admin().Post("/api/v1/rooms/types", {{"name", "Again"}, {"code", "std"}}).status, 201);
  auto listed = Admin().Get("/api/v1/rooms/types").Json()["data"];
  auto all = Admin().Get("/api/v1/rooms/types?include_inactive=true").Json()["data"];
  // The difference of one is the type deleted above. This needs the database to hold no other
  // inactive type at this point, so a test that leaves one behind must not run earlier on the same
  // data.
  EXPECT_EQ(all["count"].get<int>(), listed["count"].get<int>() + 1);
}

TEST_F(Rooms, RateGridIsStoredAndBadGridsAnswerTheirExactTexts) {
  // The codes come in lower case, one with spaces, and in the order FB, BB, and each plan leaves
  // some prices out; the checks below cover what becomes of each.
  auto r = Admin().Post(
      "/api/v1/rooms/types",
      {{"name", "Deluxe"},
       {"code", "GRID"},
       {"advanced_rates_enabled", true},
       {"rates",
        {{{"booking_type", " fb "},
          {"enabled", true},
          {"price_1", 9000},
          {"price_4_plus", 15000.75}},
         {{"booking_type", "bb"}, {"enabled", true}, {"price_1", 7000}, {"price_2", 8000.5}}}}});
  ASSERT_EQ(r.status, 201) << r.body;
  auto t = r.Json()["data"];
  EXPECT_EQ(t["advanced_rates_enabled"], true);
  ASSERT_EQ(t["rates"].size(), 2u);
  EXPECT_EQ(t["rates"][0]["booking_type"], "BB");  // plan order, not input order
  EXPECT_EQ(t["rates"][0]["price_2"], 8000.5);
  EXPECT_EQ(t["rates"][1]["booking_type"], "FB");
  EXPECT_EQ(t["rates"][1]["price_4_plus"], 15000.75);
  // price_3 was not sent for FB, and a missing price reads back as 0 rather than null.
  EXPECT_EQ(t["rates"][1]["price_3"], 0);
  EXPECT_EQ(t["rates"][1]["room_type_id"], t["id"]);

  struct Case {
    json rates;
    std::string text;
  };
  // The texts quote different things: a duplicate names the normalised code, so "bb" and " bb "
  // are both reported as "BB", while an unknown code is quoted just as it was sent, spaces and
  // case included.
  const std::vector<Case> cases = {
      {{{{"booking_type", "bb"}}, {{"booking_type", " bb "}}},
       "invalid input: duplicate booking_type \"BB\""},
      {{{{"booking_type", "xx"}}}, "invalid input: invalid booking_type \"xx\""},
      {{{{"booking_type", " Xx "}}}, "invalid input: invalid booking_type \" Xx \""},
      {{{{"booking_type", ""}}}, "invalid input: invalid booking_type \"\""},
      {{{{"booking_type", "RO"}, {"price_3", -1}}},
       "invalid input: rate prices cannot be negative"},
      // The first failure ends the request.
      {{{{"booking_type", "xx"}}, {{"booking_type", "RO"}, {"price_1", -1}}},
       "invalid input: invalid booking_type \"xx\""},
  };
  const std::string id = t["id"];
  // Each bad grid goes through both creation and update, which must refuse it with the same text.
  // BADGRID can be reused on every round because no round may store it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rates.dump());
    ExpectError(Admin().Post("/api/v1/rooms/types",
                             {{"name", "Bad"}, {"code", "BADGRID"}, {"rates", c.rates}}),
                400, c.text);
    ExpectError(Admin().Patch("/api/v1/rooms/types/" + id, {{"rates", c.rates}}), 400, c.text);
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM room_types WHERE code = 'BADGRID'"), 0);
  // The two rows are the BB and FB plans from the start; a refused patch must neither remove nor
  // add any.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM room_type_rates WHERE room_type_id = $1", {id}), 2);
}

TEST_F(Rooms, RoomTypePatchChangesOnlyWhatItCarriesAndAllOrNothing) {
  // Starts with one RO plan, so the later checks can tell a kept grid from a replaced one.
  const std::string id =
      NewType("PATCH1", {{"rates", {{{"booking_type", "RO"}, {"price_1", 100}}}}});
  NewType("TAKEN");
  const std::string path = "/api/v1/rooms/types/" + id;

  // Only base_rate is sent; the name and the single rate must survive, which shows that absent
  // keys mean "leave as is".
  auto r = Admin().Patch(path, {{"base_rate", 6000}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["base_rate"], 6000);
  EXPECT_EQ(r.Json()["data"]["name"], "Type PATCH1");
  EXPECT_EQ(r.Json()["data"]["rates"].size(), 1u);

  // A code that is taken, together with a new grid: nothing changes.
  ExpectError(Admin().Patch(path, {{"code", " taken "},
                                   {"name", "Renamed"},
                                   {"rates", {{{"booking_type", "HB"}, {"price_1", 1}}}}}),
              409, "room type with given code already exists");
  // Reads code, name and grid in one row. string_agg joins the plans of the type, so a replaced
  // grid would show HB and an extended one would list both; only "RO" means the failed patch left
  // the grid alone.
  auto row = DB().QueryRow(
      "SELECT t.code, t.name, string_agg(r.booking_type, ',') FROM room_types t "
      "JOIN room_type_rates r ON r.room_type_id = t.id WHERE t.id = $1 GROUP BY t.code, t.name",
      {id});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Text(0), "PATCH1");
  EXPECT_EQ(row->Text(1), "Type PATCH1");
  EXPECT_EQ(row->Text(2), "RO");

  // An empty list empties the grid.
  r = Admin().Patch(path, {{"rates", json::array()}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["rates"], json::array());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM room_type_rates WHERE room_type_id = $1", {id}), 0);

  // Sent once with a grid and once with only a name, because a missing type must give 404 whether
  // or not rates have to be written.
  ExpectError(Admin().Patch("/api/v1/rooms/types/" + std::string(kMissing),
                            {{"rates", {{{"booking_type", "RO"}}}}}),
              404, "room type not found");
  ExpectError(Admin().Patch("/api/v1/rooms/types/" + std::string(kMissing), {{"name", "X"}}), 404,
              "room type not found");

  struct Case {
    json body;
    std::string text;
  };
  // A null grid counts as a field that was not sent, so it fails like an empty body, unlike the
  // empty list above, which clears the grid.
  const std::vector<Case> cases = {
      {json::object(), "invalid input: at least one field is required"},
      {{{"rates", nullptr}}, "invalid input: at least one field is required"},
      {{{"name", " "}}, "invalid input: name is required"},
      {{{"code", ""}}, "invalid input: code is required"},
      {{{"base_rate", -1}}, "invalid input: base_rate cannot be negative"},
  };
  for (const auto& c : cases) ExpectError(Admin().Patch(path, c.body), 400, c.text);

  // Codes are normalised on update just as on creation, and is_active can be switched off by a
  // patch as well as by DELETE.
  r = Admin().Patch(path, {{"code", " patch2 "}, {"is_active", false}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["code"], "PATCH2");
  EXPECT_EQ(r.Json()["data"]["is_active"], false);
}

TEST_F(Rooms, RoomTypeInUseCannotBeDeleted) {
  const std::string type = NewType("INUSE");
  // An active room of the type is what blocks the deletion; once the room is deleted, the same
  // request succeeds.
  const std::string room = NewRoom("IU-1", type);
  ExpectError(Admin().Delete("/api/v1/rooms/types/" + type), 409, "room type is in use");
  ASSERT_EQ(Admin().Delete("/api/v1/rooms/" + room).status, 204);
  auto r = Admin().Delete("/api/v1/rooms/types/" + type);
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(r.body.empty()) << r.body;
  // Deletion only clears is_active, so the row stays in the table.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM room_types WHERE id = $1 AND NOT is_active", {type}), 1);
  // The second delete gets the same 404 as an id that never existed, so an inactive type counts as
  // absent here.
  ExpectError(Admin().Delete("/api/v1/rooms/types/" + type), 404, "room type not found");
  ExpectError(Admin().Delete("/api/v1/rooms/types/" + std::string(kMissing)), 404,
              "room type not found");
}

TEST_F(Rooms, MalformedIdsAreInvalidInputAndUnknownIdsNotFound) {
  struct Case {
    std::string method, path;
    // nullptr becomes JSON null and stands for a request that needs no body.
    json body;
  };
  // The bad id appears in the path, in a query filter and in a body field, and each must give the
  // same text. The other fields hold acceptable values, so the id is the only thing to complain
  // about.
  const std::vector<Case> malformed = {
      {"DELETE", "/api/v1/rooms/types/not-a-uuid", nullptr},
      {"PATCH", "/api/v1/rooms/types/not-a-uuid", {{"name", "x"}}},
      {"GET", "/api/v1/rooms/not-a-uuid", nullptr},
      {"PATCH", "/api/v1/rooms/not-a-uuid", {{"notes", "x"}}},
      {"PATCH", "/api/v1/rooms/not-a-uuid/status", {{"status", "DIRTY"}}},
      {"DELETE", "/api/v1/rooms/not-a-uuid", nullptr},
      {"PATCH", "/api/v1/housekeeping/tasks/not-a-uuid/status", {{"status", "OPEN"}}},
      {"GET", "/api/v1/rooms?room_type_id=not-a-uuid", nullptr},
      {"GET", "/api/v1/housekeeping/tasks?room_id=not-a-uuid", nullptr},
      {"POST", "/api/v1/rooms", {{"room_number", "M1"}, {"room_type_id", "not-a-uuid"}}},
  };
  for (const auto& c : malformed) {
    // Names the table row in any failure message, since every round runs the same assertion.
    SCOPED_TRACE(c.method + " " + c.path);
    ExpectError(Admin().Call(c.method, c.path, c.body), 400, "invalid input: invalid uuid");
  }
  // As a std::string it can be joined to the path literals with +, which two C strings cannot.
  const std::string m = kMissing;
  // Same routes with an id that parses but matches nothing: now the answer is 404, and its text
  // depends on whether a room or a task was sought.
  const std::vector<std::pair<Case, std::string>> unknown = {
      {{"GET", "/api/v1/rooms/" + m, nullptr}, "room not found"},
      {{"PATCH", "/api/v1/rooms/" + m, {{"notes", "x"}}}, "room not found"},
      {{"PATCH", "/api/v1/rooms/" + m + "/status", {{"status", "DIRTY"}}}, "room not found"},
      {{"DELETE", "/api/v1/rooms/" + m, nullptr}, "room not found"},
      {{"PATCH", "/api/v1/housekeeping/tasks/" + m + "/status", {{"status", "OPEN"}}},
       "housekeeping task not found"},
  };
  for (const auto& [c, text] : unknown) {
    SCOPED_TRACE(c.method + " " + c.path);
    ExpectError(Admin().Call(c.method, c.path, c.body), 404, text);
  }
}

TEST_F(Rooms, RoomsAreNormalisedValidatedAndUniqueAmongActiveRooms) {
  const std::string type = NewType("RMS");
  auto r = Admin().Post("/api/v1/rooms", {{"room_number", " 12a "},
                                          {"room_type_id", type},
                                          {"floor", 2},
                                          {"status", " dirty "},
                                          {"notes", " by the lift "}});
  ASSERT_EQ(r.status, 201) << r.body;
  auto room = r.Json()["data"];
  // Room numbers are trimmed and upper-cased like type codes.
  EXPECT_EQ(room["room_number"], "12A");
  EXPECT_EQ(room["status"], "DIRTY");
  EXPECT_EQ(room["notes"], "by the lift");
  EXPECT_EQ(room["floor"], 2);
  EXPECT_EQ(room["is_active"], true);
  // A room created as DIRTY has no cleaning time yet.
  EXPECT_TRUE(room["last_cleaned_at"].is_null());
  const std::string id = room["id"];

  // With no status in the request the room starts as AVAILABLE.
  EXPECT_EQ(Admin()
                .Post("/api/v1/rooms", {{"room_number", "12B"}, {"room_type_id", type}})
                .Json()["data"]["status"],
            "AVAILABLE");
  // "12a" normalises to the "12A" created above, so the comparison works on the stored form.
  ExpectError(Admin().Post("/api/v1/rooms", {{"room_number", "12a"}, {"room_type_id", type}}), 409,
              "room with given room_number already exists");

  struct Case {
    json body;
    std::string text;
  };
  // An unknown type is named in the body and not in the path, so it is invalid input (400) rather
  // than not found (404). A missing room_type_id fails earlier, in the field tags.
  const std::vector<Case> cases = {
      {{{"room_number", "  "}, {"room_type_id", type}}, "invalid input: room_number is required"},
      {{{"room_number", "N1"}, {"room_type_id", type}, {"floor", -1}},
       "invalid input: floor cannot be negative"},
      {{{"room_number", "N1"}, {"room_type_id", type}, {"status", "CLOSED"}},
       "invalid input: unsupported room status"},
      {{{"room_number", "N1"}, {"room_type_id", kMissing}},
       "invalid input: room_type_id does not exist"},
      {{{"room_number", "N1"}},
       "Key: 'CreateRoomRequest.RoomTypeID' Error:Field validation for 'RoomTypeID' failed on the "
       "'required' tag"},
  };
  for (const auto& c : cases) ExpectError(Admin().Post("/api/v1/rooms", c.body), 400, c.text);

  // Updates.
  ExpectError(Admin().Patch("/api/v1/rooms/" + id, {{"room_number", "12b"}}), 409,
              "room with given room_number already exists");
  ExpectError(Admin().Patch("/api/v1/rooms/" + id, json::object()), 400,
              "invalid input: at least one field is required");
  ExpectError(Admin().Patch("/api/v1/rooms/" + id, {{"room_type_id", kMissing}}), 400,
              "invalid input: room_type_id does not exist");
  // An empty string is a real value and clears the notes, whereas status is not sent and stays
  // DIRTY. The rename to 12C matters further down, where that number is reused.
  r = Admin().Patch("/api/v1/rooms/" + id, {{"room_number", " 12c "}, {"notes", ""}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["room_number"], "12C");
  EXPECT_EQ(r.Json()["data"]["notes"], "");
  EXPECT_EQ(r.Json()["data"]["status"], "DIRTY");

  // A deleted room's number can be used again.
  ASSERT_EQ(Admin().Delete("/api/v1/rooms/" + id).status, 204);
  // A deleted room can still be fetched by id; it is only marked inactive.
  EXPECT_EQ(Admin().Get("/api/v1/rooms/" + id).Json()["data"]["is_active"], false);
  NewRoom("12C", type);
  // Two rows share the number: the deleted room and its active successor.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM rooms WHERE room_number = '12C'"), 2);
}

TEST_F(Rooms, StatusChangesStampCleaningTimeAndRewriteNotes) {
  const std::string type = NewType("STAMP");
  const std::string id = NewRoom("ST-1", type);
  const std::string path = "/api/v1/rooms/" + id + "/status";

  auto r = Admin().Patch(path, {{"status", "dirty"}, {"notes", " spilt tea "}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["status"], "DIRTY");
  EXPECT_EQ(r.Json()["data"]["notes"], "spilt tea");
  // Moving to DIRTY does not count as a cleaning, so the time stays null.
  EXPECT_TRUE(r.Json()["data"]["last_cleaned_at"].is_null());

  // AVAILABLE without cleaned_at stamps the current time, and notes left out are cleared. This
  // differs from the general room patch, where missing fields are kept.
  r = Admin().Patch(path, {{"status", "AVAILABLE"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["notes"], "");  // left out: cleared
  EXPECT_FALSE(r.Json()["data"]["last_cleaned_at"].is_null());
  // Lets the database compare the stamp with its own NOW(), which avoids parsing the time here;
  // the minute leaves slack for a slow run.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM rooms WHERE id = $1 AND last_cleaned_at > NOW() - "
                  "INTERVAL '1 minute'",
                  {id}),
            1);

  // A cleaned_at sent by the client is kept with CLEANING too, and is answered in UTC: 08:30 at
  // +05:30 is 03:00Z.
  r = Admin().Patch(path, {{"status", "CLEANING"}, {"cleaned_at", "2026-01-05T08:30:00+05:30"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["last_cleaned_at"], "2026-01-05T03:00:00Z");
  // A change with no cleaned_at to a status other than AVAILABLE leaves the earlier stamp
  // untouched.
  r = Admin().Patch(path, {{"status", "DIRTY"}});
  EXPECT_EQ(r.Json()["data"]["last_cleaned_at"], "2026-01-05T03:00:00Z");

  ExpectError(Admin().Patch(path, {{"status", "CLOSED"}}), 400,
              "invalid input: unsupported room status");
  ExpectError(Admin().Patch(path, json::object()), 400,
              "Key: 'UpdateRoomStatusRequest.Status' Error:Field validation for 'Status' failed "
              "on the 'required' tag");
}

TEST_F(Rooms, RoomListFiltersAndPagingLimits) {
  const std::string type = NewType("PAGE");
  // 205 rooms of one type straight in SQL; floors 0..4, every fifth one dirty.
  ASSERT_TRUE(DB().Exec(
      "INSERT INTO rooms (room_number, room_type_id, floor, status, is_active, created_at, "
      "updated_at) SELECT 'P' || lpad(n::text, 3, '0'), $1, n % 5, "
      "CASE WHEN n % 5 = 0 THEN 'DIRTY' ELSE 'AVAILABLE' END, TRUE, NOW(), NOW() "
      "FROM generate_series(1, 205) n",
      {type}));
  // The type filter keeps rooms of other tests out of the counts, so exact numbers can be
  // expected.
  const std::string base = "/api/v1/rooms?room_type_id=" + type;
  auto page = [&](const std::string& query) { return Admin().Get(base + query).Json()["data"]; };

  // No limit and limit=0 both mean the default of 50, while a limit above 200 is cut to 200 and is
  // not an error.
  EXPECT_EQ(page("")["count"], 50);
  EXPECT_EQ(page("&limit=0")["count"], 50);
  EXPECT_EQ(page("&limit=1000")["count"], 200);
  // 205 rooms less an offset of 200 leave 5. The first is P201 because the list is ordered by room
  // number, and the zero padding makes text order match numeric order.
  auto tail = page("&limit=10&offset=200");
  EXPECT_EQ(tail["count"], 5);
  EXPECT_EQ(tail["rooms"][0]["room_number"], "P201");
  EXPECT_EQ(page("&limit=3")["rooms"][0]["room_number"], "P001");
  // Floor 0 holds the multiples of 5 up to 205, which are 41 rooms.
  EXPECT_EQ(page("&floor=0&limit=200")["count"], 41);
  // The dirty rooms are those same 41. %20 puts a space before the lower-case word, so the filter
  // value is trimmed and upper-cased as well.
  EXPECT_EQ(page("&status=%20dirty&limit=200")["count"], 41);
  // Both filters must hold together: every DIRTY room is on floor 0, so floor 1 has none.
  EXPECT_EQ(page("&floor=1&status=DIRTY")["count"], 0);

  // P001 lies on floor 1 (1 % 5), so that floor drops from 41 to 40 unless inactive rooms are
  // asked for.
  ASSERT_TRUE(DB().Exec("UPDATE rooms SET is_active = FALSE WHERE room_number = 'P001'"));
  EXPECT_EQ(page("&limit=200&floor=1")["count"], 40);
  EXPECT_EQ(page("&limit=200&floor=1&include_inactive=true")["count"], 41);

  struct Case {
    std::string query, text;
  };
  // Negative and non-numeric values are refused, in contrast to a limit that is merely too large.
  // The type filter in base is valid, so the added parameter is the only cause of the error.
  const std::vector<Case> cases = {
      {"&limit=-1", "invalid input: invalid pagination"},
      {"&offset=-5", "invalid input: invalid pagination"},
      {"&limit=ten", "invalid input: invalid pagination"},
      {"&floor=-1", "invalid input: invalid floor"},
      {"&floor=two", "invalid input: invalid floor"},
      {"&status=CLOSED", "invalid input: unsupported status"},
  };
  for (const auto& c : cases) ExpectError(Admin().Get(base + c.query), 400, c.text);
}

TEST_F(Rooms, HousekeepingTasksMoveFreelyAndKeepTheirCompletion) {
  const std::string room = NewRoom("HK-1", NewType("HK"));
  auto r = Admin().Post("/api/v1/housekeeping/tasks",
                        {{"room_id", room}, {"title", " Deep clean "}, {"notes", " carpet "}});
  ASSERT_EQ(r.status, 201) << r.body;
  auto task = r.Json()["data"];
  EXPECT_EQ(task["title"], "Deep clean");
  EXPECT_EQ(task["notes"], "carpet");
  // Neither status nor priority was sent: a new task starts as OPEN and MEDIUM, with nobody
  // assigned.
  EXPECT_EQ(task["status"], "OPEN");
  EXPECT_EQ(task["priority"], "MEDIUM");
  EXPECT_TRUE(task["assigned_to"].is_null());
  // Count fetches the admin's user id here, to show that the requester is taken from the session,
  // as the request did not name one.
  EXPECT_EQ(task["requested_by"].get<int64_t>(),
            Count("SELECT id FROM users WHERE email = $1", {testing::kBootstrapAdminEmail}));
  const std::string path =
      "/api/v1/housekeeping/tasks/" + task["id"].get<std::string>() + "/status";

  // The status is trimmed and upper-cased. Notes are missing, so they are cleared, as with a
  // room's status change.
  r = Admin().Patch(path, {{"status", " completed "}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["notes"], "");
  const json completed_at = r.Json()["data"]["completed_at"];
  EXPECT_FALSE(completed_at.is_null());
  // Going back from COMPLETED is allowed, and the completion time must stay exactly as first
  // recorded.
  r = Admin().Patch(path, {{"status", "IN_PROGRESS"}, {"notes", "again"}});
  EXPECT_EQ(r.Json()["data"]["status"], "IN_PROGRESS");
  EXPECT_EQ(r.Json()["data"]["completed_at"], completed_at);
  ExpectError(Admin().Patch(path, {{"status", "DONE"}}), 400,
              "invalid input: unsupported task status");

  r = Admin().Post("/api/v1/housekeeping/tasks", {{"room_id", room},
                                                  {"title", "Fix lamp"},
                                                  {"priority", "urgent"},
                                                  {"due_at", "2026-03-01T10:00:00Z"}});
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.Json()["data"]["priority"], "URGENT");
  EXPECT_EQ(r.Json()["data"]["due_at"], "2026-03-01T10:00:00Z");

  struct Case {
    json body;
    std::string text;
  };
  // An unknown room and an unknown assignee share one message. The room id here is well-formed,
  // since a malformed one would give the uuid error instead.
  const std::vector<Case> cases = {
      {{{"room_id", room}, {"title", "  "}}, "invalid input: title is required"},
      {{{"room_id", room}, {"title", "T"}, {"priority", "SOON"}},
       "invalid input: unsupported priority"},
      {{{"room_id", kMissing}, {"title", "T"}}, "invalid input: room_id or assigned_to is invalid"},
      {{{"room_id", room}, {"title", "T"}, {"assigned_to", 999999}},
       "invalid input: room_id or assigned_to is invalid"},
  };
  for (const auto& c : cases) {
    ExpectError(Admin().Post("/api/v1/housekeeping/tasks", c.body), 400, c.text);
  }

  auto list = Admin().Get("/api/v1/housekeeping/tasks?room_id=" + room).Json()["data"];
  // Only the two accepted tasks exist for this room; the refused requests left nothing behind.
  ASSERT_EQ(list["count"], 2);
  EXPECT_EQ(list["tasks"][0]["title"], "Fix lamp");  // newest first
  // "Deep clean" is the one in progress; the filter accepts lower case.
  EXPECT_EQ(Admin()
                .Get("/api/v1/housekeeping/tasks?status=in_progress&room_id=" + room)
                .Json()["data"]["count"],
            1);
  ExpectError(Admin().Get("/api/v1/housekeeping/tasks?status=LATE"), 400,
              "invalid input: unsupported status");
  ExpectError(Admin().Get("/api/v1/housekeeping/tasks?offset=-1"), 400,
              "invalid input: invalid pagination");

  // 505 tasks are more than the cap of 500, so the cut becomes visible. They are dated one day
  // back, which places them behind the two tasks made through the API in a newest-first list.
  ASSERT_TRUE(DB().Exec(
      "INSERT INTO housekeeping_tasks (room_id, title, status, priority, requested_by, "
      "created_at, updated_at) SELECT $1, 'bulk ' || n, 'OPEN', 'LOW', "
      "(SELECT MIN(id) FROM users), NOW() - INTERVAL '1 day', NOW() FROM generate_series(1, 505) n",
      {room}));
  // Tasks have larger limits than rooms: at most 500 per page, and 100 by default.
  EXPECT_EQ(Admin().Get("/api/v1/housekeeping/tasks?limit=1000").Json()["data"]["count"], 500);
  EXPECT_EQ(Admin().Get("/api/v1/housekeeping/tasks?limit=0").Json()["data"]["count"], 100);
}

TEST_F(Rooms, CalendarAndBoardDateRules) {
  struct Case {
    std::string query, text;
  };
  // Dates must exist, not just fit the pattern, so February 30 fails. The end must be later than
  // the start by at least a day. January 1 to April 2 is 31 + 28 + 31 + 1 = 91 days, one over the
  // limit.
  const std::vector<Case> cases = {
      {"", "start_date and end_date are required (YYYY-MM-DD)"},
      {"?start_date=2026-01-01", "start_date and end_date are required (YYYY-MM-DD)"},
      {"?start_date=2026/01/01&end_date=2026-01-02", "invalid start_date format (use YYYY-MM-DD)"},
      {"?start_date=2026-01-01&end_date=2026-02-30", "invalid end_date format (use YYYY-MM-DD)"},
      {"?start_date=2026-01-01&end_date=2026-01-01", "end_date must be after start_date"},
      {"?start_date=2026-01-02&end_date=2026-01-01", "end_date must be after start_date"},
      {"?start_date=2026-01-01&end_date=2026-04-02", "date range cannot exceed 90 days"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    ExpectError(Admin().Get("/api/v1/rooms/calendar" + c.query), 400, c.text);
  }
  // The same start up to April 1 is exactly 90 days, the longest range allowed.
  auto r = Admin().Get("/api/v1/rooms/calendar?start_date=2026-01-01&end_date=2026-04-01");
  EXPECT_EQ(r.status, 200) << r.body;
  ExpectError(Admin().Get("/api/v1/rooms/status-board?date=01-02-2026"), 400,
              "invalid date format (use YYYY-MM-DD)");
  EXPECT_EQ(Admin().Get("/api/v1/rooms/status-board?date=2026-01-02").status, 200);
}

// Before the reservation tables exist every room shows without stays; once they do, the board
// picks each room's current stay and the calendar lists the overlapping ones.
TEST_F(Rooms, BoardAndCalendarShowStaysOnceReservationsExist) {
  const std::string type = NewType("BOARD");
  const std::string a = NewRoom("B-1", type, 1);
  const std::string b = NewRoom("B-2", type, 2);
  // Deleted right away, to show that the board and the calendar leave inactive rooms out.
  const std::string inactive = NewRoom("B-3", type, 2);
  ASSERT_EQ(Admin().Delete("/api/v1/rooms/" + inactive).status, 204);

  // Indexes the board by room number. Asking the map for an absent room inserts a null value whose
  // fields also read as null, so a check for null proves little without contains() before it.
  auto board = [&](const std::string& query = "") {
    auto d = Admin().Get("/api/v1/rooms/status-board" + query).Json()["data"];
    std::map<std::string, json> by_number;
    for (const auto& i : d["rooms"]) by_number[i["room_number"]] = i;
    return by_number;
  };
  auto calendar = [&](const std::string& start, const std::string& end) {
    auto d = Admin()
                 .Get("/api/v1/rooms/calendar?start_date=" + start + "&end_date=" + end)
                 .Json()["data"];
    std::map<std::string, json> by_number;
    for (const auto& i : d["rooms"]) by_number[i["room_number"]] = i;
    return by_number;
  };

  // Two levels: the result says whether the query worked, and the value inside it whether the
  // table exists.
  auto exists = app::TableExists(DB(), "reservation_rooms");
  ASSERT_TRUE(exists);
  // Runs only while the reservation table is absent. Once another test has created it in the same
  // database, this part is skipped and the checks below still apply.
  if (!*exists) {
    auto before = board();
    ASSERT_TRUE(before.contains("B-1"));
    EXPECT_FALSE(before.contains("B-3"));
    EXPECT_TRUE(before["B-1"]["current_reservation"].is_null());
    EXPECT_EQ(before["B-1"]["room_type_code"], "BOARD");
    EXPECT_EQ(before["B-1"]["base_rate"], 5500);
    auto cal = calendar("2026-01-01", "2026-01-31");
    EXPECT_EQ(cal["B-2"]["reservations"], json::array());
    EXPECT_EQ(cal["B-2"]["room_type_id"], type);
  }

  ASSERT_TRUE(testing::CreateStandInReservationTables(DB()));
  auto guest = DB().QueryRow(
      "INSERT INTO guests (name, nic, phone, nic_photo_url) VALUES ('Nimal', '901234567V', "
      "'0771234567', 'nic-photos/x_front_1.jpg') RETURNING id");
  ASSERT_TRUE(guest);
  // Writes a reservation and its link to one room straight into the tables, always with one child,
  // and returns the reservation id as text so that it compares with the ids in the JSON. The times
  // carry +00, so they do not depend on the session's zone.
  auto stay = [&](const std::string& room, const std::string& status, const std::string& in,
                  const std::string& out, int adults) {
    auto res = DB().QueryRow(
        "INSERT INTO reservations (guest_id, booking_type, status, check_in, check_out, "
        "is_approved, created_by) VALUES ($1, 'BB', $2, $3, $4, TRUE, "
        "(SELECT MIN(id) FROM users)) RETURNING id",
        {guest->Text(0), status, in, out});
    EXPECT_TRUE(res) << (res ? "" : res.error().message);
    EXPECT_TRUE(
        DB().Exec("INSERT INTO reservation_rooms (reservation_id, room_id, adults, "
                  "children) VALUES ($1, $2, $3, 1)",
                  {res->Text(0), room, adults}));
    return res->Text(0);
  };
  // Room A: a future confirmed stay booked first, then the stay in the house.
  const std::string future = stay(a, "CONFIRMED", "2026-02-10 14:00+00", "2026-02-12 11:00+00", 2);
  const std::string in_house =
      stay(a, "CHECKED_IN", "2026-01-01 14:00+00", "2026-01-05 11:00+00", 3);
  // Overlaps the stay in the house on purpose; neither the board nor the calendar may show it.
  stay(a, "CANCELLED", "2026-01-02 14:00+00", "2026-01-03 11:00+00", 1);
  // Room B: pending later, confirmed earlier; a checked-out stay only the calendar shows.
  const std::string pending = stay(b, "PENDING", "2026-01-20 14:00+00", "2026-01-22 11:00+00", 1);
  const std::string confirmed =
      stay(b, "CONFIRMED", "2026-01-25 14:00+00", "2026-01-27 11:00+00", 1);
  const std::string left = stay(b, "CHECKED_OUT", "2025-12-30 14:00+00", "2026-01-01 10:00+00", 1);

  // With no date, status decides before order: the checked-in stay wins although it was booked
  // after the confirmed one, and in room B the confirmed stay wins although it starts five days
  // after the pending one.
  auto now = board();
  ASSERT_FALSE(now["B-1"]["current_reservation"].is_null());
  auto cur = now["B-1"]["current_reservation"];
  EXPECT_EQ(cur["id"], in_house);
  EXPECT_EQ(cur["status"], "CHECKED_IN");
  EXPECT_EQ(cur["adults"], 3);
  EXPECT_EQ(cur["children"], 1);
  EXPECT_EQ(cur["check_in"], "2026-01-01T14:00:00Z");
  EXPECT_EQ(cur["guest"]["name"], "Nimal");
  EXPECT_EQ(cur["guest"]["nic_photo_url"], "nic-photos/x_front_1.jpg");
  EXPECT_EQ(now["B-2"]["current_reservation"]["id"], confirmed);  // confirmed before pending

  // With a date, only stays covering that day count. On January 21 room A lies between its two
  // stays, and room B is in the pending one, which runs from the 20th to the 22nd.
  auto on_day = board("?date=2026-01-21");
  EXPECT_TRUE(on_day["B-1"]["current_reservation"].is_null());
  EXPECT_EQ(on_day["B-2"]["current_reservation"]["id"], pending);
  EXPECT_EQ(board("?date=2026-02-11")["B-1"]["current_reservation"]["id"], future);
  // The check-out day is free again.
  EXPECT_TRUE(board("?date=2026-01-22")["B-2"]["current_reservation"].is_null());

  auto cal = calendar("2026-01-01", "2026-01-25");
  // The cancelled stay is left out and the February one lies beyond the window, so one remains.
  ASSERT_EQ(cal["B-1"]["reservations"].size(), 1u);
  EXPECT_EQ(cal["B-1"]["reservations"][0]["id"], in_house);
  EXPECT_EQ(cal["B-1"]["reservations"][0]["is_approved"], true);
  // The checked-out stay still counts, because it ends at 10:00 on January 1, after the window has
  // opened at midnight.
  ASSERT_EQ(cal["B-2"]["reservations"].size(), 3u);
  EXPECT_EQ(cal["B-2"]["reservations"][0]["id"], left);  // ordered by check-in
  EXPECT_EQ(cal["B-2"]["reservations"][1]["id"], pending);
  EXPECT_EQ(cal["B-2"]["reservations"][2]["id"], confirmed);  // starts on the last day
  EXPECT_FALSE(cal.contains("B-3"));
  // A stay that ends at the start of the window is outside it.
  EXPECT_EQ(calendar("2026-01-06", "2026-01-19")["B-1"]["reservations"], json::array());
}

// Day boundaries are the business zone's midnights: with SCHEDULER_TZ=Asia/Colombo (UTC+5:30)
// a stay checking in at 20:00 UTC belongs to the next local day on the board and the calendar,
// and the calendar shows its times in that zone.
TEST_F(Rooms, BoardAndCalendarFollowTheBusinessTimeZone) {
  ASSERT_TRUE(testing::CreateStandInReservationTables(DB()));
  const std::string type = NewType("TZONE");
  const std::string room = NewRoom("TZ-1", type, 1);
  auto guest = DB().QueryRow("INSERT INTO guests (name) VALUES ('Kamal') RETURNING id");
  ASSERT_TRUE(guest);
  // In Colombo this stay runs from 01:30 on March 11 to 10:30 on March 12, so its first day
  // differs between UTC and local time.
  auto res = DB().QueryRow(
      "INSERT INTO reservations (guest_id, booking_type, status, check_in, check_out, "
      "is_approved, created_by) VALUES ($1, 'RO', 'CHECKED_IN', '2026-03-10 20:00+00', "
      "'2026-03-12 05:00+00', TRUE, (SELECT MIN(id) FROM users)) RETURNING id",
      {guest->Text(0)});
  ASSERT_TRUE(res);
  ASSERT_TRUE(DB().Exec(
      "INSERT INTO reservation_rooms (reservation_id, room_id, adults, children) "
      "VALUES ($1, $2, 1, 0)",
      {res->Text(0), room}));

  // The variable is set only around Start, so this one server picks up the zone, and it is removed
  // at once so that servers started later are not affected. The shared server is already running
  // and keeps its own zone.
  setenv("SCHEDULER_TZ", "Asia/Colombo", 1);
  auto local = TestServer::Start();
  unsetenv("SCHEDULER_TZ");
  ApiSession admin = ApiSession::Admin(local->BaseUrl());
  auto boardStay = [&](const std::string& date) {
    auto d = admin.Get("/api/v1/rooms/status-board?date=" + date).Json()["data"];
    for (const auto& i : d["rooms"]) {
      if (i["room_number"] == "TZ-1") return i["current_reservation"];
    }
    // A string instead of null, so that a room missing from the answer cannot pass for a room
    // without a stay.
    return json("room missing");
  };
  auto calendarStays = [&](const std::string& start, const std::string& end) {
    auto d = admin.Get("/api/v1/rooms/calendar?start_date=" + start + "&end_date=" + end)
                 .Json()["data"];
    for (const auto& i : d["rooms"]) {
      if (i["room_number"] == "TZ-1") return i["reservations"];
    }
    return json("room missing");
  };

  // Local March 10 ends at 18:30 UTC, an hour and a half before the check-in at 20:00 UTC.
  EXPECT_TRUE(boardStay("2026-03-10").is_null());
  EXPECT_EQ(boardStay("2026-03-11")["id"], res->Text(0));
  EXPECT_EQ(boardStay("2026-03-11")["check_in"], "2026-03-10T20:00:00Z");  // instants stay UTC
  // The end date is included, yet the window still closes at local midnight after March 10, before
  // the stay begins.
  EXPECT_EQ(calendarStays("2026-03-01", "2026-03-10"), json::array());
  auto stays = calendarStays("2026-03-11", "2026-03-12");
  ASSERT_EQ(stays.size(), 1u);
  // Unlike the board, the calendar answers local wall-clock time without a zone mark: 20:00 plus
  // 5:30 is 01:30 on the next day.
  EXPECT_EQ(stays[0]["check_in"], "2026-03-11T01:30");
  EXPECT_EQ(stays[0]["check_out"], "2026-03-12T10:30");

  // The shared server runs in the machine's zone (UTC here): there the stay starts on the 10th.
  if (MachineTimeZone() == "Etc/UTC" || MachineTimeZone() == "UTC") {
    auto d = Admin().Get("/api/v1/rooms/status-board?date=2026-03-10").Json()["data"];
    // Stays false if the room is not listed at all, so a missing room fails the check as well.
    bool shown = false;
    for (const auto& i : d["rooms"]) {
      if (i["room_number"] == "TZ-1") shown = !i["current_reservation"].is_null();
    }
    EXPECT_TRUE(shown);
  }
}

// Values the columns cannot hold are the client's mistake, refused before the database.
TEST_F(Rooms, ValuesTooLargeForTheirColumnsAreInvalidInput) {
  const std::string type = NewType("BIG");
  ExpectError(Admin().Post("/api/v1/rooms/types",
                           {{"name", "Huge"}, {"code", "HUGE"}, {"base_rate", 99999999999LL}}),
              400, "invalid input: base_rate cannot exceed 9999999999.99");
  // Exceeds the limit by just 0.01, and shows that an update applies the same bound as creation.
  ExpectError(Admin().Patch("/api/v1/rooms/types/" + type, {{"base_rate", 10000000000LL}}), 400,
              "invalid input: base_rate cannot exceed 9999999999.99");
  // The LL suffix keeps the number in 64 bits; it is larger than a 32-bit integer can hold, so the
  // range check has to happen before any narrowing.
  ExpectError(Admin().Post("/api/v1/rooms", {{"room_number", "BIG-1"},
                                             {"room_type_id", type},
                                             {"floor", 3000000000LL}}),
              400, "invalid input: floor cannot exceed 2147483647");
  // The limit itself is accepted. The number is parsed from the same decimal text here and in the
  // comparison below, so both sides hold the same double.
  auto max = Admin().Post("/api/v1/rooms/types", {{"name", "Max"},
                                                  {"code", "MAXRATE"},
                                                  {"base_rate", json::parse("9999999999.99")}});
  ASSERT_EQ(max.status, 201) << max.body;
  EXPECT_EQ(max.Json()["data"]["base_rate"], json::parse("9999999999.99"));
}

// A row another session holds FOR UPDATE makes a change of it fail once the connection's lock
// timeout passes, instead of holding a worker and a connection until the holder lets go: the
// answer is "busy, try again" (the request was sound), and the server keeps answering meanwhile.
TEST_F(Rooms, ALockedRowAnswersAnErrorWithinTheLockTimeout) {
  const std::string type = NewType("LOCKED");
  const std::string room = NewRoom("L-1", type, 1);
  // A server of its own with a 300 ms lock timeout keeps the wait short and leaves the shared
  // server's settings alone.
  auto server = TestServer::Start({.configure = [](app::Options& o) {
    o.Pool.lock_timeout = std::chrono::milliseconds(300);
  }});
  ApiSession admin = ApiSession::Admin(server->BaseUrl());

  // The transaction runs on the test's own database handle, apart from the server's connections,
  // and so can block them.
  auto holder = DB().Begin();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->Exec("SELECT id FROM rooms WHERE id = $1 FOR UPDATE", {room}));
  auto blocked = admin.Patch("/api/v1/rooms/" + room, {{"notes", "blocked"}});
  ExpectError(blocked, 503, "server busy, try again");
  EXPECT_EQ(blocked.Header("Retry-After"), "1");
  // Plain reads do not wait for row locks in PostgreSQL, so the same room stays readable while it
  // is held.
  EXPECT_EQ(admin.Get("/api/v1/rooms/" + room).status, 200);
  EXPECT_EQ(admin.Get("/health").status, 200);
  // Ends the transaction and frees the row; the patch below would otherwise time out like the
  // first.
  holder->Rollback();

  auto r = admin.Patch("/api/v1/rooms/" + room, {{"notes", "free again"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["notes"], "free again");
}

TEST_F(Rooms, ParallelCreationsOfOneRoomNumberGiveOneRoom) {
  const std::string type = NewType("RACE");
  // Fetched once before the requests start, so the parallel callbacks share only a constant string
  // and not the session object.
  const std::string token = Admin().token();
  // Ten clients ask for the same room number at once. A check before the insert could let several
  // through, so exactly one success shows that the rule also holds under concurrency.
  auto results = testing::ParallelRequests(
      10,
      [&](int, testing::HttpClient& c) {
        return c.Post("/api/v1/rooms",
                      json{{"room_number", "101"}, {"room_type_id", type}, {"floor", 1}},
                      {{"Authorization", "Bearer " + token}});
      },
      Url());
  // Other statuses raise neither counter, so 1 created and 9 conflicts out of 10 also rule out
  // server errors.
  int created = 0, conflicts = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    if (r->status == 201) ++created;
    if (r->status == 409) {
      ++conflicts;
      EXPECT_EQ(r->Json()["message"], "room with given room_number already exists");
    }
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(conflicts, 9);
  // Confirms in the table that the refused requests left no second active row.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM rooms WHERE room_number = '101' AND is_active"), 1);
}

TEST_F(Rooms, HousekeepersMoveRoomsOnlyAmongDirtyCleaningAndAvailable) {
  const std::string type = NewType("HKEEP");
  const std::string id = NewRoom("HKP-7", type);
  const std::string path = "/api/v1/rooms/" + id + "/status";
  auto cleaner = Admin().NewStaff("hk.cleaner@example.com", {"housekeeping:manage"});
  auto viewer = Admin().NewStaff("hk.viewer@example.com", {"rooms:view"});
  ASSERT_EQ(Admin().Patch(path, {{"status", "DIRTY"}}).status, 200);

  struct Step {
    const char* to;
    long status;
  };
  // The order matters, since each step starts from the status the previous one left: DIRTY,
  // CLEANING, AVAILABLE and DIRTY again. The last two are refused, so the room must still be DIRTY
  // after the loop.
  for (const Step& s : std::vector<Step>{{"cleaning", 200},
                                         {"AVAILABLE", 200},
                                         {"DIRTY", 200},
                                         {"OCCUPIED", 403},
                                         {"OUT_OF_SERVICE", 403}}) {
    auto r = cleaner.Patch(path, {{"status", s.to}});
    EXPECT_EQ(r.status, s.status) << s.to << ": " << r.body;
    if (s.status == 403) ExpectError(r, 403, "forbidden");
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM rooms WHERE id = $1 AND status = 'DIRTY'", {id}), 1);

  // A room the front office holds is not housekeeping's to free.
  ASSERT_EQ(Admin().Patch(path, {{"status", "OCCUPIED"}}).status, 200);
  // AVAILABLE was an allowed target a moment ago; now it is refused because the room is OCCUPIED,
  // so the rule looks at the current status as well as the new one.
  ExpectError(cleaner.Patch(path, {{"status", "AVAILABLE"}}), 403, "forbidden");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM rooms WHERE id = $1 AND status = 'OCCUPIED'", {id}), 1);
  // An unknown room gives this caller 404 and not 403.
  ExpectError(cleaner.Patch("/api/v1/rooms/" + std::string(kMissing) + "/status",
                            {{"status", "AVAILABLE"}}),
              404, "room not found");
  // Seeing rooms does not include changing their status, not even to a value housekeepers may set.
  ExpectError(viewer.Patch(path, {{"status", "DIRTY"}}), 403, "forbidden");
}

TEST_F(Rooms, GuardsFollowTheRouteTable) {
  const std::string type = NewType("GUARD");
  // One permission per user, so each answer below can be traced to that single permission.
  auto viewer = Admin().NewStaff("room.viewer@example.com", {"rooms:view"});
  auto waiter = Admin().NewStaff("room.waiter@example.com", {"pos:orders:manage"});
  auto cleaner = Admin().NewStaff("room.cleaner@example.com", {"housekeeping:manage"});
  const std::string cal = "/api/v1/rooms/calendar?start_date=2026-01-01&end_date=2026-01-02";

  EXPECT_EQ(viewer.Get("/api/v1/rooms").status, 200);
  EXPECT_EQ(viewer.Get("/api/v1/rooms/types").status, 200);
  EXPECT_EQ(viewer.Get(cal).status, 200);
  ExpectError(viewer.Post("/api/v1/rooms", {{"room_number", "G1"}, {"room_type_id", type}}), 403,
              "forbidden");
  ExpectError(viewer.Get("/api/v1/housekeeping/tasks"), 403, "forbidden");
  // The board is open to the order-taking permission, while the calendar is not.
  EXPECT_EQ(waiter.Get("/api/v1/rooms/status-board").status, 200);
  ExpectError(waiter.Get(cal), 403, "forbidden");
  EXPECT_EQ(cleaner.Get("/api/v1/housekeeping/tasks").status, 200);
  // Managing housekeeping does not open the general room list, although it allows the status
  // changes tested above.
  ExpectError(cleaner.Get("/api/v1/rooms"), 403, "forbidden");
  // 401 is for a request without a valid authorization header, 403 for a known user who lacks the
  // permission.
  ExpectError(ApiSession(Url(), "").Get("/api/v1/rooms"), 401,
              "missing or invalid authorization header");
}

TEST_F(Rooms, SampleSeedCreatesTypesAndRoomsOnce) {
  // A separate empty database, because the totals below are exact and rooms from other tests would
  // upset them.
  auto url = TestDatabase::Shared().CreateEmpty();
  ASSERT_TRUE(url);
  auto db = db::Connect(*url);
  ASSERT_TRUE(db);
  // The migrations must come first, as they create the tables that the seed fills.
  ASSERT_TRUE(app::runMigrations(**db));
  ASSERT_TRUE(app::runSeed(**db));
  // The second run must succeed and add nothing; otherwise the counts below would be too high.
  ASSERT_TRUE(app::runSeed(**db));
  // Four scalar subqueries give one row to check. The rate is cast to text so that its two stored
  // decimals can be compared exactly.
  auto counts = (*db)->QueryRow(
      "SELECT (SELECT COUNT(*) FROM room_types), (SELECT COUNT(*) FROM rooms), "
      "(SELECT COUNT(*) FROM rooms r JOIN room_types t ON t.id = r.room_type_id "
      " WHERE r.floor = 3 AND t.code = 'DLX'), "
      "(SELECT base_rate::text FROM room_types WHERE code = 'STE')");
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->Int64(0), 5);
  EXPECT_EQ(counts->Int64(1), 18);
  EXPECT_EQ(counts->Int64(2), 2);
  EXPECT_EQ(counts->Text(3), "18000.00");
}

}  // namespace
}  // namespace dorvex
