/*
 * Checks first-run setup over HTTP: it creates one hotel with its administrator, refuses bad input
 * and refuses requests that were not made on the same computer. Each fixture test starts a server
 * on an empty database of its own, so the users it counts are those it created. DesktopServer
 * supplies the host's settings that the setup routes need, and callers can alter them to imitate
 * other hosts. After refusals the tests read the user count straight from the database, since an
 * error answer alone would not prove that nothing was stored.
 */
#include <gtest/gtest.h>

#include <memory>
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
using testing::ExpectError;
using testing::HttpClient;
using testing::HttpResponse;
using testing::TestDatabase;
using testing::TestServer;

constexpr const char* kBackupKey = "bk1-test-backup-key";
constexpr const char* kMainOnly = "setup is only available on the main computer";

json Body(const std::string& hotel, const std::string& name, const std::string& email,
          const std::string& password) {
  return {{"hotel_name", hotel},
          {"admin", {{"name", name}, {"email", email}, {"password", password}, {"phone", ""}}}};
}

// A server as the desktop host assembles it: with a local-request test and the backup key,
// on a database of its own without any user.
std::unique_ptr<TestServer> DesktopServer(const std::string& url,
                                          std::function<void(app::Options&)> more = {}) {
  return TestServer::Start({.database_url = url, .configure = [more](app::Options& o) {
                              o.Local = [](const http::Request&) { return true; };
                              o.BackupKey = kBackupKey;
                              // Runs last so that a caller can replace what was set above, as one
                              // test does with Local. The check is needed because calling an empty
                              // std::function throws.
                              if (more) more(o);
                            }});
}

class Setup : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use url_ and
  // server_ without checking them.
  void SetUp() override {
    auto url = TestDatabase::Shared().CreateEmpty();
    ASSERT_TRUE(url) << url.error().message;
    url_ = *url;
    server_ = DesktopServer(url_);
  }
  // Sends no token, because setup happens before any user exists. A null body goes out as an empty
  // string and not as the JSON text "null".
  HttpResponse Call(const std::string& method, const std::string& path, const json& body = nullptr,
                    const testing::HttpHeaders& headers = {}) {
    HttpClient c(server_->BaseUrl());
    auto r = c.Request(method, path, body.is_null() ? "" : body.dump(), headers);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : HttpResponse{};
  }
  // Counts over a connection of its own, independent of the server. A failed query gives -1, which
  // matches neither of the counts expected here, 0 and 1.
  int64_t Users() {
    auto db = db::Connect(url_);
    EXPECT_TRUE(db);
    auto row = (*db)->QueryRow("SELECT COUNT(*) FROM users");
    return row ? row->Int64(0) : -1;
  }

  std::string url_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(Setup, RefusedRequestsChangeNothing) {
  auto status = Call("GET", "/api/v1/setup/status");
  ASSERT_EQ(status.status, 200) << status.body;
  // The whole object is compared, so an additional member in the answer would fail the test too.
  EXPECT_EQ(status.Json()["data"], json({{"setup_complete", false},
                                         {"client_mode_available", false}}));

  // Sixty letters make 180 bytes. The refusal shows that the limit of 150 is counted in bytes: by
  // letters this name would fit.
  std::string sinhala;
  for (int i = 0; i < 60; ++i) sinhala += "අ";  // three bytes each
  struct Case {
    const char* what;
    json body;
    const char* text;
  };
  // Each body breaks one rule and is otherwise valid, so the expected text identifies the rule
  // that answered.
  const Case cases[] = {
      {"151 bytes", Body(std::string(151, 'h'), "Ann", "ann@x.test", "long-enough"),
       "invalid input: hotel name must be 1–150 characters"},
      {"180 bytes", Body(sinhala, "Ann", "ann@x.test", "long-enough"),
       "invalid input: hotel name must be 1–150 characters"},
      {"blank hotel", Body("   ", "Ann", "ann@x.test", "long-enough"),
       "invalid input: hotel name must be 1–150 characters"},
      {"blank admin", Body("Inn", "  ", "ann@x.test", "long-enough"),
       "invalid input: admin name is required"},
      {"no @", Body("Inn", "Ann", "ann.x.test", "long-enough"),
       "invalid input: enter an email address (it is your login and need not be real)"},
      {"7 characters", Body("Inn", "Ann", "ann@x.test", "seven77"),
       "invalid input: password must be at least 8 characters"},
      {"outer spaces", Body("Inn", "Ann", "ann@x.test", " spaced out "),
       "invalid input: password must not begin or end with a space"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ExpectError(Call("POST", "/api/v1/setup", k.body), 400, k.text);
  }
  EXPECT_EQ(Call("POST", "/api/v1/setup", json{{"hotel_name", "Inn"}}).status, 400);
  // A JSON string is well-formed JSON but not an object, and must be refused as input rather than
  // cause a server error.
  EXPECT_EQ(Call("POST", "/api/v1/setup", json("not an object")).status, 400);
  // 150 bytes is still a name: the next rule answers.
  ExpectError(Call("POST", "/api/v1/setup", Body(std::string(150, 'h'), "Ann", "a", "x")), 400,
              "invalid input: enter an email address (it is your login and need not be real)");

  // Without the host's client-mode hooks the client-mode routes are not available.
  ExpectError(Call("GET", "/api/v1/setup/main-computers"), 404, "not available");
  ExpectError(Call("POST", "/api/v1/setup/client-mode", json{{"url", "10.0.0.2:8787/"}}), 404,
              "not available");
  EXPECT_EQ(Users(), 0);
}

TEST_F(Setup, CreatesTheHotelAndItsAdministratorOnce) {
  // Two setups run at the same time with different addresses, ann0 and ann1. A clash of email
  // addresses therefore cannot be what stops the second one; the one-time rule has to.
  auto answers = testing::ParallelRequests(
      2,
      [](int i, HttpClient& c) {
        return c.Post("/api/v1/setup",
                      Body("  Lagoon Hotel  ", " Ann Perera ",
                           " ann" + std::to_string(i) + "@lagoon.test ", "first-pass-1"));
      },
      server_->BaseUrl());
  int ok = -1, conflicts = 0;
  // Either request may win, so the loop looks for the winner. Two successes would leave conflicts
  // at 0, and two refusals would leave ok at -1.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(answers[i]);
    if (answers[i]->status == 200) {
      ok = i;
    } else {
      ExpectError(*answers[i], 409, "setup is already complete");
      ++conflicts;
    }
  }
  ASSERT_NE(ok, -1);
  EXPECT_EQ(conflicts, 1);
  EXPECT_EQ(Users(), 1);
  // The address was sent with spaces around it; the trimmed form is what the profile must show and
  // what signs in later.
  const std::string email = "ann" + std::to_string(ok) + "@lagoon.test";

  auto result = answers[ok]->Json()["data"];
  EXPECT_EQ(result["backup_key"], kBackupKey);
  const std::string key = result["recovery_key"];
  EXPECT_EQ(key.size(), 29u) << key;
  // The token from the setup answer is used directly, so the new administrator is signed in
  // without a separate login.
  ApiSession session(server_->BaseUrl(), result["access_token"]);
  auto me = session.Get("/api/v1/auth/me");
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(me.Json()["data"]["name"], "Ann Perera");
  EXPECT_EQ(me.Json()["data"]["email"], email);
  auto settings = session.Get("/api/v1/settings").Json()["data"];
  EXPECT_EQ(settings["business_name"], "Lagoon Hotel");
  EXPECT_EQ(settings["tax_rate"].dump(), "12");
  // The administrator may manage settings.
  EXPECT_EQ(session.Call("PUT", "/api/v1/settings", {{"tax_rate", 10}}).status, 200);

  auto status = Call("GET", "/api/v1/setup/status");
  EXPECT_EQ(status.Json()["data"]["setup_complete"], true);
  // This body is valid, which leaves the finished setup as the reason for the refusal.
  ExpectError(Call("POST", "/api/v1/setup", Body("Other", "Bob", "bob@x.test", "second-pass")),
              409, "setup is already complete");
  EXPECT_EQ(Users(), 1);

  // The password signs in; the recovery key resets it.
  ApiSession::SignIn(server_->BaseUrl(), email, "first-pass-1");
  // Recovery goes without a token: the email and the recovery key handed out by setup stand in for
  // the forgotten password.
  auto recovered = Call("POST", "/api/v1/auth/recover",
                        json{{"email", email}, {"recovery_key", key}, {"new_password", "new-pass-2"}});
  ASSERT_EQ(recovered.status, 200) << recovered.body;
  ApiSession::SignIn(server_->BaseUrl(), email, "new-pass-2");
}

TEST_F(Setup, AnswersOnlyRequestsMadeOnThisComputer) {
  // The port is known only once the server runs, so the matching Host and Origin values are built
  // here.
  const std::string port = std::to_string(server_->port());
  const std::string own = "127.0.0.1:" + port;
  struct Case {
    const char* what;
    testing::HttpHeaders headers;
    long status;
  };
  // A Host header must name this computer together with the server's port, so leaving the port out
  // is refused as well. An Origin header may be absent, but if sent it must match the server's own
  // address.
  const Case cases[] = {
      {"own address", {}, 200},
      {"localhost", {{"Host", "localhost:" + port}}, 200},
      {"same origin", {{"Origin", "http://" + own}}, 200},
      {"foreign host", {{"Host", "hotel.example:" + port}}, 403},
      {"other port", {{"Host", "127.0.0.1:1"}}, 403},
      {"no port", {{"Host", "127.0.0.1"}}, 403},
      {"foreign origin", {{"Origin", "http://evil.example"}}, 403},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto r = Call("GET", "/api/v1/setup/status", nullptr, k.headers);
    if (k.status == 403) {
      ExpectError(r, 403, kMainOnly);
    } else {
      EXPECT_EQ(r.status, k.status) << r.body;
    }
  }
  // The body would be accepted from a local page, so the foreign Origin is the sole reason for the
  // 403.
  ExpectError(Call("POST", "/api/v1/setup", Body("Inn", "Ann", "a@b.test", "long-enough"),
                   {{"Origin", "http://evil.example"}}),
              403, kMainOnly);
  EXPECT_EQ(Users(), 0);

  // A peer on the network, and a request the host says is not local.
  auto lan = DesktopServer(url_, [](app::Options& o) {
    o.ConnContext = [](http::ConnectionInfo& info) { info.remote_ip = "192.168.1.20"; };
  });
  // The reverse case: the connection really comes from this computer, but the host's own test says
  // no.
  auto not_local = DesktopServer(url_, [](app::Options& o) {
    o.Local = [](const http::Request&) { return false; };
  });
  // Both servers use the fixture's database, so the user count at the end covers them too. The
  // client-mode routes answer 403 here and not the 404 a local caller gets, which means locality
  // is decided first.
  for (auto* s : {lan.get(), not_local.get()}) {
    HttpClient c(s->BaseUrl());
    for (auto [method, path] : {std::pair{"GET", "/api/v1/setup/status"},
                                std::pair{"POST", "/api/v1/setup"},
                                std::pair{"GET", "/api/v1/setup/main-computers"},
                                std::pair{"POST", "/api/v1/setup/client-mode"}}) {
      SCOPED_TRACE(std::string(method) + " " + path);
      // method is a plain character pointer, so comparing it directly would compare addresses
      // instead of text.
      const bool post = std::string_view(method) == "POST";
      auto r = c.Request(method, path,
                         post ? Body("Inn", "Ann", "a@b.test", "long-enough").dump() : "");
      ASSERT_TRUE(r);
      ExpectError(*r, 403, kMainOnly);
    }
  }
  EXPECT_EQ(Users(), 0);
}

// Uses TEST and not the fixture, whose server has the host's settings. Without them the status
// route answers 404, as an unknown path would, and not the 403 given to callers from elsewhere.
TEST(SetupWithoutHost, RoutesDoNotExist) {
  auto url = TestDatabase::Shared().CreateEmpty();
  ASSERT_TRUE(url);
  auto server = TestServer::Start({.database_url = *url});
  HttpClient c(server->BaseUrl());
  auto r = c.Get("/api/v1/setup/status");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

}  // namespace
}  // namespace dorvex
