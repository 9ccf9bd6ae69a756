#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/http/auth.hpp"
#include "core/security/token_manager.hpp"
#include "modules/identity/model.hpp"
#include "modules/identity/repository.hpp"

namespace dorvex::identity {

// Messages to staff about their own account. The secret they carry goes to the recipient only.
class AccountMessages {
 public:
  virtual ~AccountMessages() = default;
  virtual Status SendPasswordResetToken(std::string_view email, std::string_view pin) = 0;
  virtual Status SendTemporaryPassword(std::string_view email, std::string_view phone,
                                       std::string_view temp_password) = 0;
};

// Until outbound e-mail is configured: logs that a message is due, never its secret.
class LoggingAccountMessages : public AccountMessages {
 public:
  Status SendPasswordResetToken(std::string_view email, std::string_view pin) override;
  Status SendTemporaryPassword(std::string_view email, std::string_view phone,
                               std::string_view temp_password) override;
};

// Failed reset-PIN confirmations allowed per client address and in total within one window.
// Without it the million possible PINs could be tried within a PIN's lifetime.
class PinAttemptLimiter {
 public:
  PinAttemptLimiter(int per_client, int overall, std::chrono::steady_clock::duration window)
      : per_client_(per_client), overall_(overall), window_(window) {}
  bool Allowed(const std::string& client);
  void RecordFailure(const std::string& client);

 private:
  struct Window {
    int failures = 0;
    std::chrono::steady_clock::time_point start;
  };
  void roll(Window& w, std::chrono::steady_clock::time_point now) const;
  const int per_client_;
  const int overall_;
  const std::chrono::steady_clock::duration window_;
  std::mutex mu_;  // guards clients_ and total_
  std::map<std::string, Window> clients_;
  Window total_;
};

// Turns a verified access token into the request's AuthUser.
class AccessTokenVerifier : public http::TokenVerifier {
 public:
  explicit AccessTokenVerifier(std::shared_ptr<const security::TokenManager> tokens)
      : tokens_(std::move(tokens)) {}
  Result<http::AuthUser> VerifyAccessToken(std::string_view token) const override;

 private:
  std::shared_ptr<const security::TokenManager> tokens_;
};

// Staff accounts, roles and permissions, and sign-in with its tokens and recovery.
class Service {
 public:
  struct Settings {
    std::chrono::seconds refresh_ttl{168 * 3600};
    std::string pin_key;  // key of the reset-PIN hash
    int pin_failures_per_client = 10;
    int pin_failures_overall = 100;
    std::chrono::steady_clock::duration pin_window = std::chrono::minutes(15);
  };

  // `tokens` may be null for callers that never sign anyone in (the command-line reset).
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<const security::TokenManager> tokens,
          Settings settings, std::shared_ptr<AccountMessages> messages);

  Repository& Repo() { return *repo_; }

  // Users, roles, permissions.
  Status BootstrapAdmin(std::string_view email, std::string_view name, std::string_view password,
                        std::string_view phone);
  Status BootstrapSuperAdmin(std::string_view email, std::string_view name,
                             std::string_view password);
  Status EnsurePermission(std::string_view key, std::string_view description);
  // The PermCreatorFn hook of inventory: "inventory:location:<code>".
  Status CreateLocationPermission(std::string_view code);
  Result<Permission> CreatePermission(std::string_view key, std::string_view description);
  Result<std::vector<Permission>> ListPermissions();
  Result<Role> CreateRole(std::string_view name, std::string_view description,
                          uint64_t created_by_id, const std::vector<std::string>& keys);
  Status UpdateRole(uint64_t id, std::string_view name, std::string_view description,
                    const std::vector<std::string>& keys);
  Status DeleteRole(uint64_t id);
  Result<std::vector<Role>> ListRoles();
  Result<OnboardResult> OnboardUser(std::string_view email, std::string_view name,
                                    std::string_view phone, const std::vector<uint64_t>& role_ids);
  Status UpdateUser(uint64_t id, std::string_view name, std::string_view phone);
  Status DeleteUser(uint64_t id);
  Status AssignRoleToUser(uint64_t user_id, uint64_t role_id);
  Status RemoveRoleFromUser(uint64_t user_id, uint64_t role_id);
  Result<std::vector<User>> ListUsers();
  Result<User> GetUserByIDWithAccess(uint64_t id);  // "not found" when absent or deleted

  // Sign-in and tokens.
  Result<AuthResult> Login(std::string_view email, std::string_view password);
  Result<AuthResult> RefreshAccessToken(std::string_view refresh_token);
  Status Logout(std::string_view refresh_token);
  Result<AuthResult> ChangePassword(uint64_t user_id, std::string_view current,
                                    std::string_view next);
  Status RequestPasswordReset(std::string_view email);
  // `client` is the caller's address; too many failures answer kRateLimited.
  Status ConfirmPasswordReset(std::string_view pin, std::string_view new_password,
                              const std::string& client);
  Result<std::string> IssueRecoveryKey(uint64_t user_id);
  Result<RecoverResult> RecoverWithKey(std::string_view email, std::string_view key,
                                       std::string_view new_password);
  Result<User> ResetPasswordByEmail(std::string_view email, std::string_view new_password);
  Result<int64_t> DeleteExpiredRefreshTokens();

  static std::vector<std::string> EffectivePermissions(const User& user);

 private:
  Result<AuthResult> issuePair(const User& user);
  Status setPasswordAndSignOut(uint64_t user_id, std::string_view password);
  Result<std::vector<uint64_t>> resolveKeys(db::Tx& tx, const std::vector<std::string>& keys);
  Status ensureRole(std::string_view name, std::string_view description,
                    const std::vector<std::string_view>& keys, bool add_missing);
  const std::string& dummyHash();

  std::shared_ptr<Repository> repo_;
  std::shared_ptr<const security::TokenManager> tokens_;
  Settings settings_;
  std::shared_ptr<AccountMessages> messages_;
  PinAttemptLimiter pin_limiter_;
  std::once_flag dummy_once_;
  std::string dummy_hash_;
};

// The account-message sender Run gives the service. Tests replace it to read what would be sent.
std::shared_ptr<AccountMessages> DefaultAccountMessages();
void SetDefaultAccountMessages(std::shared_ptr<AccountMessages> messages);

// Command-line administrator reset: sets `password` for the user with `email`, signs him out
// everywhere and issues a new recovery key. No such user: "no user with email %q".
struct ResetAdminResult {
  std::string email;         // as stored
  std::string recovery_key;  // shown once
};
Result<ResetAdminResult> ResetAdmin(std::shared_ptr<db::Database> db, std::string_view email,
                                    std::string_view password);
// The text printed after a successful reset (with the new key).
std::string ResetAdminMessage(const ResetAdminResult& r);

// Trimmed and lower-cased.
std::string NormalizeEmail(std::string_view email);

}  // namespace dorvex::identity
