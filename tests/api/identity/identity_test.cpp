/*
 * Drives the sign-in, role, user and password-recovery routes over HTTP and checks the outcome
 * both in the answers and directly in the database. One server and one database connection serve
 * the whole suite and nothing is cleaned up between tests, so tests keep apart by using e-mail
 * addresses of their own. A typical test onboards a user with the admin's token, signs in with the
 * temporary password and then calls the route it is about. PINs, which no answer carries, are read
 * from a message sink handed to the server in place of a mailer. Tests that need another
 * configuration start a second server.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/db/database.hpp"
#include "core/security/secrets.hpp"
#include "core/values/crypto.hpp"
#include "app/options.hpp"
#include "core/values/date.hpp"
#include "modules/identity/messages.hpp"
#include "modules/identity/recovery_service.hpp"
#include "support/http_client.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"

namespace dorvex {
namespace {

using nlohmann::json;
using testing::HttpClient;
using testing::HttpResponse;
using testing::TestDatabase;
using testing::TestServer;

// The server gets this through JWT_SECRET, and the tests use it to sign tokens and to derive the
// PIN key. Both sides must hold the same value, or a forged token would fail for its signature
// instead of the defect under test.
constexpr const char* kSecret = "identity-test-secret-0123456789abcdef";
// AdminToken signs in with this account throughout the suite, so tests that change a password work
// on a user they onboarded themselves.
constexpr const char* kAdminEmail = "admin@example.com";
constexpr const char* kAdminPassword = "AdminPass123";

// Keeps what would have been mailed, so tests can read PINs and temporary passwords.
class CapturedMessages : public identity::AccountMessages {
 public:
  Status SendPasswordResetToken(std::string_view email, std::string_view pin) override {
    std::lock_guard lock(mu);
    pins[std::string(email)] = std::string(pin);
    return Ok();
  }
  Status SendTemporaryPassword(std::string_view email, std::string_view,
                               std::string_view temp) override {
    std::lock_guard lock(mu);
    temps[std::string(email)] = std::string(temp);
    return Ok();
  }
  // Answers a copy, so the caller needs no lock afterwards. An address that was never mailed gives
  // an empty string rather than an error, which is why ResetPinFlow asserts the length before
  // using the PIN.
  std::string Pin(const std::string& email) {
    std::lock_guard lock(mu);
    return pins[email];
  }
  // Guards both maps: the server writes them while it handles a request, and the test reads them
  // from its own thread.
  std::mutex mu;
  std::map<std::string, std::string> pins, temps;
};

// Decodes the middle part of header.payload.signature without checking the signature. For
// "aa.bbb.cc" a is 2 and b is 6, so substr(3, 3) takes "bbb". The token must have two dots and a
// valid Base64URL payload, because the decoded result is dereferenced at once.
std::string payloadOf(const std::string& token) {
  auto a = token.find('.');
  auto b = token.find('.', a + 1);
  return *Base64UrlDecode(token.substr(a + 1, b - a - 1));
}

// Builds a token in the compact JWT form. The HMAC covers the encoded text "header.payload", not
// the raw JSON, and it is HMAC-SHA256 whatever algorithm the header names; the forgery test relies
// on that to make header and signature disagree.
std::string sign(std::string_view header, std::string_view payload, std::string_view secret) {
  std::string input = Base64UrlEncode(header) + "." + Base64UrlEncode(payload);
  return input + "." + Base64UrlEncode(HmacSha256(secret, input));
}

// Shared fixture: googletest makes a new object for each test, but the server, the connection and
// the message sink are static and live for the whole suite. The helpers split the work: Login and
// Call go through HTTP, DB looks behind the server's back, and Onboard and RoleID prepare users.
class Identity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The environment has to be set before the server starts, since its secret and its first
    // administrator come from there. The last argument 1 overwrites values inherited from the
    // shell.
    setenv("JWT_SECRET", kSecret, 1);
    setenv("AUTH_BOOTSTRAP_ADMIN_EMAIL", kAdminEmail, 1);
    setenv("AUTH_BOOTSTRAP_ADMIN_NAME", "Admin", 1);
    setenv("AUTH_BOOTSTRAP_ADMIN_PASSWORD", kAdminPassword, 1);
    // Must exist before StartServer, whose configure callback hands this pointer to the server's
    // options.
    messages_ = std::make_shared<CapturedMessages>();
    server_ = StartServer().release();
    // A connection of the tests' own to the shared database, used to check stored rows and to
    // arrange states that no route offers, such as an expired PIN.
    db_ = new std::shared_ptr<db::Database>(*db::Connect(TestDatabase::Shared().url()));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete db_;
  }

  // Starts a server with the suite's settings. Tests call it again when they need a restart, a
  // failure budget of their own or fresh database sessions; those servers deliver to the same
  // messages_.
  static std::unique_ptr<TestServer> StartServer() {
    TestServer::Config cfg;
    cfg.configure = [](app::Options& o) {
      // Says yes for each request. RecoveryKeys still expects 403 for a foreign Host or Origin, so
      // those headers are judged apart from this hook.
      o.Local = [](const http::Request&) { return true; };
      o.AccountMessages = messages_;
    };
    return TestServer::Start(cfg);
  }

  HttpClient Client() { return HttpClient(server_->BaseUrl()); }
  db::Database& DB() { return **db_; }

  // Signs in and answers the "data" part of the body. Each successful call opens a session of its
  // own with its own refresh token. With want = 401 the call serves as a check that a password no
  // longer works, and the result is ignored.
  json Login(const std::string& email, const std::string& password, long want = 200) {
    auto c = Client();
    auto r = c.Post("/api/v1/auth/login", json{{"email", email}, {"password", password}});
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, want) << r->body;
    return r->Json()["data"];
  }
  // Signs in anew on each call instead of keeping a token, so a long run of the suite cannot
  // outlive the 900 seconds that a token lasts.
  std::string AdminToken() { return Login(kAdminEmail, kAdminPassword)["access_token"]; }

  // Sends one request and answers the response whatever its status. A null body, the default,
  // sends nothing, while json::object() sends "{}". An empty token leaves the Authorization header
  // out, as a client that is not signed in would.
  HttpResponse Call(const std::string& method, const std::string& path, const std::string& token,
                    const json& body = nullptr) {
    auto c = Client();
    testing::HttpHeaders h;
    if (!token.empty()) h.push_back({"Authorization", "Bearer " + token});
    auto r = c.Request(method, path, body.is_null() ? std::string() : body.dump(), h);
    EXPECT_TRUE(r);
    return *r;
  }

  // Onboards a user with the roles; answers id and temporary password.
  std::pair<uint64_t, std::string> Onboard(const std::string& email, std::vector<uint64_t> roles) {
    // The role list must not be empty, because the route refuses that, and the address must not
    // belong to an active user, because that answers 409 and leaves no id to read below.
    auto r = Call("POST", "/api/v1/users/onboard", AdminToken(),
                  {{"email", email}, {"name", "Staff"}, {"role_ids", roles}});
    EXPECT_EQ(r.status, 201) << r.body;
    auto d = r.Json()["data"];
    return {d["user"]["id"].get<uint64_t>(), d["temp_password"].get<std::string>()};
  }

  // Looks the id up by name, so tests do not depend on the order in which roles were seeded. The
  // role must exist, as the row is read without a check.
  uint64_t RoleID(const std::string& name) {
    return uint64_t(DB().QueryRow("SELECT id FROM roles WHERE name = $1", {name})->Int64(0));
  }

  // Compares the whole message, not a part of it, so a changed wording fails the test. The checks
  // are non-fatal: a loop over several cases goes on and reports each one that differs.
  static void ExpectError(const HttpResponse& r, long status, const std::string& text) {
    EXPECT_EQ(r.status, status) << r.body;
    auto j = r.Json();
    EXPECT_EQ(j["message"], text) << r.body;
    EXPECT_EQ(j["success"], false);
  }

  // Plain pointers, so that the server and the connection end in TearDownTestSuite and not during
  // the destruction of statics at process exit.
  static inline TestServer* server_ = nullptr;
  static inline std::shared_ptr<db::Database>* db_ = nullptr;
  static inline std::shared_ptr<CapturedMessages> messages_;
};

// Takes a snapshot of what the first start wrote, starts a second server on the same database and
// compares.
TEST_F(Identity, BootstrapSeedsCatalogueAndRolesOnceAcrossRestarts) {
  auto counts = [&] {
    // The password hash belongs to the snapshot because the counts alone would miss a restart that
    // stored the admin's password again under a new salt.
    auto r = DB().QueryRow(
        "SELECT (SELECT COUNT(*) FROM permissions), (SELECT COUNT(*) FROM roles), "
        "(SELECT COUNT(*) FROM role_permissions), (SELECT COUNT(*) FROM users WHERE email = $1),"
        "(SELECT password_hash FROM users WHERE email = $1)",
        {kAdminEmail});
    // Text for all five columns, so that the counts and the hash fit in one vector and compare
    // with a single ==.
    return std::vector<std::string>{r->Text(0), r->Text(1), r->Text(2), r->Text(3), r->Text(4)};
  };
  auto before = counts();
  // An absolute number works here because no test in the suite adds a permission: the two attempts
  // to post one are refused, with 403 and 409. Roles do get added by other tests, so the next
  // check counts them by name.
  EXPECT_EQ(before[0], "40");
  EXPECT_EQ(DB().QueryRow("SELECT COUNT(*) FROM roles WHERE name IN "
                          "('admin','POS Operator','Front Desk')")
                ->Int64(0),
            3);
  // bool_or is true if at least one joined row has that key. A count of 39 out of 40 together with
  // false shows that 'ai:credits:manage' is the one permission the admin role lacks.
  auto admin = DB().QueryRow(
      "SELECT COUNT(*), bool_or(p.key = 'ai:credits:manage') FROM role_permissions rp "
      "JOIN roles r ON r.id = rp.role_id JOIN permissions p ON p.id = rp.permission_id "
      "WHERE r.name = 'admin'");
  EXPECT_EQ(admin->Int64(0), 39);
  EXPECT_FALSE(admin->Bool(1));
  auto desc = DB().QueryRow("SELECT description FROM roles WHERE name = 'POS Operator'");
  EXPECT_EQ(desc->Text(0), "full POS access — create orders, manage menu, view billing");

  { auto again = StartServer(); }  // a second start changes nothing
  // The second server lived and ended inside the block above, so both its start and its stop are
  // covered by this comparison.
  EXPECT_EQ(counts(), before);
}

// Covers the two gates in turn: 401 while the caller is not identified, 403 once the caller is
// known but lacks the permission.
TEST_F(Identity, GuardsAnswerWithTheirTexts) {
  std::string admin = AdminToken();
  auto c = Client();
  struct Case {
    std::string authorization;
    long status;
    std::string text;
  };
  // A missing header, a scheme without a token and a foreign scheme share one text; once "Bearer"
  // and a space are there, the fault lies with the token. In the fourth case the second space
  // counts as part of the token, so even a valid one is refused.
  const std::vector<Case> cases = {
      {"", 401, "missing or invalid authorization header"},
      {"Bearer", 401, "missing or invalid authorization header"},
      {"Token " + admin, 401, "missing or invalid authorization header"},
      {"Bearer  " + admin, 401, "invalid or expired token"},
      {"Bearer abc.def.ghi", 401, "invalid or expired token"},
  };
  for (const auto& k : cases) {
    testing::HttpHeaders h;
    // The empty string in the table stands for no header at all, not for a header with a blank
    // value.
    if (!k.authorization.empty()) h.push_back({"Authorization", k.authorization});
    auto r = c.Get("/api/v1/roles", h);
    ASSERT_TRUE(r);
    ExpectError(*r, k.status, k.text);
    // Compares the exact bytes of the body. nlohmann's default object keeps its keys sorted, so
    // the expected order is data, errors, message, success, and data must be {} rather than null.
    EXPECT_EQ(r->body, json({{"data", json::object()},
                             {"errors", {k.text}},
                             {"message", k.text},
                             {"success", false}})
                           .dump());
  }
  // The scheme is matched without regard to case, so the refusals above are not about spelling.
  auto lower = c.Get("/api/v1/roles", {{"Authorization", "bearer " + admin}});
  EXPECT_EQ(lower->status, 200);

  // A signed-in user without the permission is forbidden.
  auto [id, temp] = Onboard("guard.user@example.com", {RoleID("Front Desk")});
  std::string staff = Login("guard.user@example.com", temp)["access_token"];
  // The POST and DELETE cases carry "{}", which is no complete input for these routes. Getting 403
  // rather than 400 or 404 shows that the permission is checked before the body or the id in the
  // path.
  for (auto [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/api/v1/users"},
                                                        {"POST", "/api/v1/permissions"},
                                                        {"POST", "/api/v1/roles"},
                                                        {"DELETE", "/api/v1/users/1"},
                                                        {"POST", "/api/v1/users/1/roles/1"}}) {
    ExpectError(Call(method, path, staff, method == "GET" ? json() : json::object()), 403,
                "forbidden");
  }
  // This route needs a sign-in but no particular permission. Its 200 proves that the token is good
  // and that the refusals above came from missing permissions.
  EXPECT_EQ(Call("GET", "/api/v1/auth/me", staff).status, 200);
}

// Reads the claims of real tokens first, then alters such a token in five ways and expects each to
// be refused with the same text.
TEST_F(Identity, AccessTokenContentsAndForgeries) {
  auto login = Login(kAdminEmail, kAdminPassword);
  // Comparing the whole object also shows that nothing else, such as a role list or a hash, is
  // sent along. The id is taken from the answer itself because its value is not fixed.
  EXPECT_EQ(login["user"],
            json({{"id", login["user"]["id"]}, {"email", kAdminEmail}, {"name", "Admin"}}));
  auto claims = json::parse(payloadOf(login["access_token"]));
  // A token lasts 900 seconds, that is 15 minutes, and is valid from the second it is issued.
  EXPECT_EQ(claims["exp"].get<int64_t>() - claims["iat"].get<int64_t>(), 900);
  EXPECT_EQ(claims["nbf"], claims["iat"]);
  auto perms = claims["permissions"].get<std::vector<std::string>>();
  // The same 39 as in the bootstrap test: the token lists the permissions themselves, not the
  // names of roles.
  EXPECT_EQ(perms.size(), 39u);
  EXPECT_TRUE(std::is_sorted(perms.begin(), perms.end()));
  for (const char* absent : {"iss", "sub", "aud", "jti"}) EXPECT_FALSE(claims.contains(absent));

  // A role without permissions gives an empty list, not a missing member.
  auto role = Call("POST", "/api/v1/roles", AdminToken(),
                   {{"name", "Nothing"}, {"permission_keys", json::array()}});
  ASSERT_EQ(role.status, 201) << role.body;
  auto [id, temp] = Onboard("nothing@example.com", {role.Json()["data"]["id"].get<uint64_t>()});
  auto nothing = json::parse(payloadOf(Login("nothing@example.com", temp)["access_token"]));
  EXPECT_EQ(nothing["permissions"], json::array());
  // Onboarding hands out a temporary password, and the token itself carries the duty to replace
  // it.
  EXPECT_EQ(nothing["password_change_required"], true);

  std::string payload = payloadOf(login["access_token"]);
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // Keeps the usual lifetime, (now - 1) - (now - 901) = 900, and changes nothing but the three
  // times, so expiry is the sole reason for refusal. One second past the end is already too late,
  // which leaves no room for a grace period.
  json expired = json::parse(payload);
  expired["exp"] = now - 1;
  expired["nbf"] = expired["iat"] = now - 901;
  std::string good = login["access_token"];
  // In order: two tokens whose header names another algorithm than the HMAC used, one with "none"
  // and an empty signature after the last dot, one with the real header and signature around a
  // different payload, and one signed correctly but expired.
  const std::vector<std::string> forged = {
      sign(R"({"alg":"HS384","typ":"JWT"})", payload, kSecret),
      sign(R"({"alg":"HS512","typ":"JWT"})", payload, kSecret),
      Base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + Base64UrlEncode(payload) + ".",
      good.substr(0, good.find('.') + 1) +
          Base64UrlEncode(R"({"uid":1,"email":"x","permissions":["roles:create"]})") +
          good.substr(good.rfind('.')),
      sign(R"({"alg":"HS256","typ":"JWT"})", expired.dump(), kSecret),
  };
  // All five get one text, so the answer does not tell which check failed.
  for (const auto& token : forged) {
    ExpectError(Call("GET", "/api/v1/roles", token), 401, "invalid or expired token");
  }
}

TEST_F(Identity, RefreshTokensAreSingleUseEvenInParallel) {
  auto login = Login(kAdminEmail, kAdminPassword);
  std::string refresh = login["refresh_token"];
  EXPECT_EQ(refresh.size(), 43u);
  // The first use trades the token for a new pair; the second use of the same token must find it
  // spent.
  auto first = Call("POST", "/api/v1/auth/refresh", "", {{"refresh_token", refresh}});
  ASSERT_EQ(first.status, 200) << first.body;
  ExpectError(Call("POST", "/api/v1/auth/refresh", "", {{"refresh_token", refresh}}), 401,
              "invalid or expired refresh token");

  // The successor from the first refresh. Replaying the old token just before must not have
  // cancelled it, or none of the eight requests below could succeed.
  std::string shared = first.Json()["data"]["refresh_token"];
  // All eight send the same token at once. If the server looked the token up and marked it as used
  // in two separate steps, several requests could pass the lookup before the first mark.
  auto results = testing::ParallelRequests(
      8,
      [&](int, HttpClient& c) {
        return c.Post("/api/v1/auth/refresh", json{{"refresh_token", shared}});
      },
      server_->BaseUrl());
  // An answer of another kind, such as a 500, falls into neither counter. Since 1 + 7 makes up all
  // eight, the two checks below also rule those out.
  int ok = 0, refused = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    if (r->status == 200) ++ok;
    if (r->status == 401 && r->Json()["message"] == "invalid or expired refresh token") ++refused;
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(refused, 7);

  // Logging out with an unknown token still succeeds.
  auto out = Call("POST", "/api/v1/auth/logout", "", {{"refresh_token", "unknown"}});
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.Json()["data"]["status"], "logged out");
}

// One long scenario whose steps build on each other: the role made first is emptied, assigned to a
// clerk, defended against deletion and taken away again, and the clerk is deleted and revived.
// Moving a step changes what the later ones find.
TEST_F(Identity, RoleAndUserRules) {
  std::string admin = AdminToken();
  // The name arrives with outer spaces. Of the three keys one needs trimming and lower case, one
  // is empty and dropped, and one is clean, so two permissions are stored.
  auto created = Call("POST", "/api/v1/roles", admin,
                      {{"name", " Night Audit "},
                       {"description", "audits"},
                       {"permission_keys", {" Billing:VIEW ", "", "reports:view"}}});
  ASSERT_EQ(created.status, 201) << created.body;
  auto role = created.Json()["data"];
  EXPECT_EQ(role["name"], "Night Audit");
  ASSERT_EQ(role["permissions"].size(), 2u);
  EXPECT_EQ(role["permissions"][0]["key"], "billing:view");
  EXPECT_EQ(role["created_by_id"], Login(kAdminEmail, kAdminPassword)["user"]["id"]);
  uint64_t role_id = role["id"];

  ExpectError(Call("POST", "/api/v1/roles", admin, {{"name", "Night Audit"}}), 409,
              "role already exists");
  // One known and one unknown key: the message names the unknown one, and the count that follows
  // shows that no role was left behind without its permissions.
  ExpectError(Call("POST", "/api/v1/roles", admin,
                   {{"name", "Ghost"}, {"permission_keys", {"rooms:view", "no:such"}}}),
              400, "permission \"no:such\" does not exist");
  EXPECT_EQ(DB().QueryRow("SELECT COUNT(*) FROM roles WHERE name = 'Ghost'")->Int64(0), 0);
  // Trimmed and lower-cased this is "rooms:view", which is in the catalogue already, so it is a
  // duplicate and not a new key.
  ExpectError(Call("POST", "/api/v1/permissions", admin, {{"key", " ROOMS:View "}}), 409,
              "permission already exists");
  // An id that is no number is a malformed request, 400; a well-formed id without a row is 404.
  ExpectError(Call("PUT", "/api/v1/roles/abc", admin, {{"name", "x"}}), 400, "invalid role id");
  ExpectError(Call("PUT", "/api/v1/roles/999999", admin, {{"name", "x"}}), 404, "role not found");

  // An explicit empty list takes all permissions from the role but keeps the role, which the
  // onboarding below still assigns.
  auto emptied = Call("PUT", "/api/v1/roles/" + std::to_string(role_id), admin,
                      {{"name", "Night Audit"}, {"permission_keys", json::array()}});
  EXPECT_EQ(emptied.status, 200);
  EXPECT_EQ(DB().QueryRow("SELECT COUNT(*) FROM role_permissions WHERE role_id = $1", {role_id})
                ->Int64(0),
            0);

  // Onboarding: duplicate ids collapse, case and spaces do not make a new address.
  uint64_t front = RoleID("Front Desk");
  // Three ids are sent, two of them equal, so the user ends up with two roles.
  auto onboard = Call(
      "POST", "/api/v1/users/onboard", admin,
      {{"email", "clerk@example.com"}, {"name", "Clerk"}, {"role_ids", {role_id, role_id, front}}});
  ASSERT_EQ(onboard.status, 201) << onboard.body;
  auto user = onboard.Json()["data"]["user"];
  EXPECT_EQ(user["roles"].size(), 2u);
  EXPECT_EQ(user["password_change_required"], true);
  EXPECT_FALSE(user.contains("password_hash"));
  uint64_t uid = user["id"];
  // The address is trimmed and lower-cased before the lookup, so this is the clerk again.
  ExpectError(Call("POST", "/api/v1/users/onboard", admin,
                   {{"email", " CLERK@example.com "}, {"name", "C"}, {"role_ids", {front}}}),
              409, "user already exists");
  ExpectError(Call("POST", "/api/v1/users/onboard", admin,
                   {{"email", "x@example.com"}, {"name", "X"}, {"role_ids", {999999}}}),
              404, "one or more roles not found");
  // Two fields are wrong at once, and the message reports both, one line for each, in the order
  // e-mail then roles.
  auto bad = Call("POST", "/api/v1/users/onboard", admin,
                  {{"email", "not-an-email"}, {"name", "X"}, {"role_ids", json::array()}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.Json()["message"],
            "Key: 'OnboardUserRequest.Email' Error:Field validation for 'Email' failed on the "
            "'email' tag\nKey: 'OnboardUserRequest.RoleIDs' Error:Field validation for 'RoleIDs' "
            "failed on the 'min' tag");

  // A role still assigned cannot be deleted, and the answer says why in its own words.
  ExpectError(Call("DELETE", "/api/v1/roles/" + std::to_string(role_id), admin), 409,
              "role is assigned to users");

  // Ends in a slash so that a role id can be appended directly.
  std::string base = "/api/v1/users/" + std::to_string(uid) + "/roles/";
  // The clerk holds two roles here. Removing the first is allowed and leaves only the front desk
  // role, so the next removal would leave none and gets 422.
  EXPECT_EQ(Call("DELETE", base + std::to_string(role_id), admin).status, 200);
  ExpectError(Call("DELETE", base + std::to_string(front), admin), 422,
              "user must have at least one role");
  // One text covers a missing user and a missing role, so the answer does not say which of the two
  // it was.
  ExpectError(Call("POST", base + "999999", admin), 404, "user or role not found");
  ExpectError(Call("POST", "/api/v1/users/x/roles/1", admin), 400, "invalid user id");
  // Zero is a number but is treated like "x": it is refused as malformed, 400, and not looked up.
  ExpectError(Call("DELETE", "/api/v1/users/0/roles/1", admin), 400, "invalid user id");

  // Soft delete frees the address; onboarding it again revives the same row.
  EXPECT_EQ(Call("DELETE", "/api/v1/users/" + std::to_string(uid), admin).status, 200);
  // The row is still in the table, but a deleted user counts as absent, so a second delete answers
  // 404.
  ExpectError(Call("DELETE", "/api/v1/users/" + std::to_string(uid), admin), 404, "user not found");
  auto revived = Call("POST", "/api/v1/users/onboard", admin,
                      {{"email", "clerk@example.com"}, {"name", "Clerk 2"}, {"role_ids", {front}}});
  ASSERT_EQ(revived.status, 201) << revived.body;
  // The same id proves that the old row was taken up again and no second row was made for the
  // address.
  EXPECT_EQ(revived.Json()["data"]["user"]["id"], uid);
  EXPECT_EQ(revived.Json()["data"]["user"]["roles"].size(), 1u);

  // System rows are invisible and untouchable.
  auto sys_role = DB().QueryRow(
      "INSERT INTO roles (name, is_system, created_at, updated_at) VALUES ('hidden', TRUE, NOW(), "
      "NOW()) RETURNING id");
  // System rows are written by SQL here, which sets is_system directly.
  auto sys_user = DB().QueryRow(
      "INSERT INTO users (email, name, password_hash, is_system, created_at, updated_at) VALUES "
      "('hidden@example.com', 'H', 'x', TRUE, NOW(), NOW()) RETURNING id");
  std::string sr = sys_role->Text(0), su = sys_user->Text(0);
  // Each route gets the same text as for an id that does not exist, so the answer gives no hint
  // that the row is there. In the last two cases the other side, the role `front` or the revived
  // clerk, is a normal row, so the system row alone causes the 404.
  for (const auto& [method, path, status, text] :
       std::vector<std::tuple<std::string, std::string, long, std::string>>{
           {"PUT", "/api/v1/roles/" + sr, 404, "role not found"},
           {"DELETE", "/api/v1/roles/" + sr, 404, "role not found"},
           {"PUT", "/api/v1/users/" + su, 404, "user not found"},
           {"DELETE", "/api/v1/users/" + su, 404, "user not found"},
           {"POST", "/api/v1/users/" + su + "/roles/" + std::to_string(front), 404,
            "user or role not found"},
           {"POST", "/api/v1/users/" + std::to_string(uid) + "/roles/" + sr, 404,
            "user or role not found"}}) {
    ExpectError(Call(method, path, admin, {{"name", "x"}}), status, text);
  }
  auto roles = Call("GET", "/api/v1/roles", admin).Json()["data"];
  for (const auto& r : roles["roles"]) EXPECT_NE(r["name"], "hidden");
  // Count and list must agree; a count that included the hidden role would give it away.
  EXPECT_EQ(roles["count"], roles["roles"].size());
  auto users = Call("GET", "/api/v1/users", admin).Json()["data"];
  for (const auto& u : users["users"]) EXPECT_NE(u["email"], "hidden@example.com");
}

// Each of the two requests removes a different role, and each would be allowed alone. If both
// counted two roles before either wrote, the user would end with none, so the count and the
// removal have to exclude each other.
TEST_F(Identity, ParallelRoleRemovalsLeaveOneRole) {
  auto [uid, temp] = Onboard("twice@example.com", {RoleID("Front Desk"), RoleID("POS Operator")});
  std::string admin = AdminToken();
  // Indexed by the request number, 0 or 1, so that each request goes for another role. The threads
  // only read this vector and the token.
  std::vector<uint64_t> roles = {RoleID("Front Desk"), RoleID("POS Operator")};
  auto results = testing::ParallelRequests(
      2,
      [&](int i, HttpClient& c) {
        return c.Delete(
            "/api/v1/users/" + std::to_string(uid) + "/roles/" + std::to_string(roles[i]), {},
            {{"Authorization", "Bearer " + admin}});
      },
      server_->BaseUrl());
  int ok = 0, last = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    // Adds 1 for a match and 0 otherwise. One 200 and one 422 account for both requests; the loser
    // finds a single role left.
    ok += r->status == 200;
    last += r->status == 422;
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(DB().QueryRow("SELECT COUNT(*) FROM user_roles WHERE user_id = $1", {uid})->Int64(0),
            1);
}

// Two refused attempts come first, and the third still uses the temporary password as the current
// one, which proves that the refusals changed nothing.
TEST_F(Identity, ChangePassword) {
  auto [uid, temp] = Onboard("changer@example.com", {RoleID("Front Desk")});
  std::string token = Login("changer@example.com", temp)["access_token"];
  ExpectError(Call("POST", "/api/v1/auth/change-password", token,
                   {{"current_password", temp},
                    {"new_password", "NewPass123"},
                    {"confirm_password", "NewPass124"}}),
              400, "passwords do not match");
  ExpectError(Call("POST", "/api/v1/auth/change-password", token,
                   {{"current_password", "wrong"},
                    {"new_password", "NewPass123"},
                    {"confirm_password", "NewPass123"}}),
              401, "invalid current password");
  auto changed = Call("POST", "/api/v1/auth/change-password", token,
                      {{"current_password", temp},
                       {"new_password", "NewPass123"},
                       {"confirm_password", "NewPass123"}});
  ASSERT_EQ(changed.status, 200) << changed.body;
  // The change answers with a new access token. The user needs it because the earlier one still
  // carries password_change_required = true.
  std::string fresh = changed.Json()["data"]["access_token"];
  EXPECT_EQ(json::parse(payloadOf(fresh))["password_change_required"], false);
  EXPECT_EQ(Call("GET", "/api/v1/auth/me", fresh).Json()["data"]["password_change_required"],
            false);
  Login("changer@example.com", "NewPass123");
  Login("changer@example.com", temp, 401);
  // Unknown address and wrong password answer alike.
  ExpectError(Call("POST", "/api/v1/auth/login", "",
                   {{"email", "nobody@example.com"}, {"password", "whatever1"}}),
              401, "invalid credentials");
}

// Follows one account through replacement, use, reuse and expiry of its PIN. The wrong
// confirmations here run on the shared server, whose failures are limited as
// ResetPinGuessingIsLimited shows, so adding many more could turn the expected 401 into 429.
TEST_F(Identity, ResetPinFlow) {
  auto [uid, temp] = Onboard("pin@example.com", {RoleID("Front Desk")});
  // Sends the address with a leading space and capitals, so each request also checks that it is
  // normalised before the lookup.
  auto request = [&] {
    auto r =
        Call("POST", "/api/v1/auth/password-reset/request", "", {{"email", " PIN@example.com"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Json()["data"]["status"],
              "if the account exists, a password reset token has been sent");
  };
  // No address is sent: the PIN alone has to lead to the account. The password is repeated as its
  // own confirmation, so a refusal is about the PIN.
  auto confirm = [&](const std::string& pin, const std::string& pw = "ResetPass1") {
    return Call("POST", "/api/v1/auth/password-reset/confirm", "",
                {{"token", pin}, {"new_password", pw}, {"confirm_password", pw}});
  };
  request();
  std::string first = messages_->Pin("pin@example.com");
  ASSERT_EQ(first.size(), 6u);
  // The stored hash is keyed: it is not the plain SHA-256 of the PIN.
  std::string stored =
      DB().QueryRow("SELECT token_hash FROM password_reset_tokens WHERE user_id = $1", {uid})
          ->Text(0);
  // A six-digit PIN has a million possible values, so a plain hash could be undone by hashing them
  // all. With a key, the table alone is not enough for that.
  EXPECT_NE(stored, Sha256Hex(first));

  request();  // a new PIN replaces the first
  std::string second = messages_->Pin("pin@example.com");
  // Two random PINs can be equal. Then the first would still be valid, and confirming it would
  // spend the PIN and fail the test for no reason.
  if (first != second) {
    ExpectError(confirm(first), 401, "invalid or expired reset token");
  }

  // A PIN with leading zeros is taken exactly as sent.
  std::string key = security::DeriveResetPinKey(kSecret);
  // Plants a known PIN by storing its hash under the key derived from the server's own secret.
  // Waiting for a random PIN that starts with zeros would not be practical.
  ASSERT_TRUE(DB().Exec("UPDATE password_reset_tokens SET token_hash = $2 WHERE user_id = $1",
                        {uid, security::HashResetPin(key, "000042")}));
  // Read as numbers, "42" and "000042" would be equal; as text they differ. The refused try must
  // also leave the PIN unspent, since the next line still uses it.
  ExpectError(confirm("42"), 401, "invalid or expired reset token");
  auto done = confirm("000042");
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.Json()["data"]["status"], "password reset successful");
  Login("pin@example.com", "ResetPass1");
  ExpectError(confirm("000042"), 401, "invalid or expired reset token");  // single use

  request();
  std::string third = messages_->Pin("pin@example.com");
  // Moves the expiry one second into the past instead of waiting for it.
  ASSERT_TRUE(
      DB().Exec("UPDATE password_reset_tokens SET expires_at = NOW() - interval '1 second' "
                "WHERE user_id = $1",
                {uid}));
  ExpectError(confirm(third), 401, "invalid or expired reset token");
  // The PIN is expired as well, yet the answer is about the passwords, so the two passwords are
  // compared before the PIN is judged.
  ExpectError(
      Call("POST", "/api/v1/auth/password-reset/confirm", "",
           {{"token", third}, {"new_password", "ResetPass1"}, {"confirm_password", "ResetPass2"}}),
      400, "passwords do not match");

  // Unknown addresses answer the same.
  auto unknown =
      Call("POST", "/api/v1/auth/password-reset/request", "", {{"email", "ghost@example.com"}});
  EXPECT_EQ(unknown.status, 200);
}

// Ten wrong PINs each get 401, and the eleventh try gets 429.
TEST_F(Identity, ResetPinGuessingIsLimited) {
  // A server of its own, so its failure budget does not touch the other tests.
  auto server = StartServer();
  HttpClient c(server->BaseUrl());
  long last = 0;
  for (int i = 0; i < 11; ++i) {
    // The guesses run from 999990 to 999999; with i = 10 the remainder is 0 and the first guess is
    // sent again.
    auto r = c.Post("/api/v1/auth/password-reset/confirm",
                    json{{"token", "99999" + std::to_string(i % 10)},
                         {"new_password", "Whatever1"},
                         {"confirm_password", "Whatever1"}});
    ASSERT_TRUE(r);
    last = r->status;
    if (i < 10) EXPECT_EQ(r->status, 401) << i;
  }
  EXPECT_EQ(last, 429);
}

// Issues a key, recovers with it as a person might type it, and checks what the recovery made
// invalid: the old key and the old session.
TEST_F(Identity, RecoveryKeys) {
  auto [uid, temp] = Onboard("recover@example.com", {RoleID("Front Desk")});
  auto login = Login("recover@example.com", temp);
  auto issued = Call("POST", "/api/v1/auth/recovery-key", login["access_token"]);
  ASSERT_EQ(issued.status, 200) << issued.body;
  std::string key = issued.Json()["data"]["recovery_key"];
  // Six groups of four characters and five dashes: 6 * 4 + 5 = 29, the shape of the wrong key used
  // below.
  ASSERT_EQ(key.size(), 29u);

  // The key as typed by hand, in lower case and without dashes, 24 characters long. It has to be
  // accepted like the printed form.
  std::string typed;
  for (char ch : key)
    if (ch != '-') typed += char(std::tolower(ch));
  auto recover = [&](const std::string& k, const std::string& pw) {
    return Call("POST", "/api/v1/auth/recover", "",
                {{"email", "Recover@example.com"}, {"recovery_key", k}, {"new_password", pw}});
  };
  // A password that is too short is refused without spending the key, since the same key succeeds
  // a few lines later.
  ExpectError(recover(typed, "short"), 400, "password must be at least 8 characters");
  ExpectError(recover("AAAA-BBBB-CCCC-DDDD-EEEE-FFFF", "Recovered1"), 401,
              "email or recovery key is wrong");
  auto ok = recover(typed, "Recovered1");
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto data = ok.Json()["data"];
  // Each recovery issues a new key, and from then on the old one fails with the same text as a
  // wrong one.
  EXPECT_NE(data["recovery_key"], key);
  EXPECT_EQ(data["user"]["email"], "recover@example.com");
  ExpectError(recover(key, "Recovered2"), 401, "email or recovery key is wrong");
  // Recovery also ends the sessions opened before it.
  ExpectError(Call("POST", "/api/v1/auth/refresh", "", {{"refresh_token", login["refresh_token"]}}),
              401, "invalid or expired refresh token");
  Login("recover@example.com", "Recovered1");

  // Only a request from this computer's own window counts as local.
  auto c = Client();
  // The cases are a foreign host name with the right port, a foreign origin, and the local address
  // with a wrong port. The address and the key sent are currently valid, so the headers alone
  // cause the 403.
  for (const auto& headers : std::vector<testing::HttpHeaders>{
           {{"Host", "evil.example:" + std::to_string(server_->port())}},
           {{"Origin", "http://evil.example"}},
           {{"Host", "127.0.0.1:1"}}}) {
    auto r = c.Post("/api/v1/auth/recover",
                    json{{"email", "recover@example.com"},
                         {"recovery_key", data["recovery_key"]},
                         {"new_password", "Recovered3"}},
                    headers);
    ASSERT_TRUE(r);
    ExpectError(*r, 403, "forbidden");
  }
}

// Calls the reset function directly on the database, not through a route, while the server keeps
// running. The later requests then show that the server honours the change without a restart.
TEST_F(Identity, CommandLineResetSignsOutAndIssuesAWorkingKey) {
  auto [uid, temp] = Onboard("desk.admin@example.com", {RoleID("admin")});
  auto login = Login("desk.admin@example.com", temp);

  // Both refusals arrive as error values with a text meant for the person at the terminal.
  auto missing = identity::ResetAdmin(*db_, "nobody@example.com", "Whatever123");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no user with email \"nobody@example.com\"");
  auto short_pw = identity::ResetAdmin(*db_, "desk.admin@example.com", "short");
  ASSERT_FALSE(short_pw);
  EXPECT_EQ(short_pw.error().message, "password must be at least 8 characters");

  // The address is normalised here as it is in the routes, and the result carries the stored form.
  auto reset = identity::ResetAdmin(*db_, " Desk.Admin@example.com", "Piped-Pass-1");
  ASSERT_TRUE(reset) << reset.error().message;
  EXPECT_EQ(reset->email, "desk.admin@example.com");
  EXPECT_EQ(identity::ResetAdminMessage(*reset),
            "\n✅ Password changed for desk.admin@example.com. They are signed out everywhere.\n"
            "New recovery key (store it safely; the old one no longer works):\n\n    " +
                reset->recovery_key + "\n\n");

  ExpectError(Call("POST", "/api/v1/auth/refresh", "", {{"refresh_token", login["refresh_token"]}}),
              401, "invalid or expired refresh token");
  Login("desk.admin@example.com", temp, 401);
  Login("desk.admin@example.com", "Piped-Pass-1");
  // The key was made outside the server, so its success shows that the function stores it in the
  // form the recover route expects.
  auto recovered = Call("POST", "/api/v1/auth/recover", "",
                        {{"email", "desk.admin@example.com"},
                         {"recovery_key", reset->recovery_key},
                         {"new_password", "After-Recovery-1"}});
  EXPECT_EQ(recovered.status, 200) << recovered.body;
}

// Timestamps are read the same whatever the session's DateStyle: a database set to 'SQL, DMY'
// still shows when a user was created.
TEST_F(Identity, TimestampsDoNotDependOnTheSessionsDateStyle) {
  auto [uid, temp] = Onboard("datestyle@example.com", {RoleID("Front Desk")});
  const std::string dbname = TestDatabase::Shared().name();
  // PostgreSQL applies a setting made by ALTER DATABASE to sessions opened afterwards. That is why
  // a new server is started next instead of using the shared one.
  ASSERT_TRUE(DB().Exec("ALTER DATABASE \"" + dbname + "\" SET DateStyle = 'SQL, DMY'"));
  auto server = StartServer();
  auto reset = [&] { (void)DB().Exec("ALTER DATABASE \"" + dbname + "\" RESET DateStyle"); };
  HttpClient c(server->BaseUrl());
  auto login = c.Post("/api/v1/auth/login",
                      json{{"email", "datestyle@example.com"}, {"password", temp}});
  ASSERT_TRUE(login && login->status == 200);
  auto me = c.Get("/api/v1/auth/me",
                  {{"Authorization",
                    "Bearer " + login->Json()["data"]["access_token"].get<std::string>()}});
  // Undone before the checks below, so that a failure among them does not leave the setting to
  // later tests.
  reset();
  ASSERT_TRUE(me);
  auto created = ParseRfc3339(me->Json()["data"]["created_at"].get<std::string>());
  ASSERT_TRUE(created) << me->body;
  // Reads the instant as whole microseconds since 1970, a number that DateStyle cannot affect.
  // Microseconds are the resolution PostgreSQL stores, so the comparison can be exact.
  auto stored = DB().QueryRow(
      "SELECT (EXTRACT(EPOCH FROM created_at) * 1000000)::bigint FROM users WHERE id = $1", {uid});
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(created->time_since_epoch())
                .count(),
            stored->Int64(0));
}

// A reset whose last step fails changes nothing: the PIN stays unused and the old password
// works; once the failure is gone the same PIN goes through.
TEST_F(Identity, AFailedResetConfirmationLeavesPinAndPasswordAsTheyWere) {
  auto [uid, temp] = Onboard("atomic.pin@example.com", {RoleID("Front Desk")});
  ASSERT_EQ(
      Call("POST", "/api/v1/auth/password-reset/request", "", {{"email", "atomic.pin@example.com"}})
          .status,
      200);
  const std::string pin = messages_->Pin("atomic.pin@example.com");
  // Makes the write of the new password fail inside the server's own work. The WHEN clause limits
  // the trigger to this user, so other accounts stay unaffected.
  ASSERT_TRUE(DB().ExecScript(
      "CREATE FUNCTION refuse_password() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "RAISE EXCEPTION 'refused'; END $$; "
      "CREATE TRIGGER refuse_password BEFORE UPDATE OF password_hash ON users FOR EACH ROW "
      "WHEN (NEW.id = " + std::to_string(uid) + ") EXECUTE FUNCTION refuse_password();"));
  auto confirm = [&] {
    return Call("POST", "/api/v1/auth/password-reset/confirm", "",
                {{"token", pin}, {"new_password", "AfterReset1"}, {"confirm_password", "AfterReset1"}});
  };
  auto failed = confirm();
  // Removed before the answer is judged, because the second confirmation below has to get through.
  ASSERT_TRUE(DB().ExecScript(
      "DROP TRIGGER refuse_password ON users; DROP FUNCTION refuse_password();"));
  EXPECT_EQ(failed.status, 500) << failed.body;
  // One unused row means that marking the PIN as used was rolled back together with the password.
  EXPECT_EQ(DB().QueryRow("SELECT COUNT(*) FROM password_reset_tokens WHERE user_id = $1 AND "
                          "used_at IS NULL",
                          {uid})
                ->Int64(0),
            1);
  Login("atomic.pin@example.com", temp);
  EXPECT_EQ(confirm().status, 200);
  Login("atomic.pin@example.com", "AfterReset1");
}

// A recovery whose last step fails changes nothing: old password, old sessions and old key all
// still work.
TEST_F(Identity, AFailedRecoveryLeavesTheAccountAsItWas) {
  auto [uid, temp] = Onboard("atomic.key@example.com", {RoleID("Front Desk")});
  auto login = Login("atomic.key@example.com", temp);
  std::string key =
      Call("POST", "/api/v1/auth/recovery-key", login["access_token"]).Json()["data"]["recovery_key"];
  // Fails the insert of the replacement key, after the request itself was found valid. As above,
  // the trigger fires for this one user.
  ASSERT_TRUE(DB().ExecScript(
      "CREATE FUNCTION refuse_key() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "RAISE EXCEPTION 'refused'; END $$; "
      "CREATE TRIGGER refuse_key BEFORE INSERT ON recovery_keys FOR EACH ROW "
      "WHEN (NEW.user_id = " + std::to_string(uid) + ") EXECUTE FUNCTION refuse_key();"));
  auto recover = [&](const std::string& pw) {
    return Call("POST", "/api/v1/auth/recover", "",
                {{"email", "atomic.key@example.com"}, {"recovery_key", key}, {"new_password", pw}});
  };
  auto failed = recover("Recovered9");
  ASSERT_TRUE(DB().ExecScript("DROP TRIGGER refuse_key ON recovery_keys; DROP FUNCTION refuse_key();"));
  ExpectError(failed, 500, "failed to recover account");
  auto again = Login("atomic.key@example.com", temp);
  // This refresh token dates from before the failed recovery. Its success shows that the sign-out
  // was rolled back too.
  auto refreshed =
      Call("POST", "/api/v1/auth/refresh", "", {{"refresh_token", login["refresh_token"]}});
  EXPECT_EQ(refreshed.status, 200) << refreshed.body;
  // The same key as in the failed try: it was not spent, and with the trigger gone it works.
  auto ok = recover("Recovered9");
  EXPECT_EQ(ok.status, 200) << ok.body;
}

// A double click on "recover": of several requests with one key exactly one succeeds, and what
// it answered is what was stored.
TEST_F(Identity, ParallelRecoveriesWithOneKeyHaveOneWinner) {
  auto [uid, temp] = Onboard("race.key@example.com", {RoleID("Front Desk")});
  auto login = Login("race.key@example.com", temp);
  std::string key =
      Call("POST", "/api/v1/auth/recovery-key", login["access_token"]).Json()["data"]["recovery_key"];
  // Each request sets a password of its own, "Winner-0-pass" to "Winner-4-pass", so the password
  // that works afterwards tells whose write was kept.
  auto results = testing::ParallelRequests(
      5,
      [&](int i, HttpClient& c) {
        return c.Post("/api/v1/auth/recover",
                      json{{"email", "race.key@example.com"},
                           {"recovery_key", key},
                           {"new_password", "Winner-" + std::to_string(i) + "-pass"}});
      },
      server_->BaseUrl());
  int wins = 0, refused = 0;
  std::string password, next_key;
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i]);
    // The index i is also the request number, so the winner's password can be rebuilt from it.
    if (results[i]->status == 200) {
      ++wins;
      password = "Winner-" + std::to_string(i) + "-pass";
      next_key = results[i]->Json()["data"]["recovery_key"];
    } else {
      ExpectError(*results[i], 401, "email or recovery key is wrong");
      ++refused;
    }
  }
  // Fatal, unlike the next check: without exactly one winner, password and next_key would be empty
  // or ambiguous and the rest would mean nothing.
  ASSERT_EQ(wins, 1);
  EXPECT_EQ(refused, 4);
  // The winner's password and then the winner's key are tried, so a loser that overwrote either
  // one after answering 401 would be noticed.
  Login("race.key@example.com", password);
  auto next = Call("POST", "/api/v1/auth/recover", "",
                   {{"email", "race.key@example.com"},
                    {"recovery_key", next_key},
                    {"new_password", "Second-pass-1"}});
  EXPECT_EQ(next.status, 200) << next.body;
}

// Without e-mail no PIN reaches anyone, and the answer still cannot tell which addresses have
// accounts: a known and an unknown address get the same neutral answer (the failure is logged).
TEST_F(Identity, WithoutEmailAResetRequestAnswersAsForAnUnknownAddress) {
  Onboard("no.mail@example.com", {RoleID("Front Desk")});
  // Started directly and not through StartServer, which would plug in messages_. The user was
  // onboarded through the shared server and is known here because both use the same database.
  auto server = TestServer::Start({.configure = [](app::Options& o) {
    o.AccountMessages = nullptr;  // nothing configured
  }});
  HttpClient c(server->BaseUrl());
  auto known = c.Post("/api/v1/auth/password-reset/request", json{{"email", "no.mail@example.com"}});
  auto unknown =
      c.Post("/api/v1/auth/password-reset/request", json{{"email", "nobody.here@example.com"}});
  ASSERT_TRUE(known);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(known->status, 200) << known->body;
  EXPECT_EQ(known->status, unknown->status);
  // Whole bodies are compared, as any difference would tell a known address from an unknown one.
  EXPECT_EQ(known->body, unknown->body);
}

// In a database of its own, where the bootstrap administrator is the only user able to assign
// roles: no change may take that right from the last active user who has it.
TEST_F(Identity, TheLastUserWhoCanAssignRolesKeepsTheRight) {
  // The shared database will not do: other tests there onboard further users with the admin role,
  // and then the admin would not be the last one.
  auto url = TestDatabase::Shared().CreateEmpty();
  ASSERT_TRUE(url);
  auto server = TestServer::Start({.database_url = *url, .configure = [](app::Options& o) {
                                     o.AccountMessages = messages_;
                                   }});
  auto db = db::Connect(*url);
  ASSERT_TRUE(db);
  HttpClient c(server->BaseUrl());
  auto login =
      c.Post("/api/v1/auth/login", json{{"email", kAdminEmail}, {"password", kAdminPassword}});
  ASSERT_TRUE(login && login->status == 200);
  const std::string token = login->Json()["data"]["access_token"];
  const uint64_t admin_id = login->Json()["data"]["user"]["id"];
  // The fixture's Call and DB talk to the shared server and database, so this test needs helpers
  // of its own.
  auto call = [&](const std::string& method, const std::string& path, const json& body = nullptr) {
    auto r = c.Request(method, path, body.is_null() ? std::string() : body.dump(),
                       {{"Authorization", "Bearer " + token}});
    EXPECT_TRUE(r);
    return *r;
  };
  // Reads the first column of the first row, used both for ids and for counts.
  auto id = [&](const std::string& sql) { return uint64_t((*db)->QueryRow(sql)->Int64(0)); };
  const uint64_t admin_role = id("SELECT id FROM roles WHERE name = 'admin'");
  const uint64_t front = id("SELECT id FROM roles WHERE name = 'Front Desk'");
  const std::string kText = "at least one active user must keep the right to assign roles";

  // The right can be lost by deleting the user, by taking the permission out of the role, or by
  // taking the role from the user. This and the following calls try each way.
  ExpectError(call("DELETE", "/api/v1/users/" + std::to_string(admin_id)), 409, kText);
  ExpectError(call("PUT", "/api/v1/roles/" + std::to_string(admin_role),
                   {{"name", "admin"}, {"permission_keys", {"users:create"}}}),
              409, kText);
  // Gives the admin a second role first. Otherwise the removal below would meet the rule that a
  // user keeps at least one role and prove nothing about this one.
  ASSERT_EQ(call("POST", "/api/v1/users/" + std::to_string(admin_id) + "/roles/" +
                             std::to_string(front))
                .status,
            200);
  ExpectError(call("DELETE", "/api/v1/users/" + std::to_string(admin_id) + "/roles/" +
                                 std::to_string(admin_role)),
              409, kText);
  ExpectError(call("DELETE", "/api/v1/roles/" + std::to_string(admin_role)), 409,
              "role is assigned to users");
  // Nothing changed.
  EXPECT_EQ(id("SELECT COUNT(*) FROM user_roles WHERE role_id = " + std::to_string(admin_role)),
            1u);
  // The permission behind the rule is 'users:assign_role'; the refused PUT would have replaced it
  // with 'users:create'.
  EXPECT_EQ(id("SELECT COUNT(*) FROM role_permissions rp JOIN permissions p ON p.id = "
               "rp.permission_id WHERE p.key = 'users:assign_role' AND rp.role_id = " +
               std::to_string(admin_role)),
            1u);

  // With a second assigner the first may go.
  auto second = call("POST", "/api/v1/users/onboard",
                     {{"email", "second.admin@example.com"}, {"name", "Second"},
                      {"role_ids", {admin_role}}});
  ASSERT_EQ(second.status, 201) << second.body;
  // The same removal that got 409 above. The second user has not signed in yet, but counts as an
  // active user with the right.
  EXPECT_EQ(call("DELETE", "/api/v1/users/" + std::to_string(admin_id) + "/roles/" +
                               std::to_string(admin_role))
                .status,
            200);
}

TEST_F(Identity, HousekeepingStaffListsActiveStaffByName) {
  auto [zed, t1] = Onboard("zed.cleaner@example.com", {RoleID("Front Desk")});
  auto [gone, t2] = Onboard("gone.cleaner@example.com", {RoleID("Front Desk")});
  // Onboard names everyone "Staff", so one user gets another name to give the order something to
  // sort.
  ASSERT_TRUE(DB().Exec("UPDATE users SET name = 'Zed Cleaner' WHERE id = $1", {zed}));
  std::string admin = AdminToken();
  ASSERT_EQ(Call("DELETE", "/api/v1/users/" + std::to_string(gone), admin).status, 200);
  auto r = Call("GET", "/api/v1/housekeeping/staff", admin);
  ASSERT_EQ(r.status, 200) << r.body;
  auto d = r.Json()["data"];
  EXPECT_EQ(d["count"], d["staff"].size());
  std::vector<std::string> names;
  bool zed_seen = false;
  for (const auto& s : d["staff"]) {
    EXPECT_EQ(s.size(), 2u) << s.dump();  // id and name only
    names.push_back(s["name"]);
    EXPECT_NE(s["id"], gone);
    if (s["id"] == zed) zed_seen = true;
  }
  EXPECT_TRUE(zed_seen);
  // std::is_sorted compares bytes, so names added to this test should sort the same by bytes as in
  // the database's order.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

  // Front Desk and POS Operator differ here: this role lacks the permission for the staff list, so
  // a signed-in user gets 403.
  auto [clerk, temp] = Onboard("no.housekeeping@example.com", {RoleID("POS Operator")});
  std::string token = Login("no.housekeeping@example.com", temp)["access_token"];
  ExpectError(Call("GET", "/api/v1/housekeeping/staff", token), 403, "forbidden");
}

TEST_F(Identity, AdministratorResetsAStaffPassword) {
  auto [uid, temp] = Onboard("forgetful@example.com", {RoleID("Front Desk")});
  // A session from before the reset, kept to see what becomes of its two tokens.
  auto old = Login("forgetful@example.com", temp);
  std::string admin = AdminToken();
  ExpectError(Call("POST", "/api/v1/users/abc/reset-password", admin), 400, "invalid user id");
  ExpectError(Call("POST", "/api/v1/users/999999/reset-password", admin), 404, "user not found");
  auto r = Call("POST", "/api/v1/users/" + std::to_string(uid) + "/reset-password", admin);
  ASSERT_EQ(r.status, 200) << r.body;
  std::string fresh = r.Json()["data"]["temporary_password"];
  // The new password is as long as the one from onboarding. That both are temporary shows in the
  // password_change_required claim checked below.
  EXPECT_EQ(fresh.size(), temp.size());
  Login("forgetful@example.com", temp, 401);
  auto signed_in = Login("forgetful@example.com", fresh);
  EXPECT_EQ(json::parse(payloadOf(signed_in["access_token"]))["password_change_required"], true);
  ExpectError(Call("POST", "/api/v1/auth/refresh", "", {{"refresh_token", old["refresh_token"]}}),
              401, "invalid or expired refresh token");
  // The access token from before the reset is still recognised, so the answer is 403 for the
  // missing permission and not 401. Only the refresh token was withdrawn.
  ExpectError(Call("POST", "/api/v1/users/" + std::to_string(uid) + "/reset-password",
                   old["access_token"]),
              403, "forbidden");
}

}  // namespace
}  // namespace dorvex
