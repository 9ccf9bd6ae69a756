#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/values/clock.hpp"
#include "modules/identity/messages.hpp"
#include "modules/identity/model.hpp"
#include "modules/identity/repository.hpp"
#include "modules/identity/sign_in_service.hpp"

namespace dorvex::identity {

// Failed reset-PIN confirmations allowed per client address and in total within one window.
// Without it the million possible PINs could be tried within a PIN's lifetime. Its own mutex
// guards the windows.
class PinAttemptLimiter {
 public:
  PinAttemptLimiter(int per_client, int overall, std::chrono::seconds window,
                    std::shared_ptr<const Clock> clock)
      : per_client_(per_client), overall_(overall), window_(window), clock_(std::move(clock)) {}
  bool Allowed(const std::string& client);
  void RecordFailure(const std::string& client);

 private:
  struct Window {
    int failures = 0;
    Instant start{};
  };
  void roll(Window& w, Instant now) const;
  const int per_client_;
  const int overall_;
  const std::chrono::seconds window_;
  std::shared_ptr<const Clock> clock_;
  std::mutex mu_;  // guards clients_ and total_
  std::map<std::string, Window> clients_;
  Window total_;
};

// Forgotten passwords: the e-mailed reset PIN, the recovery key of the main computer and the
// command-line reset. Each change is one transaction that first claims its PIN or key with a
// conditional update, so of two requests with one secret exactly one wins, and a failure
// part-way leaves everything as it was.
class RecoveryService {
 public:
  struct Settings {
    std::string pin_key;  // key of the reset-PIN hash
    int pin_failures_per_client = 10;
    int pin_failures_overall = 100;
    std::chrono::seconds pin_window = std::chrono::minutes(15);
  };

  // `sign_in` may be null for callers that never sign anyone in (the command-line reset).
  RecoveryService(std::shared_ptr<db::Database> db, std::shared_ptr<Repository> repo,
                  std::shared_ptr<SignInService> sign_in, Settings settings,
                  std::shared_ptr<AccountMessages> messages, std::shared_ptr<const Clock> clock);

  // A failed send is kInvalidInput "send password reset token: …" (the PIN stays stored).
  Status RequestPasswordReset(std::string_view email);
  // `client` is the caller's address; too many failures answer kRateLimited.
  Status ConfirmPasswordReset(std::string_view pin, std::string_view new_password,
                              const std::string& client);
  Result<std::string> IssueRecoveryKey(uint64_t user_id);
  Result<RecoverResult> RecoverWithKey(std::string_view email, std::string_view key,
                                       std::string_view new_password);
  // The command-line reset: the new password, everyone signed out, and a new recovery key, in
  // one transaction.
  Result<std::pair<User, std::string>> ResetPasswordByEmail(std::string_view email,
                                                            std::string_view new_password);

 private:
  std::shared_ptr<db::Database> db_;
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<SignInService> sign_in_;
  Settings settings_;
  std::shared_ptr<AccountMessages> messages_;
  std::shared_ptr<const Clock> clock_;
  PinAttemptLimiter pin_limiter_;
};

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

}  // namespace dorvex::identity
