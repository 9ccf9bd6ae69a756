#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/http/auth.hpp"
#include "core/security/token_manager.hpp"
#include "core/values/clock.hpp"
#include "modules/identity/model.hpp"
#include "modules/identity/repository.hpp"

namespace dorvex::identity {

// Turns a verified access token into the request's AuthUser.
class AccessTokenVerifier : public http::TokenVerifier {
 public:
  explicit AccessTokenVerifier(std::shared_ptr<const security::TokenManager> tokens)
      : tokens_(std::move(tokens)) {}
  Result<http::AuthUser> VerifyAccessToken(std::string_view token) const override;

 private:
  std::shared_ptr<const security::TokenManager> tokens_;
};

// Sign-in and the token pair: login, refresh, logout, change of password, and the daily purge of
// dead refresh tokens.
class SignInService {
 public:
  SignInService(std::shared_ptr<db::Database> db, std::shared_ptr<Repository> repo,
                std::shared_ptr<const security::TokenManager> tokens,
                std::chrono::seconds refresh_ttl, std::shared_ptr<const Clock> clock);

  Result<AuthResult> Login(std::string_view email, std::string_view password);
  Result<AuthResult> RefreshAccessToken(std::string_view refresh_token);
  Status Logout(std::string_view refresh_token);
  Result<AuthResult> ChangePassword(uint64_t user_id, std::string_view current,
                                    std::string_view next);
  Result<User> GetUserByIDWithAccess(uint64_t id);  // "not found" when absent or deleted
  Result<int64_t> DeleteExpiredRefreshTokens();

  // A token pair for `user` whose refresh token is stored through `q`, so a caller's
  // transaction keeps the pair and its own changes together.
  Result<AuthResult> IssuePair(db::Executor& q, const User& user);

  static std::vector<std::string> EffectivePermissions(const User& user);

 private:
  std::shared_ptr<db::Database> db_;
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<const security::TokenManager> tokens_;
  std::chrono::seconds refresh_ttl_;
  std::shared_ptr<const Clock> clock_;
};

// A bcrypt hash of nothing anyone knows: comparing against it costs what a real comparison
// costs, so timing does not tell whether an account exists.
const std::string& UnknownAccountHash();

}  // namespace dorvex::identity
