/*
 * Checks credentials and hands out token pairs: an access token that carries the user's id, email
 * and permissions, and a random refresh token stored only as a hash. Login, refresh and password
 * change all end in IssuePair, which writes the refresh row through the executor it is given, so
 * refresh and password change commit it together with their own updates. Refreshing spends the old
 * token and loads the user again, so role changes reach the access token there. VerifyAccessToken
 * then builds the request's user from the token's claims alone, without a database read.
 */
#include "modules/identity/sign_in_service.hpp"

#include <mutex>
#include <set>

#include "core/security/password.hpp"
#include "core/security/secrets.hpp"
#include "core/values/text.hpp"

namespace dorvex::identity {

const std::string& UnknownAccountHash() {
  // Built once, on the first call, and shared by all threads; that call also pays for the hashing.
  // The hashed token is random and dropped at once.
  static const std::string hash = [] {
    auto h = security::HashPassword(security::GenerateRefreshToken());
    return h ? *h : std::string();
  }();
  return hash;
}

Result<http::AuthUser> AccessTokenVerifier::VerifyAccessToken(std::string_view token) const {
  auto claims = tokens_->Parse(token);
  if (!claims) return Fail(claims.error());
  http::AuthUser u;
  u.UserID = claims->uid;
  u.Email = claims->email;
  for (auto& p : claims->permissions) {
    // Empty keys are dropped so that the permission set holds real keys only. The claims are
    // local, so their strings can be moved out.
    if (!p.empty()) u.Permissions.insert(std::move(p));
  }
  u.PasswordChangeRequired = claims->password_change_required;
  return u;
}

SignInService::SignInService(std::shared_ptr<db::Database> db, std::shared_ptr<Repository> repo,
                             std::shared_ptr<const security::TokenManager> tokens,
                             std::chrono::seconds refresh_ttl, std::shared_ptr<const Clock> clock)
    : db_(std::move(db)),
      repo_(std::move(repo)),
      tokens_(std::move(tokens)),
      refresh_ttl_(refresh_ttl),
      clock_(std::move(clock)) {}

// Flattens the roles into one list in first-seen order, skipping empty and repeated keys: roles
// with {a, b} and {b, c} give a, b, c.
std::vector<std::string> SignInService::EffectivePermissions(const User& user) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& r : user.roles) {
    for (const auto& p : r.permissions) {
      if (p.key.empty() || !seen.insert(p.key).second) continue;
      out.push_back(p.key);
    }
  }
  return out;
}

Result<AuthResult> SignInService::IssuePair(db::Executor& q, const User& user) {
  if (!tokens_) return Fail(ErrorKind::kInternal, "generate access token: no token manager");
  // The access token is made before the refresh row is written, so a failure here stores nothing.
  auto access = tokens_->Generate(user.id, user.email, user.password_change_required,
                                  EffectivePermissions(user));
  if (!access) return Fail(access.error().Wrap("generate access token"));
  std::string refresh = security::GenerateRefreshToken();
  // Only the hash reaches the database. The plain refresh token exists just in the returned result
  // and cannot be read back later.
  if (auto st = repo_->InsertRefreshToken(q, user.id, security::HashRefreshToken(refresh),
                                          clock_->Now() + refresh_ttl_);
      !st) {
    return Fail(st.error().Wrap("create refresh token").Wrap("generate refresh token"));
  }
  return AuthResult{std::move(*access), std::move(refresh), user};
}

Result<AuthResult> SignInService::Login(std::string_view email, std::string_view password) {
  std::string e = NormalizeEmail(email);
  auto user = db_->ReadTx([&](db::Tx& tx) { return repo_->GetUserByEmailWithAccess(tx, e); });
  if (!user) return Fail(user.error());
  if (!*user) {
    (void)security::CheckPassword(UnknownAccountHash(), password);
    // The same error as for a wrong password below, so the answer does not tell which of the two
    // was wrong.
    return Fail(ErrInvalidCredentials());
  }
  if (!security::CheckPassword((*user)->password_hash, password)) {
    return Fail(ErrInvalidCredentials());
  }
  return IssuePair(*db_, **user);
}

Result<AuthResult> SignInService::RefreshAccessToken(std::string_view refresh_token) {
  std::string token = text::Trim(refresh_token);
  if (token.empty()) return Fail(ErrInvalidCredentials());
  // One instant serves both the lookup and the revocation, so they agree on whether the token has
  // expired.
  const Instant now = clock_->Now();
  // The old token is revoked and the new pair stored together: a failure leaves the old one
  // usable, and only the request whose update revoked it goes on.
  return db_->InTx([&](db::Tx& tx) -> Result<AuthResult> {
    auto row = repo_->FindValidRefreshToken(tx, security::HashRefreshToken(token), now);
    if (!row) return Fail(row.error());
    if (!*row) return Fail(ErrInvalidCredentials());
    auto revoked = repo_->RevokeRefreshToken(tx, (*row)->id, now);
    if (!revoked) return Fail(revoked.error().Wrap("revoke old refresh token"));
    // The lookup alone cannot decide, as two requests may both find the row. The one whose update
    // changes 0 rows lost the race and gets no pair.
    if (*revoked == 0) return Fail(ErrInvalidCredentials());
    auto user = repo_->GetUserByIDWithAccess(tx, (*row)->user_id);
    if (!user) return Fail(user.error());
    if (!*user) return Fail(ErrInvalidCredentials());
    return IssuePair(tx, **user);
  });
}

// An empty, unknown or expired token counts as signed out already, so repeating a logout succeeds.
// Only database errors are reported.
Status SignInService::Logout(std::string_view refresh_token) {
  std::string token = text::Trim(refresh_token);
  if (token.empty()) return Ok();
  const Instant now = clock_->Now();
  auto row = repo_->FindValidRefreshToken(*db_, security::HashRefreshToken(token), now);
  if (!row) return Fail(row.error());
  if (!*row) return Ok();
  auto revoked = repo_->RevokeRefreshToken(*db_, (*row)->id, now);
  if (!revoked) return Fail(revoked.error());
  return Ok();
}

Result<AuthResult> SignInService::ChangePassword(uint64_t user_id, std::string_view current,
                                                 std::string_view next) {
  if (user_id == 0) return Fail(ErrInvalid("invalid user id"));
  if (current.empty() || next.empty()) {
    return Fail(ErrInvalid("current password and new password are required"));
  }
  if (next.size() < kMinPasswordLength) {
    return Fail(ErrInvalid("new password must be at least 8 characters"));
  }
  auto user = GetUserByIDWithAccess(user_id);
  if (!user) return Fail(user.error());
  if (!security::CheckPassword(user->password_hash, current)) {
    return Fail(ErrInvalidCredentials());
  }
  // Hashed before the transaction opens, so the slow hash does not keep it open.
  auto hash = security::HashPassword(next);
  if (!hash) return Fail(hash.error().Wrap("hash new password"));
  return db_->InTx([&](db::Tx& tx) -> Result<AuthResult> {
    auto set = repo_->SetPassword(tx, user_id, *hash);
    if (!set) return Fail(set.error());
    // The user was read before this transaction; 0 rows means the account is no longer there to
    // update.
    if (*set == 0) return Fail(ErrNotFound());
    // `user` still holds the flag as read before the update. It is cleared on a copy, or the new
    // access token would go on demanding a password change.
    User changed = *user;
    changed.password_change_required = false;
    return IssuePair(tx, changed);
  });
}

Result<User> SignInService::GetUserByIDWithAccess(uint64_t id) {
  auto user = db_->ReadTx([&](db::Tx& tx) { return repo_->GetUserByIDWithAccess(tx, id); });
  if (!user) return Fail(user.error());
  // The outer result reports a failed query, the inner optional a missing user; callers see the
  // latter as "not found".
  if (!*user) return Fail(ErrNotFound());
  return std::move(**user);
}

Result<int64_t> SignInService::DeleteExpiredRefreshTokens() {
  auto n = repo_->DeleteExpiredRefreshTokens(*db_, clock_->Now());
  if (!n) return Fail(n.error().Wrap("delete expired refresh tokens"));
  return *n;
}

}  // namespace dorvex::identity
