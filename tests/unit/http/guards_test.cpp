/*
 * Tests the guards placed in front of routes: access token, permissions and shared secret, and
 * what a handler can learn about its caller. Each request goes through Router::Serve without a
 * socket, so a guard is seen only through the status and error message it leaves. AuthRequired
 * asks the token verifier for a user and keeps it in the Context, where the permission guards and
 * the handler's lookups find it, so it has to come first in a group.
 */
#include <gtest/gtest.h>

#include "core/http/auth.hpp"
#include "core/http/router.hpp"

namespace dorvex::http {
namespace {

// Accepts exactly the token "good" and answers a caller with two permissions.
class FakeTokens : public TokenVerifier {
 public:
  Result<AuthUser> VerifyAccessToken(std::string_view token) const override {
    // This text does not reach the client; AuthRequired answers with its own message.
    if (token != "good") return Fail(ErrorKind::kUnauthorized, "bad token");
    // The user is filled by position: id, address, permissions and the flag for a forced password
    // change. The empty permission is there to show that it gets dropped.
    return AuthUser{7, "clerk@hotel.test", {"rooms:view", "inventory:location:kitchen", ""}, true};
  }
};

std::pair<int, std::string> call(const Router& r, std::string path, std::string authorization,
                                 std::string secret = "") {
  Request req;
  req.method = "GET";
  req.path = req.target = path;
  // An empty argument leaves the header out altogether, so the tests cover a missing header, not
  // an empty one.
  if (!authorization.empty()) req.headers.Set("Authorization", authorization);
  if (!secret.empty()) req.headers.Set("X-Internal-Secret", secret);
  Response res;
  r.Serve(req, res);
  // No envelope is applied here, so the guard's message is still in the "error" member; without
  // one the result is an empty string.
  std::string message = res.json && res.json->contains("error") ? (*res.json)["error"] : "";
  return {res.status, message};
}

TEST(GuardsTest, AccessTokenPermissionsAndSecret) {
  FakeTokens tokens;
  Router r;
  auto ok = [](Context& c) { c.JSON(200, {{"ok", true}}); };
  r.Group("/a", {AuthRequired(tokens), PermissionRequired("rooms:view")}).GET("/one", ok);
  r.Group("/b", {AuthRequired(tokens), PermissionRequired("rooms:manage")}).GET("/one", ok);
  r.Group("/c", {AuthRequired(tokens), PermissionRequiredAny({"rooms:manage", "rooms:view"})})
      .GET("/one", ok);
  // With no AuthRequired before it there is no user to check, so the answer is 401 and not 403.
  r.Group("/d", {PermissionRequired("rooms:view")}).GET("/one", ok);
  r.Group("/e", {InternalSecretRequired("s3cret")}).GET("/one", ok);
  r.Group("/f", {InternalSecretRequired("")}).GET("/one", ok);

  using P = std::pair<int, std::string>;
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(call(r, "/a/one", "Bearer good"), (P{200, ""}));
  EXPECT_EQ(call(r, "/a/one", "bearer good"), (P{200, ""})) << "scheme word in any case";
  EXPECT_EQ(call(r, "/a/one", ""), (P{401, "missing or invalid authorization header"}));
  EXPECT_EQ(call(r, "/a/one", "Bearer"), (P{401, "missing or invalid authorization header"}));
  EXPECT_EQ(call(r, "/a/one", "Basic good"), (P{401, "missing or invalid authorization header"}));
  // Only one space is taken as the separator; the second stays in the token, which then no longer
  // matches.
  EXPECT_EQ(call(r, "/a/one", "Bearer  good"), (P{401, "invalid or expired token"}));
  EXPECT_EQ(call(r, "/a/one", "Bearer bad"), (P{401, "invalid or expired token"}));
  EXPECT_EQ(call(r, "/b/one", "Bearer good"), (P{403, "forbidden"}));
  EXPECT_EQ(call(r, "/c/one", "Bearer good"), (P{200, ""}));
  EXPECT_EQ(call(r, "/d/one", ""), (P{401, "unauthorized"})) << "no caller at all";
  EXPECT_EQ(call(r, "/e/one", "", "s3cret"), (P{200, ""}));
  EXPECT_EQ(call(r, "/e/one", "", "s3cre"), (P{401, "unauthorized"}));
  EXPECT_EQ(call(r, "/e/one", ""), (P{401, "unauthorized"}));
  EXPECT_EQ(call(r, "/f/one", ""), (P{401, "unauthorized"})) << "an empty secret admits nobody";
}

TEST(GuardsTest, CallerAndLocationScope) {
  FakeTokens tokens;
  Router r;
  // Copied out by the handler, because the Context is gone once the request has been served.
  std::optional<AuthUser> seen;
  LocationScope scope;
  r.Group("/x", {AuthRequired(tokens)}).GET("/me", [&](Context& c) {
    seen = GetAuthUser(c);
    scope = GetInventoryLocationCodes(c);
  });
  call(r, "/x/me", "Bearer good");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->UserID, 7u);
  EXPECT_TRUE(seen->PasswordChangeRequired);
  EXPECT_EQ(seen->Permissions.count(""), 0u) << "empty permission entries are dropped";
  EXPECT_FALSE(scope.all);
  // The code is what follows "inventory:location:" in the permission, put in upper case.
  EXPECT_EQ(scope.codes, std::vector<std::string>{"KITCHEN"});

  Request req;
  Response res;
  Context anonymous(req, res);
  EXPECT_FALSE(GetAuthUser(anonymous));
  // No caller means no location at all, which must not be confused with access to every location.
  EXPECT_TRUE(GetInventoryLocationCodes(anonymous).codes.empty());
  EXPECT_FALSE(GetInventoryLocationCodes(anonymous).all);
  // Puts a user in the Context directly, without a guard. The permission to manage items opens
  // every location, though no location is named.
  anonymous.Set(kAuthUserKey, AuthUser{1, "a@b", {"inventory:items:manage"}, false});
  EXPECT_TRUE(GetInventoryLocationCodes(anonymous).all);
}

}  // namespace
}  // namespace dorvex::http
