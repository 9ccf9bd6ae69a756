#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/http_client.hpp"

namespace dorvex::testing {

// The administrator Run creates at start-up from the AUTH_BOOTSTRAP_ADMIN_* values.
inline constexpr const char* kBootstrapAdminEmail = "admin@example.com";
inline constexpr const char* kBootstrapAdminPassword = "AdminPass123";

// Sets the AUTH_BOOTSTRAP_ADMIN_* values; call before TestServer::Start.
void UseBootstrapAdmin();

// A signed-in caller of one server: every call carries its access token. Transport failures
// are test failures; any HTTP status is a response.
class ApiSession {
 public:
  ApiSession(std::string base_url, std::string token)
      : base_url_(std::move(base_url)), token_(std::move(token)) {}

  // Signs in; a refused sign-in fails the test and answers a session without a token.
  static ApiSession SignIn(const std::string& base_url, const std::string& email,
                           const std::string& password);
  static ApiSession Admin(const std::string& base_url) {
    return SignIn(base_url, kBootstrapAdminEmail, kBootstrapAdminPassword);
  }

  // A new staff member holding exactly `permissions` (through a role of its own), signed in.
  // This session must be allowed to create roles and users.
  ApiSession NewStaff(const std::string& email, const std::vector<std::string>& permissions) const;

  HttpResponse Call(const std::string& method, const std::string& path,
                    const nlohmann::json& body = nullptr) const;
  HttpResponse Get(const std::string& path) const { return Call("GET", path); }
  HttpResponse Post(const std::string& path, const nlohmann::json& body) const {
    return Call("POST", path, body);
  }
  HttpResponse Patch(const std::string& path, const nlohmann::json& body) const {
    return Call("PATCH", path, body);
  }
  HttpResponse Delete(const std::string& path) const { return Call("DELETE", path); }

  const std::string& token() const { return token_; }
  const std::string& base_url() const { return base_url_; }

 private:
  std::string base_url_;
  std::string token_;
};

// The envelope of a failure: `status`, `message` equal to `text`, `success` false.
void ExpectError(const HttpResponse& r, long status, const std::string& text);

}  // namespace dorvex::testing
