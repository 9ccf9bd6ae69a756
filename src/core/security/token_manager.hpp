#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace dorvex::security {

// Payload of an access token.
struct Claims {
  uint64_t uid = 0;
  std::string email;
  std::vector<std::string> permissions;  // sorted, unique, no empty entries
  bool password_change_required = false;
  int64_t exp = 0;
  int64_t nbf = 0;
  int64_t iat = 0;
};

// Signs and verifies HS256 access tokens. Only HS256 is accepted; `exp` and `nbf` are checked
// without leeway. Stateless apart from its settings, so one instance serves all threads.
class TokenManager {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  TokenManager(std::string secret, std::chrono::seconds access_ttl, Clock clock = nullptr);

  Result<std::string> Generate(uint64_t user_id, std::string_view email,
                               bool password_change_required,
                               std::vector<std::string> permissions) const;
  // Any failure is kUnauthorized "invalid token".
  Result<Claims> Parse(std::string_view token) const;

  std::chrono::seconds AccessTTL() const { return access_ttl_; }

 private:
  std::chrono::system_clock::time_point now() const;
  std::string secret_;
  std::chrono::seconds access_ttl_;
  Clock clock_;
};

// Token settings read from the environment.
struct JWTConfig {
  std::string secret;
  std::chrono::seconds access_ttl{900};
  std::chrono::seconds refresh_ttl{168 * 3600};
};

// JWT_SECRET (required), JWT_ACCESS_TOKEN_TTL ("15m"), JWT_REFRESH_TOKEN_TTL ("168h").
// Failures: "missing JWT_SECRET env", "invalid JWT_ACCESS_TOKEN_TTL: <cause>",
// "JWT_ACCESS_TOKEN_TTL must be greater than zero", and the same for the refresh lifetime.
Result<JWTConfig> LoadJWTConfig(const std::function<std::string(const char*)>& getenv);
Result<JWTConfig> LoadJWTConfigFromEnv();

}  // namespace dorvex::security
