/*
 * Signs test callers in to a running server and sends their requests with the access token they
 * were given. A session keeps just the base URL and the token, and each call opens its own HTTP
 * client. The bootstrap values must be in the environment before the server starts, since an
 * administrator session signs in with them and can then create staff sessions.
 */
#include "support/auth_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace dorvex::testing {

void UseBootstrapAdmin() {
  // The last argument overwrites a value already present in the environment.
  setenv("AUTH_BOOTSTRAP_ADMIN_EMAIL", kBootstrapAdminEmail, 1);
  setenv("AUTH_BOOTSTRAP_ADMIN_NAME", "Admin", 1);
  setenv("AUTH_BOOTSTRAP_ADMIN_PASSWORD", kBootstrapAdminPassword, 1);
}

ApiSession ApiSession::SignIn(const std::string& base_url, const std::string& email,
                              const std::string& password) {
  HttpClient client(base_url);
  auto r =
      client.Post("/api/v1/auth/login", nlohmann::json{{"email", email}, {"password", password}});
  if (!r) {
    ADD_FAILURE() << "sign-in of " << email << ": " << r.error().message;
    return ApiSession(base_url, "");
  }
  if (r->status != 200) {
    ADD_FAILURE() << "sign-in of " << email << " answered " << r->status << ": " << r->body;
    return ApiSession(base_url, "");
  }
  return ApiSession(base_url, r->Json()["data"]["access_token"].get<std::string>());
}

ApiSession ApiSession::NewStaff(const std::string& email,
                                const std::vector<std::string>& permissions) const {
  // Three steps that depend on each other: the role's id goes into the onboarding request, whose
  // answer holds the temporary password used to sign in.
  auto role = Post("/api/v1/roles", {{"name", "role of " + email},
                                     {"description", "test role"},
                                     {"permission_keys", permissions}});
  EXPECT_EQ(role.status, 201) << role.body;
  uint64_t role_id = role.Json()["data"]["id"].get<uint64_t>();
  auto user =
      Post("/api/v1/users/onboard", {{"email", email}, {"name", "Staff"}, {"role_ids", {role_id}}});
  EXPECT_EQ(user.status, 201) << user.body;
  return SignIn(base_url_, email, user.Json()["data"]["temp_password"].get<std::string>());
}

HttpResponse ApiSession::Call(const std::string& method, const std::string& path,
                              const nlohmann::json& body) const {
  HttpClient client(base_url_);
  HttpHeaders headers;
  // A session whose sign-in failed has an empty token and sends no Authorization header at all.
  if (!token_.empty()) headers.push_back({"Authorization", "Bearer " + token_});
  auto r = client.Request(method, path, body.is_null() ? std::string() : body.dump(), headers);
  if (!r) {
    ADD_FAILURE() << method << " " << path << ": " << r.error().message;
    // The failure is already recorded; the default response lets the caller carry on.
    return HttpResponse{};
  }
  return *r;
}

void ExpectError(const HttpResponse& r, long status, const std::string& text) {
  EXPECT_EQ(r.status, status) << r.body;
  // With exceptions off, invalid JSON gives a discarded value, which the object check below turns
  // into a test failure before any member is read.
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.body;
  EXPECT_EQ(j["message"], text) << r.body;
  EXPECT_EQ(j["success"], false) << r.body;
}

}  // namespace dorvex::testing
