// Hostile request bodies, sent to the rooms routes: each must be refused whole, never stored
// changed and never answered at a size the client chose.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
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
using testing::HttpClient;
using testing::TestDatabase;
using testing::TestServer;

class Hardening : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseBootstrapAdmin();
    server_ = TestServer::Start().release();
    db_ = new std::shared_ptr<db::Database>(*db::Connect(TestDatabase::Shared().url()));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete db_;
  }
  void SetUp() override { admin_ = std::make_unique<ApiSession>(ApiSession::Admin(Url())); }

  static std::string Url() { return server_->BaseUrl(); }
  const ApiSession& Admin() { return *admin_; }
  int64_t Count(const std::string& sql, const db::Params& params = {}) {
    auto row = (*db_)->QueryRow(sql, params);
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    return row ? row->Int64(0) : -1;
  }
  std::string NewRoom(const std::string& code) {
    auto t = Admin().Post("/api/v1/rooms/types",
                          {{"name", "Type " + code}, {"code", code}, {"base_rate", 5000}});
    EXPECT_EQ(t.status, 201) << t.body;
    auto r = Admin().Post("/api/v1/rooms",
                          {{"room_number", code + "-1"}, {"room_type_id", t.Json()["data"]["id"]}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"]["id"];
  }

  static inline TestServer* server_ = nullptr;
  static inline std::shared_ptr<db::Database>* db_ = nullptr;
  std::unique_ptr<ApiSession> admin_;
};

// libpq cuts text at U+0000: "NUL\u0000HIDDEN" would be stored as "NUL" and then collide.
TEST_F(Hardening, TextHoldingNulIsRefusedNotCut) {
  const std::string nul(1, '\0');
  auto r = Admin().Post("/api/v1/rooms/types",
                        {{"name", "Deluxe" + nul + " suite"}, {"code", "NUL" + nul + "HIDDEN"}});
  ExpectError(r, 400,
              "json: field CreateRoomTypeRequest.name: text must not contain a NUL character");
  r = Admin().Post("/api/v1/rooms/types", {{"name", "Deluxe suite"}, {"code", "NUL" + nul + "X"}});
  ExpectError(r, 400,
              "json: field CreateRoomTypeRequest.code: text must not contain a NUL character");
  EXPECT_EQ(Count("SELECT count(*) FROM room_types WHERE code LIKE 'NUL%'"), 0);
  // The code that a cut would have taken is still free.
  EXPECT_EQ(Admin().Post("/api/v1/rooms/types", {{"name", "Plain"}, {"code", "NUL"}}).status, 201);

  // Identity's records bind the same way.
  HttpClient anon(Url());
  auto login = anon.Post("/api/v1/auth/login",
                         json{{"email", "admin@example.com"}, {"password", "Admin" + nul}});
  ASSERT_TRUE(login);
  ExpectError(*login, 400,
              "json: field LoginRequest.password: text must not contain a NUL character");
}

// The same cut would make a query or path parameter name another thing than the one sent.
TEST_F(Hardening, NulInThePathOrQueryIsRefused) {
  const std::string room = NewRoom("QNUL");
  for (const std::string& target :
       std::vector<std::string>{"/api/v1/rooms?status=AVAILABLE%00x", "/api/v1/rooms?x%00=1",
                                "/api/v1/rooms/" + room + "%00"}) {
    HttpClient c(Url());
    auto r = c.Get(target, {{"Authorization", "Bearer " + Admin().token()}});
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->status, 400) << target;
  }
  // Without the NUL the same addresses answer.
  EXPECT_EQ(Admin().Get("/api/v1/rooms?status=AVAILABLE").status, 200);
  EXPECT_EQ(Admin().Get("/api/v1/rooms/" + room).status, 200);
}

// A time the server cannot hold must not wrap to another one (1600 once came back as 2184).
TEST_F(Hardening, InstantsBeyondWhatTheServerHoldsAreRefused) {
  const std::string room = NewRoom("TIME");
  for (const char* due : {"1600-01-01T00:00:00Z", "2262-04-12T00:00:00Z", "9999-12-31T23:59:59Z"}) {
    SCOPED_TRACE(due);
    auto r = Admin().Post("/api/v1/housekeeping/tasks",
                          {{"room_id", room}, {"title", "Far"}, {"due_at", due}});
    ExpectError(
        r, 400,
        std::string("json: field CreateHousekeepingTaskRequest.due_at: invalid timestamp: ") + due);
  }
  EXPECT_EQ(Count("SELECT count(*) FROM housekeeping_tasks WHERE title = 'Far'"), 0);
  for (const char* due : {"1700-01-01T00:00:00Z", "2262-04-11T23:47:16Z"}) {
    SCOPED_TRACE(due);
    auto r = Admin().Post("/api/v1/housekeeping/tasks",
                          {{"room_id", room}, {"title", "Edge"}, {"due_at", due}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.Json()["data"]["due_at"], due);
    EXPECT_EQ(Count("SELECT count(*) FROM housekeeping_tasks WHERE title = 'Edge' AND due_at = $1",
                    {std::string(due)}),
              1);
  }
}

// The parser's message quotes the broken token; a client must not choose the answer's size.
TEST_F(Hardening, ParseErrorsDoNotEchoTheBody) {
  HttpClient client(Url());
  client.SetDefaultHeader("Authorization", "Bearer " + Admin().token());
  const std::string huge(900 * 1024, 'a');
  for (const std::string& body :
       {R"({"name":")" + huge + "\x01\",\"code\":\"BIG\"}", R"({"name":")" + huge}) {
    auto r = client.Post("/api/v1/rooms/types", std::string_view(body));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_LT(r->body.size(), 1024u) << r->body.substr(0, 1024);
    auto j = r->Json();
    EXPECT_FALSE(j["success"].get<bool>());
    EXPECT_NE(j["message"].get<std::string>().find("last read: '\"aaaa"), std::string::npos)
        << j["message"];
  }
}

}  // namespace
}  // namespace dorvex
