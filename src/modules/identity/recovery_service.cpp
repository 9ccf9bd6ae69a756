/*
 * Sets new passwords for people who cannot sign in, by a short-lived PIN, by a recovery key, or
 * directly by e-mail address for the command-line reset. RequestPasswordReset stores a PIN's hash
 * and then sends the PIN, which ConfirmPasswordReset later claims. A recovery key comes from
 * IssueRecoveryKey, and each successful RecoverWithKey or ResetPasswordByEmail replaces it with a
 * new one. PINs and keys are stored as hashes, so the plain text exists only in the message or the
 * returned result. PinAttemptLimiter keeps its failure counts in memory behind a mutex, shared by
 * all PIN confirmations of one service.
 */
#include "modules/identity/recovery_service.hpp"

#include "core/db/errors.hpp"
#include "core/log/logger.hpp"
#include "core/security/password.hpp"
#include "core/security/secrets.hpp"
#include "core/values/text.hpp"

namespace dorvex::identity {

namespace {

// 30 * 60 = 1800 seconds, so a PIN stored at 10:00 carries an expiry of 10:30.
constexpr std::chrono::seconds kResetPinLifetime{30 * 60};

// A new recovery key and the hash that is stored for it.
Result<std::pair<std::string, std::string>> newRecoveryKey() {
  std::string key = security::GenerateRecoveryKey();
  // The normalized form is hashed, and RecoverWithKey normalizes the typed key the same way. If
  // only one side changed, existing keys would stop matching.
  auto hash = security::HashPassword(security::NormalizeRecoveryKey(key));
  if (!hash) return Fail(hash.error().Wrap("hash recovery key"));
  return std::pair{std::move(key), std::move(*hash)};
}

}  // namespace

// The window is fixed, not sliding: with a 15-minute window begun at 10:00, failures still count
// at 10:14 and are cleared at 10:15. The caller must hold mu_.
void PinAttemptLimiter::roll(Window& w, Instant now) const {
  if (now - w.start >= window_) {
    w.start = now;
    w.failures = 0;
  }
}

bool PinAttemptLimiter::Allowed(const std::string& client) {
  std::lock_guard lock(mu_);
  const Instant now = clock_->Now();
  roll(total_, now);
  // The overall limit comes first, so once it is reached even clients without a failure of their
  // own are refused until that window ends.
  if (total_.failures >= overall_) return false;
  // find, not operator[], so that merely asking adds no entry to the table.
  auto it = clients_.find(client);
  if (it == clients_.end()) return true;
  roll(it->second, now);
  // With a limit of 5, the fifth recorded failure is the one that makes the next call return
  // false.
  return it->second.failures < per_client_;
}

void PinAttemptLimiter::RecordFailure(const std::string& client) {
  std::lock_guard lock(mu_);
  const Instant now = clock_->Now();
  roll(total_, now);
  ++total_.failures;
  // Old windows are dropped so the table stays as small as the set of recent failing clients.
  std::erase_if(clients_, [&](const auto& e) { return now - e.second.start >= window_; });
  auto& w = clients_[client];
  // An entry that survived the erase is still inside its window, so it needs no roll. A new one
  // starts its window at its first failure.
  if (w.failures == 0) w.start = now;
  ++w.failures;
}

// A null `messages` falls back to the sender that only logs. The limiter reads settings_ and
// clock_ after the parameters were moved into them, so both members must be declared before
// pin_limiter_.
RecoveryService::RecoveryService(std::shared_ptr<db::Database> db,
                                 std::shared_ptr<Repository> repo,
                                 std::shared_ptr<SignInService> sign_in, Settings settings,
                                 std::shared_ptr<AccountMessages> messages,
                                 std::shared_ptr<const Clock> clock)
    : db_(std::move(db)),
      repo_(std::move(repo)),
      sign_in_(std::move(sign_in)),
      settings_(std::move(settings)),
      messages_(messages ? std::move(messages)
                         : std::make_shared<UnconfiguredAccountMessages>()),
      clock_(std::move(clock)),
      pin_limiter_(settings_.pin_failures_per_client, settings_.pin_failures_overall,
                   settings_.pin_window, clock_) {}

Status RecoveryService::RequestPasswordReset(std::string_view email) {
  std::string e = NormalizeEmail(email);
  if (e.empty()) return Fail(ErrInvalid("email is required"));
  auto user = repo_->FindActiveUserByEmail(*db_, e);
  if (!user) return Fail(user.error());
  // An unknown address gets the same Ok as a known one, with nothing stored or sent.
  if (!*user) return Ok();
  const uint64_t user_id = (*user)->id;

  std::string pin;
  Status stored = Ok();
  // A PIN whose hash is already stored (another user's live PIN, or an old row) is drawn again;
  // two requests drawing the same PIN at once meet the unique index and the loser draws again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Old tokens are deleted in the transaction that inserts the new one, so a failure leaves the
    // earlier PIN in place, and success leaves the user with just the new one.
    stored = db_->InTx([&](db::Tx& tx) -> Status {
      if (auto st = repo_->DeleteUserResetTokens(tx, user_id); !st) {
        return Fail(st.error().Wrap("delete existing password reset tokens"));
      }
      for (int draw = 0; draw < 20; ++draw) {
        pin = security::GenerateResetPin();
        // The lookup works only because the same PIN and pin_key give the same hash; after a
        // change of pin_key, PINs already sent no longer match.
        auto taken = repo_->ResetTokenHashTaken(tx, security::HashResetPin(settings_.pin_key, pin));
        if (!taken) return Fail(taken.error().Wrap("create password reset token"));
        if (!*taken) break;
        // Clearing marks this draw as taken, so an empty pin after the loop means that all 20
        // draws failed.
        pin.clear();
      }
      if (pin.empty()) return Fail(ErrorKind::kInternal, "generate reset pin: no free pin");
      if (auto st = repo_->InsertResetToken(tx, user_id,
                                            security::HashResetPin(settings_.pin_key, pin),
                                            clock_->Now() + kResetPinLifetime);
          !st) {
        return Fail(st.error().Wrap("create password reset token"));
      }
      return Ok();
    });
    // Only a unique violation starts another transaction, five at most; success or any other error
    // ends the loop at once.
    if (stored || !db::IsUniqueViolation(stored.error())) break;
  }
  // Sending waits until the commit has succeeded, so a PIN that was rolled back is never sent.
  if (!stored) return stored;
  // A failed send is logged, never answered: the answer is the same whether or not the account
  // exists or e-mail is set up, so it cannot be used to find out which addresses have accounts.
  if (auto st = messages_->SendPasswordResetToken((*user)->email, pin); !st) {
    log::Line("send password reset token: " + st.error().message);
  }
  return Ok();
}

Status RecoveryService::ConfirmPasswordReset(std::string_view pin, std::string_view new_password,
                                             const std::string& client) {
  std::string p = text::Trim(pin);
  if (p.empty()) return Fail(ErrInvalid("reset token is required"));
  if (new_password.size() < kMinPasswordLength) {
    return Fail(ErrInvalid("new password must be at least 8 characters"));
  }
  // Blank PINs and short passwords were turned away above, so they neither reach the limiter nor
  // count as failures.
  if (!pin_limiter_.Allowed(client)) {
    return Fail(ErrorKind::kRateLimited, "rate limit exceeded, try again later");
  }
  const std::string pin_hash = security::HashResetPin(settings_.pin_key, p);
  // Claim and password change share one transaction, so if hashing or the update fails, the claim
  // is undone and the PIN is not used up.
  auto st = db_->InTx([&](db::Tx& tx) -> Status {
    auto claimed = repo_->ClaimResetToken(tx, pin_hash, clock_->Now());
    if (!claimed) return Fail(claimed.error().Wrap("mark password reset token used"));
    if (!*claimed) return Fail(ErrInvalidCredentials());
    // Hashed only for a PIN that holds, so wrong guesses cost the server nothing.
    auto hash = security::HashPassword(new_password);
    if (!hash) return Fail(hash.error().Wrap("hash new password"));
    auto set = repo_->SetPassword(tx, (*claimed)->user_id, *hash);
    if (!set) return Fail(set.error());
    if (*set == 0) return Fail(ErrNotFound());
    return Ok();
  });
  // Only a PIN that could not be claimed counts against the client; a database or hashing error
  // does not use up attempts.
  if (!st && st.error().kind == ErrorKind::kInvalidCredentials) pin_limiter_.RecordFailure(client);
  return st;
}

// Replaces the user's stored key hash, so an earlier key stops working. The plain key is returned
// only after the commit and cannot be read back later.
Result<std::string> RecoveryService::IssueRecoveryKey(uint64_t user_id) {
  auto key = newRecoveryKey();
  if (!key) return Fail(key.error());
  auto st = db_->InTx([&](db::Tx& tx) { return repo_->ReplaceRecoveryKey(tx, user_id, key->second); });
  if (!st) return Fail(st.error());
  return std::move(key->first);
}

Result<RecoverResult> RecoveryService::RecoverWithKey(std::string_view email, std::string_view key,
                                                      std::string_view new_password) {
  if (new_password.size() < kMinPasswordLength) return Fail(ErrPasswordPolicy());
  // ResetAdmin builds a service without sign-in, which this method cannot work with because it
  // ends by issuing a token pair.
  if (!sign_in_) return Fail(ErrorKind::kInternal, "recover: no sign-in service");
  std::string e = NormalizeEmail(email);
  auto user = repo_->FindActiveUserByEmail(*db_, e);
  if (!user) return Fail(user.error());
  if (!*user) {
    (void)security::CheckPassword(UnknownAccountHash(), key);
    // The same error answers an unknown account, an account with no key and a wrong key, so the
    // reply does not tell them apart.
    return Fail(ErrInvalidCredentials());
  }
  const uint64_t user_id = (*user)->id;
  auto stored = repo_->FindRecoveryKeyHash(*db_, user_id);
  if (!stored) return Fail(stored.error());
  if (!*stored) {
    (void)security::CheckPassword(UnknownAccountHash(), key);
    return Fail(ErrInvalidCredentials());
  }
  if (!security::CheckPassword(**stored, security::NormalizeRecoveryKey(key))) {
    return Fail(ErrInvalidCredentials());
  }
  // Both hashes are made before the transaction opens, so the slow work does not hold it open.
  auto hash = security::HashPassword(new_password);
  if (!hash) return Fail(hash.error().Wrap("hash new password"));
  auto next = newRecoveryKey();
  if (!next) return Fail(next.error());

  // The key checked above is claimed first: a second request with it finds it gone and is
  // answered as for a wrong key. Password, sign-out everywhere, the next key and the new pair
  // commit together or not at all.
  return db_->InTx([&](db::Tx& tx) -> Result<RecoverResult> {
    // The claim names the exact hash that was checked, so it also fails if the key was replaced
    // since it was read.
    auto claimed = repo_->ClaimRecoveryKey(tx, user_id, **stored);
    if (!claimed) return Fail(claimed.error().Wrap("claim recovery key"));
    if (*claimed == 0) return Fail(ErrInvalidCredentials());
    auto set = repo_->SetPassword(tx, user_id, *hash);
    if (!set) return Fail(set.error());
    if (*set == 0) return Fail(ErrInvalidCredentials());
    // Revoking must come before IssuePair; in the other order the new refresh token would be
    // revoked with the old ones.
    if (auto st = repo_->RevokeAllUserRefreshTokens(tx, user_id, clock_->Now()); !st) {
      return Fail(st.error().Wrap("revoke all user refresh tokens"));
    }
    if (auto st = repo_->ReplaceRecoveryKey(tx, user_id, next->second); !st) {
      return Fail(st.error());
    }
    // Read again inside the transaction, so the pair is issued for the user as it stands after the
    // password change, not for the copy fetched earlier.
    auto fresh = repo_->GetUserByIDWithAccess(tx, user_id);
    if (!fresh) return Fail(fresh.error());
    if (!*fresh) return Fail(ErrInvalidCredentials());
    auto pair = sign_in_->IssuePair(tx, **fresh);
    if (!pair) return Fail(pair.error());
    return RecoverResult{std::move(pair->access_token), std::move(pair->refresh_token),
                         std::move(pair->user), next->first};
  });
}

// Asks for no PIN or key, so the caller must already have the right to reset this account. Unlike
// the other paths, it reports an unknown address as not found.
Result<std::pair<User, std::string>> RecoveryService::ResetPasswordByEmail(
    std::string_view email, std::string_view new_password) {
  if (new_password.size() < kMinPasswordLength) return Fail(ErrPasswordPolicy());
  auto hash = security::HashPassword(new_password);
  if (!hash) return Fail(hash.error().Wrap("hash new password"));
  auto next = newRecoveryKey();
  if (!next) return Fail(next.error());
  const std::string e = NormalizeEmail(email);
  return db_->InTx([&](db::Tx& tx) -> Result<std::pair<User, std::string>> {
    auto user = repo_->FindActiveUserByEmail(tx, e);
    if (!user) return Fail(user.error());
    if (!*user) return Fail(ErrNotFound());
    auto set = repo_->SetPassword(tx, (*user)->id, *hash);
    if (!set) return Fail(set.error());
    if (*set == 0) return Fail(ErrNotFound());
    if (auto st = repo_->RevokeAllUserRefreshTokens(tx, (*user)->id, clock_->Now()); !st) {
      return Fail(st.error().Wrap("revoke all user refresh tokens"));
    }
    if (auto st = repo_->ReplaceRecoveryKey(tx, (*user)->id, next->second); !st) {
      return Fail(st.error());
    }
    (*user)->password_change_required = false;
    return std::pair{std::move(**user), next->first};
  });
}

Result<ResetAdminResult> ResetAdmin(std::shared_ptr<db::Database> db, std::string_view email,
                                    std::string_view password) {
  // The null sign-in service and default settings are enough here, because ResetPasswordByEmail
  // issues no tokens and handles no PINs.
  RecoveryService service(db, std::make_shared<Repository>(), nullptr, RecoveryService::Settings{},
                          nullptr, std::make_shared<SystemClock>());
  auto reset = service.ResetPasswordByEmail(email, password);
  if (!reset) {
    // Only the not-found error is reworded, to show the operator which address was typed; other
    // errors keep their kind and text.
    if (reset.error().kind == ErrorKind::kNotFound) {
      return Fail(ErrorKind::kNotFound, "no user with email " + text::Quote(email));
    }
    return Fail(reset.error());
  }
  return ResetAdminResult{reset->first.email, std::move(reset->second)};
}

// The text contains the plain recovery key, of which the database holds only the hash, so it
// belongs on the operator's screen and not in a log.
std::string ResetAdminMessage(const ResetAdminResult& r) {
  return "\n✅ Password changed for " + r.email + ". They are signed out everywhere.\n" +
         "New recovery key (store it safely; the old one no longer works):\n\n    " +
         r.recovery_key + "\n\n";
}

}  // namespace dorvex::identity
