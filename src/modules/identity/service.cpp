/*
 * Runs accounts, roles and sign-in on top of a repository: input is trimmed and checked, looked up
 * or written through Repository, and answered as a Result or Status. Role and user edits that
 * touch several tables run inside one transaction, while sign-in, refresh, password change and
 * recovery all end in issuePair, which turns a user loaded with roles into an access token and a
 * stored refresh token. Hashes of refresh tokens, PINs and recovery keys go to the repository; the
 * plain values go only to the caller or the message sender. Shared state is small: the
 * process-wide default message sender, the PIN limiter and a lazily built dummy hash, each with
 * its own guard. BootstrapAdmin fills the permission catalogue that BootstrapSuperAdmin later
 * reads, so the order of the two decides what the latter can link.
 */
#include "modules/identity/service.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include "core/db/errors.hpp"
#include "core/log/logger.hpp"
#include "core/security/password.hpp"
#include "core/security/secrets.hpp"

namespace dorvex::identity {

namespace {

// 30 * 60 = 1800 seconds, so a reset PIN is stored with a life of half an hour.
constexpr std::chrono::seconds kResetPinLifetime{30 * 60};

// Cuts whitespace at both ends and keeps it inside: for "  Front Desk " first is 2 and the last
// non-blank is at 11, so 11 - 2 + 1 = 10 characters are kept.
std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto first = s.find_first_not_of(ws);
  // Empty or all-blank input ends here; without this the substr below would start at npos and
  // throw.
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(ws) - first + 1));
}

std::string lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char holding a UTF-8 byte can be.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  return s;
}

// A text in double quotes with its quotes and backslashes escaped.
std::string quoteText(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// Lets a method returning any Result or Status write a bad-input failure in one short return.
std::unexpected<Error> invalid(std::string message) {
  return Fail(ErrorKind::kInvalidInput, std::move(message));
}

// Every permission key must pass through here before it is stored or looked up by user input, so "
// Menu.View " and "menu.view" are one key.
std::string normalizeKey(std::string_view key) { return lower(trim(key)); }

// Blank entries are dropped rather than refused; duplicates and order are kept.
std::vector<std::string> normalizeKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) {
    std::string n = normalizeKey(k);
    if (!n.empty()) out.push_back(std::move(n));
  }
  return out;
}

// A function-local static is built on first use, so it is ready even for code running during
// static initialisation. It hands out a reference to the shared pointer itself, so callers must
// hold defaultMessagesMu while they read or replace it.
std::shared_ptr<AccountMessages>& defaultMessages() {
  static std::shared_ptr<AccountMessages> m = std::make_shared<LoggingAccountMessages>();
  return m;
}
std::mutex& defaultMessagesMu() {
  static std::mutex mu;
  return mu;
}

}  // namespace

// The one form in which addresses are stored and searched. A lookup that skips it would miss a
// user whose address was typed with capitals or stray blanks.
std::string NormalizeEmail(std::string_view email) { return lower(trim(email)); }

// The PIN parameter is left unnamed and stays out of the log line. Ok is returned so that a reset
// request still succeeds when no mail sender is set up.
Status LoggingAccountMessages::SendPasswordResetToken(std::string_view email, std::string_view) {
  log::Line("⚠️ E-mail is not configured: a password reset PIN for " + std::string(email) +
            " was not sent");
  return Ok();
}

// Same contract as the PIN message: neither the phone nor the password is written to the log, and
// the caller sees success.
Status LoggingAccountMessages::SendTemporaryPassword(std::string_view email, std::string_view,
                                                     std::string_view) {
  log::Line("⚠️ E-mail is not configured: the temporary password for " + std::string(email) +
            " was not sent");
  return Ok();
}

// Returns a copy of the shared pointer made under the lock, so the sender stays alive for the
// caller even if SetDefaultAccountMessages replaces it a moment later.
std::shared_ptr<AccountMessages> DefaultAccountMessages() {
  std::lock_guard lock(defaultMessagesMu());
  return defaultMessages();
}

// Null restores the logging sender, so the default is never null. A Service picks up its sender
// when it is constructed, so a change here reaches only services built afterwards.
void SetDefaultAccountMessages(std::shared_ptr<AccountMessages> messages) {
  std::lock_guard lock(defaultMessagesMu());
  defaultMessages() = messages ? std::move(messages) : std::make_shared<LoggingAccountMessages>();
}

// Restarts a window that has run out. An age of exactly window_ already counts as expired. The
// caller must hold mu_.
void PinAttemptLimiter::roll(Window& w, std::chrono::steady_clock::time_point now) const {
  if (now - w.start >= window_) {
    w.start = now;
    w.failures = 0;
  }
}

// Only asks, and counts nothing; the caller reports a wrong PIN through RecordFailure. The overall
// limit is tested first, so once it is reached every client is refused until that window rolls
// over, including clients with no failures of their own.
bool PinAttemptLimiter::Allowed(const std::string& client) {
  std::lock_guard lock(mu_);
  auto now = std::chrono::steady_clock::now();
  roll(total_, now);
  if (total_.failures >= overall_) return false;
  auto it = clients_.find(client);
  // An unknown client is let through without adding an entry, so successful clients do not grow
  // the table.
  if (it == clients_.end()) return true;
  roll(it->second, now);
  // With per_client_ at 3, counts 0, 1 and 2 pass, and after the third recorded failure 3 < 3 is
  // false, so the next attempt is refused.
  return it->second.failures < per_client_;
}

// Counts one wrong PIN against both the client and the overall total, under the same lock as
// Allowed.
void PinAttemptLimiter::RecordFailure(const std::string& client) {
  std::lock_guard lock(mu_);
  auto now = std::chrono::steady_clock::now();
  roll(total_, now);
  ++total_.failures;
  // Old windows are dropped so the table stays as small as the set of recent failing clients.
  std::erase_if(clients_, [&](const auto& e) { return now - e.second.start >= window_; });
  auto& w = clients_[client];
  // A new entry starts at zero failures, so its window opens at the first failure. Later failures
  // leave start alone, which makes this a fixed window and not one that slides with each attempt.
  if (w.failures == 0) w.start = now;
  ++w.failures;
}

// Builds the request's user from the token's claims alone, with no database read. A change of
// roles therefore shows up only once the client holds a newly issued token.
Result<http::AuthUser> AccessTokenVerifier::VerifyAccessToken(std::string_view token) const {
  auto claims = tokens_->Parse(token);
  if (!claims) return Fail(claims.error());
  http::AuthUser u;
  u.UserID = claims->uid;
  u.Email = claims->email;
  // claims is a local value, so its strings can be moved out; blank permissions are skipped.
  for (auto& p : claims->permissions) {
    if (!p.empty()) u.Permissions.insert(std::move(p));
  }
  u.PasswordChangeRequired = claims->password_change_required;
  return u;
}

// A null messages falls back to the process default at this moment. pin_limiter_ reads settings_,
// not the moved-from parameter, and members initialise in declaration order, so settings_ has to
// stay declared before pin_limiter_ in the class.
Service::Service(std::shared_ptr<Repository> repo,
                 std::shared_ptr<const security::TokenManager> tokens, Settings settings,
                 std::shared_ptr<AccountMessages> messages)
    : repo_(std::move(repo)),
      tokens_(std::move(tokens)),
      settings_(std::move(settings)),
      messages_(messages ? std::move(messages) : DefaultAccountMessages()),
      pin_limiter_(settings_.pin_failures_per_client, settings_.pin_failures_overall,
                   settings_.pin_window) {}

// Gives the sign-in and recovery paths something to compare against when there is no real hash. It
// is the hash of a freshly drawn random token that is thrown away. call_once lets concurrent first
// callers share one slow hash computation, after which the string is only read.
const std::string& Service::dummyHash() {
  std::call_once(dummy_once_, [this] {
    auto h = security::HashPassword(security::GenerateRefreshToken());
    dummy_hash_ = h ? *h : std::string();
  });
  return dummy_hash_;
}

// Merges the permissions of all roles in order of first appearance: roles holding {a, b} and {b,
// c} give a, b, c. The user must have been loaded together with its roles, or the list comes out
// empty.
std::vector<std::string> Service::EffectivePermissions(const User& user) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& r : user.roles) {
    for (const auto& p : r.permissions) {
      // insert reports false for a key already seen, which is what removes the duplicates.
      if (p.key.empty() || !seen.insert(p.key).second) continue;
      out.push_back(p.key);
    }
  }
  return out;
}

// ---- permissions and roles

Result<Permission> Service::CreatePermission(std::string_view key, std::string_view description) {
  std::string k = normalizeKey(key);
  std::string d = trim(description);
  if (k.empty()) return invalid("permission key is required");
  // Repository lookups answer in two layers: the outer result is false when the query failed, and
  // the inner value is empty when no row matched. Both must be tested before the row is used.
  auto existing = repo_->FindPermissionByKey(k);
  if (!existing) return Fail(existing.error());
  if (*existing) return Fail(ErrConflict());
  return repo_->CreatePermission(k, d);
}

// Safe to repeat at every start: an existing key counts as success, and its stored description is
// left as it is.
Status Service::EnsurePermission(std::string_view key, std::string_view description) {
  auto p = CreatePermission(key, description);
  if (!p && p.error().kind != ErrorKind::kConflict) return Fail(p.error());
  return Ok();
}

Status Service::CreateLocationPermission(std::string_view code) {
  // The code is upper-cased for the description only. For " bar " the text reads "manage BAR
  // inventory department", while CreatePermission lower-cases the whole key, so the key ends in
  // "bar".
  std::string c = upper(trim(code));
  return EnsurePermission(std::string(kLocationPermissionPrefix) + c,
                          "manage " + c + " inventory department");
}

Result<std::vector<Permission>> Service::ListPermissions() { return repo_->ListPermissions(); }

// Turns normalised keys into ids inside the caller's transaction. One unknown key fails the whole
// list, so a role is not saved with part of what was asked for. The order of ids follows the keys.
Result<std::vector<uint64_t>> Service::resolveKeys(db::Tx& tx,
                                                   const std::vector<std::string>& keys) {
  std::vector<uint64_t> ids;
  for (const auto& k : keys) {
    auto p = repo_->FindPermissionByKey(tx, k);
    if (!p) return Fail(p.error().Wrap("find permission " + quoteText(k)));
    if (!*p) return invalid("permission " + quoteText(k) + " does not exist");
    ids.push_back((*p)->id);
  }
  return ids;
}

// Creates an ordinary, non-system role and links its permissions in one transaction, then reads it
// back so the caller gets the role as stored. ensureRole depends on an existing name coming back
// as kConflict.
Result<Role> Service::CreateRole(std::string_view name, std::string_view description,
                                 uint64_t created_by_id, const std::vector<std::string>& keys) {
  std::string n = trim(name);
  std::string d = trim(description);
  if (n.empty()) return invalid("role name is required");
  auto normalized = normalizeKeys(keys);
  // A cheap early answer for a taken name. Another request can still insert the name after this
  // check, which is why a conflict from InsertRole is handled as well.
  auto existing = repo_->FindRoleByName(n);
  if (!existing) return Fail(existing.error());
  if (*existing) return Fail(ErrConflict());
  auto id = repo_->DB().InTx([&](db::Tx& tx) -> Result<uint64_t> {
    auto ids = resolveKeys(tx, normalized);
    if (!ids) return Fail(ids.error());
    auto role_id = repo_->InsertRole(tx, n, d, created_by_id, false);
    if (!role_id) {
      // The conflict is passed on without added text, so losing the race looks like a name that
      // was taken from the start.
      if (role_id.error().kind == ErrorKind::kConflict) return Fail(role_id.error());
      return Fail(role_id.error().Wrap("create role"));
    }
    for (uint64_t pid : *ids) {
      if (auto st = repo_->LinkRolePermission(tx, *role_id, pid); !st) {
        return Fail(st.error().Wrap("create role"));
      }
    }
    return *role_id;
  });
  if (!id) return Fail(id.error());
  auto role = repo_->FindRoleByID(*id);
  if (!role) return Fail(role.error());
  if (!*role) return Fail(ErrNotFound());
  return **role;
}

// The key list is the complete new set, not an addition: keys left out are unlinked, and an empty
// list leaves the role without permissions.
Status Service::UpdateRole(uint64_t id, std::string_view name, std::string_view description,
                           const std::vector<std::string>& keys) {
  if (id == 0) return invalid("invalid role id");
  std::string n = trim(name);
  std::string d = trim(description);
  if (n.empty()) return invalid("role name is required");
  auto normalized = normalizeKeys(keys);
  return repo_->DB().RunInTx([&](db::Tx& tx) -> Status {
    auto role = repo_->FindRoleByID(tx, id);
    if (!role) return Fail(role.error().Wrap("find role"));
    // System roles are reported as not found, the same as a missing id, so this method neither
    // edits them nor confirms that they exist.
    if (!*role || (*role)->is_system) return Fail(ErrNotFound());
    if (auto st = repo_->UpdateRole(tx, id, n, d); !st) return Fail(st.error().Wrap("update role"));
    // Resolved in the same transaction as the rename, so an unknown key fails the update as a
    // whole.
    auto ids = resolveKeys(tx, normalized);
    if (!ids) return Fail(ids.error());
    if (auto st = repo_->ReplaceRolePermissions(tx, id, *ids); !st) {
      return Fail(st.error().Wrap("replace role permissions"));
    }
    return Ok();
  });
}

Status Service::DeleteRole(uint64_t id) {
  if (id == 0) return invalid("invalid role id");
  return repo_->DB().RunInTx([&](db::Tx& tx) -> Status {
    auto role = repo_->FindRoleByID(tx, id);
    if (!role) return Fail(role.error().Wrap("find role"));
    if (!*role || (*role)->is_system) return Fail(ErrNotFound());
    // The permission links refer to the role, so they go before the role row.
    if (auto st = repo_->ClearRolePermissions(tx, id); !st) {
      return Fail(st.error().Wrap("clear role permissions"));
    }
    if (auto st = repo_->DeleteRole(tx, id); !st) return Fail(st.error().Wrap("delete role"));
    return Ok();
  });
}

Result<std::vector<Role>> Service::ListRoles() { return repo_->ListRoles(); }

// ---- users

Result<OnboardResult> Service::OnboardUser(std::string_view email, std::string_view name,
                                           std::string_view phone,
                                           const std::vector<uint64_t>& role_ids) {
  std::string e = NormalizeEmail(email);
  std::string n = trim(name);
  std::string ph = trim(phone);
  if (e.empty() || n.empty()) return invalid("email and name are required");
  if (role_ids.empty()) return invalid("at least one role is required");
  std::vector<uint64_t> roles;
  for (uint64_t id : role_ids) {
    if (id == 0) return invalid("invalid role id");
    // Repeated ids are ignored, so {3, 5, 3} becomes {3, 5} and no user-role link is inserted
    // twice.
    if (std::find(roles.begin(), roles.end(), id) != roles.end()) continue;
    auto role = repo_->FindRoleByID(id);
    if (!role) return Fail(role.error());
    if (!*role || (*role)->is_system) return Fail(ErrNotFound());
    roles.push_back(id);
  }
  auto active = repo_->FindActiveUserByEmail(e);
  if (!active) return Fail(active.error());
  if (*active) return Fail(ErrConflict());

  std::string temp = security::GenerateTemporaryPassword();
  // Password hashing is slow on purpose, so it is done before the transaction opens and no locks
  // are held meanwhile.
  auto hash = security::HashPassword(temp);
  if (!hash) return Fail(hash.error().Wrap("hash password"));

  // A deleted account with this address is reused under its old id, with the new name, phone,
  // password and roles, instead of getting a second row.
  auto deleted = repo_->FindDeletedUserByEmail(e);
  if (!deleted) return Fail(deleted.error());
  auto user_id = repo_->DB().InTx([&](db::Tx& tx) -> Result<uint64_t> {
    uint64_t id = 0;
    if (*deleted) {
      id = (*deleted)->id;
      if (auto st = repo_->RestoreUser(tx, id, n, ph, *hash); !st) {
        if (st.error().kind == ErrorKind::kConflict) return Fail(ErrConflict());
        return Fail(st.error().Wrap("restore user"));
      }
      // The roles were checked before the transaction began and may have gone since, so they are
      // looked up again before the links are replaced. The insert branch below learns of a
      // vanished role from the foreign key instead.
      for (uint64_t rid : roles) {
        auto role = repo_->FindRoleByID(tx, rid);
        if (!role) return Fail(role.error().Wrap("find role " + std::to_string(rid)));
        if (!*role || (*role)->is_system) return Fail(ErrNotFound());
      }
      if (auto st = repo_->ReplaceUserRoles(tx, id, roles); !st) {
        return Fail(st.error().Wrap("replace user roles"));
      }
      return id;
    }
    auto created = repo_->InsertUser(tx, e, n, ph, *hash, true, false);
    // Two onboardings of one address at the same moment: the unique index decides.
    if (!created) {
      if (created.error().kind == ErrorKind::kConflict) return Fail(ErrConflict());
      return Fail(created.error().Wrap("create user with roles"));
    }
    for (uint64_t rid : roles) {
      if (auto st = repo_->LinkUserRole(tx, *created, rid); !st) {
        // The role was deleted between the check and the link; the caller gets the same answer as
        // for an id that never existed.
        if (db::IsForeignKeyViolation(st.error())) return Fail(ErrNotFound());
        return Fail(st.error().Wrap("create user with roles"));
      }
    }
    return *created;
  });
  if (!user_id) return Fail(user_id.error());

  // Sent only after the transaction has succeeded. A failure here is just a warning, since the
  // account exists by now and the caller receives the password in the result.
  if (auto st = messages_->SendTemporaryPassword(e, ph, temp); !st) {
    std::printf("Warning: failed to send temporary password notification: %s\n",
                st.error().message.c_str());
    std::fflush(stdout);
  }
  // Read again so that the returned user includes the roles just linked.
  auto user = repo_->GetUserByIDWithAccess(*user_id);
  if (!user) return Fail(user.error());
  if (!*user) return Fail(ErrNotFound());
  return OnboardResult{std::move(**user), std::move(temp)};
}

Status Service::UpdateUser(uint64_t id, std::string_view name, std::string_view phone) {
  std::string n = trim(name);
  std::string ph = trim(phone);
  if (id == 0) return invalid("invalid user id");
  if (n.empty()) return invalid("name is required");
  auto updated = repo_->UpdateUserProfile(id, n, ph);
  if (!updated) return Fail(updated.error());
  // Zero rows touched means that no user matched the id.
  if (*updated == 0) return Fail(ErrNotFound());
  return Ok();
}

// Removes sessions and roles and marks the user deleted, all in one transaction. The row itself
// stays, which is what allows OnboardUser to find and restore it.
Status Service::DeleteUser(uint64_t id) {
  if (id == 0) return invalid("invalid user id");
  return repo_->DB().RunInTx([&](db::Tx& tx) -> Status {
    // The lock is taken first so that a concurrent RemoveRoleFromUser on the same user waits
    // instead of working on half-cleared roles.
    auto user = repo_->LockActiveUser(tx, id);
    if (!user) return Fail(user.error().Wrap("find user"));
    if (!*user || (*user)->is_system) return Fail(ErrNotFound());
    if (auto st = repo_->DeleteUserRefreshTokens(tx, id); !st) {
      return Fail(st.error().Wrap("revoke refresh tokens"));
    }
    if (auto st = repo_->ClearUserRoles(tx, id); !st) {
      return Fail(st.error().Wrap("clear user roles"));
    }
    if (auto st = repo_->SoftDeleteUser(tx, id); !st) {
      return Fail(st.error().Wrap("deactivate user"));
    }
    return Ok();
  });
}

// Repeating an assignment is harmless: a role already held returns Ok without a write. System
// users and system roles are both answered as not found, so they cannot be linked through here.
Status Service::AssignRoleToUser(uint64_t user_id, uint64_t role_id) {
  if (user_id == 0 || role_id == 0) return invalid("invalid user or role id");
  auto user = repo_->FindActiveUserByID(user_id);
  if (!user) return Fail(user.error().Wrap("find user"));
  if (!*user || (*user)->is_system) return Fail(ErrNotFound());
  auto role = repo_->FindRoleByID(role_id);
  if (!role) return Fail(role.error().Wrap("find role"));
  if (!*role || (*role)->is_system) return Fail(ErrNotFound());
  auto existing = repo_->UserRoleIDs(user_id);
  if (!existing) return Fail(existing.error().Wrap("load existing roles"));
  if (std::find(existing->begin(), existing->end(), role_id) != existing->end()) return Ok();
  if (auto st = repo_->LinkUserRole(user_id, role_id); !st) {
    return Fail(st.error().Wrap("assign role to user"));
  }
  return Ok();
}

Status Service::RemoveRoleFromUser(uint64_t user_id, uint64_t role_id) {
  if (user_id == 0 || role_id == 0) return invalid("invalid user or role id");
  // The user's row is locked first, so two removals at once count one after the other and the
  // user always keeps a role.
  return repo_->DB().RunInTx([&](db::Tx& tx) -> Status {
    auto user = repo_->LockActiveUser(tx, user_id);
    if (!user) return Fail(user.error().Wrap("find user"));
    if (!*user || (*user)->is_system) return Fail(ErrNotFound());
    auto count = repo_->CountUserRoles(tx, user_id);
    if (!count) return Fail(count.error().Wrap("count user roles"));
    // Tested before the role is looked up, so a user with one role gets ErrLastRole whichever role
    // id was passed.
    if (*count <= 1) return Fail(ErrLastRole());
    auto role = repo_->FindRoleByID(tx, role_id);
    if (!role) return Fail(role.error().Wrap("find role"));
    if (!*role) return Fail(ErrNotFound());
    if (auto r = repo_->UnlinkUserRole(tx, user_id, role_id); !r) {
      return Fail(r.error().Wrap("remove role from user"));
    }
    return Ok();
  });
}

Result<std::vector<User>> Service::ListUsers() { return repo_->ListUsersWithAccess(); }

Result<User> Service::GetUserByIDWithAccess(uint64_t id) {
  auto user = repo_->GetUserByIDWithAccess(id);
  if (!user) return Fail(user.error());
  if (!*user) return Fail(ErrNotFound());
  return **user;
}

// ---- bootstrap

Status Service::ensureRole(std::string_view name, std::string_view description,
                           const std::vector<std::string_view>& keys, bool add_missing) {
  std::vector<std::string> list(keys.begin(), keys.end());
  // CreateRole resolves the keys, so the permissions have to exist first. Creator id 0 is passed
  // because no user is acting.
  auto created = CreateRole(name, description, 0, list);
  if (created) return Ok();
  if (created.error().kind != ErrorKind::kConflict) return Fail(created.error());
  if (!add_missing) return Ok();
  auto role = repo_->FindRoleByName(name);
  if (!role) return Fail(role.error());
  if (!*role) return Fail(ErrNotFound());
  std::set<std::string> have;
  for (const auto& p : (*role)->permissions) have.insert(p.key);
  for (auto key : keys) {
    if (have.contains(std::string(key))) continue;
    auto p = repo_->FindPermissionByKey(key);
    if (!p) return Fail(p.error());
    if (!*p) return invalid("permission " + quoteText(key) + " does not exist");
    if (auto st = repo_->LinkRolePermission((*role)->id, (*p)->id); !st) return st;
  }
  return Ok();
}

// Prepares the catalogue, the admin role, the admin user and the two seeded roles, and can run at
// every start. A blank email, name or password means nothing is set up and is not an error. The
// password is used only for a new user; an existing user keeps the current one.
Status Service::BootstrapAdmin(std::string_view email, std::string_view name,
                               std::string_view password, std::string_view phone) {
  std::string e = NormalizeEmail(email);
  std::string n = trim(name);
  std::string pw = trim(password);
  std::string ph = trim(phone);
  if (e.empty() || n.empty() || pw.empty()) return Ok();

  for (const auto& def : PermissionCatalogue()) {
    // The catalogue comes before the roles, since linking a role to an unknown permission fails.
    // Conflicts are normal from the second run on.
    auto p = CreatePermission(def.key, def.description);
    if (!p && p.error().kind != ErrorKind::kConflict) return Fail(p.error());
  }
  // add_missing is true here, so permissions newly added to AdminRoleKeys reach an admin role
  // created by an earlier run.
  if (auto st = ensureRole("admin", "system administrator", AdminRoleKeys(), true); !st) {
    return st;
  }
  auto admin_role = repo_->FindRoleByName("admin");
  if (!admin_role) return Fail(admin_role.error());
  if (!*admin_role) return Fail(ErrNotFound());

  auto user = repo_->FindActiveUserByEmail(e);
  if (!user) return Fail(user.error());
  uint64_t user_id = 0;
  std::string stored_phone;
  if (*user) {
    user_id = (*user)->id;
    stored_phone = (*user)->phone;
  } else {
    auto hash = security::HashPassword(pw);
    if (!hash) return Fail(hash.error().Wrap("hash password"));
    auto id = repo_->InsertUser(e, n, ph, *hash, false, false);
    if (id) {
      user_id = *id;
      stored_phone = ph;
    } else if (id.error().kind == ErrorKind::kConflict) {
      // Another process inserted the same address between the lookup and the insert; its row is
      // used instead of failing.
      auto again = repo_->FindActiveUserByEmail(e);
      if (!again) return Fail(again.error());
      if (!*again) return Fail(ErrNotFound());
      user_id = (*again)->id;
      stored_phone = (*again)->phone;
    } else {
      return Fail(id.error());
    }
  }
  // A blank phone leaves the stored one alone, and an equal one saves a write. For a user inserted
  // above, stored_phone equals ph, so nothing is updated.
  if (!ph.empty() && ph != stored_phone) {
    if (auto st = repo_->UpdatePhone(user_id, ph); !st) return st;
  }
  if (auto st = AssignRoleToUser(user_id, (*admin_role)->id); !st) return st;

  const std::pair<std::string_view,
                  std::pair<std::string_view, const std::vector<std::string_view>*>>
      seeded[] = {
          {"POS Operator",
           {"full POS access — create orders, manage menu, view billing", &POSOperatorKeys()}},
          {"Front Desk",
           {"reservations and billing — check-in, check-out, payments (no approve)",
            &FrontDeskKeys()}},
      };
  for (const auto& [role_name, def] : seeded) {
    // add_missing is false, so these roles are seeded once and later edits to their permissions
    // are not undone at the next start.
    if (auto st = ensureRole(role_name, def.first, *def.second, false); !st) {
      return Fail(st.error().Wrap("seed role " + quoteText(role_name)));
    }
  }
  return Ok();
}

// Makes sure that the super_admin role holds every permission listed at this moment and that the
// given user holds the role. Permissions created later are linked only when this runs again. As in
// BootstrapAdmin, a blank argument makes it do nothing.
Status Service::BootstrapSuperAdmin(std::string_view email, std::string_view name,
                                    std::string_view password) {
  std::string e = NormalizeEmail(email);
  std::string n = trim(name);
  std::string pw = trim(password);
  if (e.empty() || n.empty() || pw.empty()) return Ok();

  auto perms = repo_->ListPermissions();
  if (!perms) return Fail(perms.error());
  auto role = repo_->FindRoleByName("super_admin");
  if (!role) return Fail(role.error());
  uint64_t role_id = 0;
  if (!*role) {
    // Role and links are written in one transaction, so a failed link does not leave a half-filled
    // role for the next start to find.
    auto id = repo_->DB().InTx([&](db::Tx& tx) -> Result<uint64_t> {
      auto rid =
          repo_->InsertRole(tx, "super_admin", "software vendor system administrator", 0, true);
      if (!rid) return Fail(rid.error());
      for (const auto& p : *perms) {
        if (auto st = repo_->LinkRolePermission(tx, *rid, p.id); !st) return Fail(st.error());
      }
      return *rid;
    });
    if (!id) return Fail(id.error().Wrap("create super_admin role"));
    role_id = *id;
  } else {
    role_id = (*role)->id;
    // A role of this name may exist without the system flag. Setting it makes UpdateRole,
    // DeleteRole and AssignRoleToUser treat the role as not found.
    if (!(*role)->is_system) {
      if (auto st = repo_->MarkRoleSystem(role_id); !st) return st;
    }
    std::set<uint64_t> have;
    for (const auto& p : (*role)->permissions) have.insert(p.id);
    for (const auto& p : *perms) {
      if (have.contains(p.id)) continue;
      if (auto st = repo_->LinkRolePermission(role_id, p.id); !st) return st;
    }
  }

  auto user = repo_->FindActiveUserByEmail(e);
  if (!user) return Fail(user.error());
  uint64_t user_id = 0;
  if (!*user) {
    auto hash = security::HashPassword(pw);
    if (!hash) return Fail(hash.error().Wrap("hash super admin password"));
    auto id = repo_->InsertUser(e, n, "", *hash, false, true);
    if (!id) return Fail(id.error());
    user_id = *id;
  } else {
    user_id = (*user)->id;
    if (!(*user)->is_system) {
      if (auto st = repo_->MarkUserSystem(user_id); !st) return st;
    }
  }
  // Links directly through the repository, because AssignRoleToUser refuses system users and
  // system roles.
  return repo_->LinkUserRole(user_id, role_id);
}

// ---- sign-in and tokens

Result<AuthResult> Service::issuePair(const User& user) {
  // A service can be built without a token manager, as ResetAdmin does; methods that issue no
  // tokens still work then.
  if (!tokens_) return Fail(ErrorKind::kInternal, "generate access token: no token manager");
  auto access = tokens_->Generate(user.id, user.email, user.password_change_required,
                                  EffectivePermissions(user));
  if (!access) return Fail(access.error().Wrap("generate access token"));
  std::string refresh = security::GenerateRefreshToken();
  // Only the hash is stored, so the plain refresh token exists nowhere but in the returned result.
  if (auto st = repo_->InsertRefreshToken(user.id, security::HashRefreshToken(refresh),
                                          settings_.refresh_ttl);
      !st) {
    return Fail(st.error().Wrap("create refresh token").Wrap("generate refresh token"));
  }
  return AuthResult{std::move(*access), std::move(refresh), user};
}

Result<AuthResult> Service::Login(std::string_view email, std::string_view password) {
  std::string e = NormalizeEmail(email);
  auto user = repo_->GetUserByEmailWithAccess(e);
  if (!user) return Fail(user.error());
  if (!*user) {
    // An unknown address costs one bcrypt comparison too, so timing does not reveal accounts.
    (void)security::CheckPassword(dummyHash(), password);
    return Fail(ErrInvalidCredentials());
  }
  // Both failure paths return the same error, so the answer does not tell whether the address or
  // the password was wrong.
  if (!security::CheckPassword((*user)->password_hash, password)) {
    return Fail(ErrInvalidCredentials());
  }
  return issuePair(**user);
}

// Trades a refresh token for a new pair, and each token works once. The user is loaded afresh, so
// the new access token carries the current roles, and a user who can no longer be loaded is
// refused.
Result<AuthResult> Service::RefreshAccessToken(std::string_view refresh_token) {
  std::string token = trim(refresh_token);
  if (token.empty()) return Fail(ErrInvalidCredentials());
  auto row = repo_->FindValidRefreshToken(security::HashRefreshToken(token));
  if (!row) return Fail(row.error());
  if (!*row) return Fail(ErrInvalidCredentials());
  // Only the request whose update revoked the row may go on; a concurrent reuse finds it revoked.
  auto revoked = repo_->RevokeRefreshToken((*row)->id);
  if (!revoked) return Fail(revoked.error().Wrap("revoke old refresh token"));
  if (*revoked == 0) return Fail(ErrInvalidCredentials());
  auto user = repo_->GetUserByIDWithAccess((*row)->user_id);
  if (!user) return Fail(user.error());
  if (!*user) return Fail(ErrInvalidCredentials());
  return issuePair(**user);
}

// Ends one session and can be called twice: a blank, unknown or already revoked token is treated
// as signed out. Access tokens already issued are not touched here.
Status Service::Logout(std::string_view refresh_token) {
  std::string token = trim(refresh_token);
  if (token.empty()) return Ok();
  auto row = repo_->FindValidRefreshToken(security::HashRefreshToken(token));
  if (!row) return Fail(row.error());
  if (!*row) return Ok();
  auto revoked = repo_->RevokeRefreshToken((*row)->id);
  if (!revoked) return Fail(revoked.error());
  return Ok();
}

// Requires the current password even though the caller passes a user id, and returns a new token
// pair built from the changed account.
Result<AuthResult> Service::ChangePassword(uint64_t user_id, std::string_view current,
                                           std::string_view next) {
  if (user_id == 0) return invalid("invalid user id");
  if (current.empty() || next.empty()) {
    return invalid("current password and new password are required");
  }
  if (next.size() < kMinPasswordLength)
    return invalid("new password must be at least 8 characters");
  auto user = repo_->GetUserByIDWithAccess(user_id);
  if (!user) return Fail(user.error());
  if (!*user) return Fail(ErrNotFound());
  if (!security::CheckPassword((*user)->password_hash, current)) {
    return Fail(ErrInvalidCredentials());
  }
  auto hash = security::HashPassword(next);
  if (!hash) return Fail(hash.error().Wrap("hash new password"));
  auto set = repo_->SetPassword(user_id, *hash);
  if (!set) return Fail(set.error());
  // The user disappeared between the password check and the update.
  if (*set == 0) return Fail(ErrNotFound());
  (*user)->password_change_required = false;
  // The user was loaded before the update, so the flag is cleared on this copy first; otherwise
  // the new access token would still demand a password change.
  return issuePair(**user);
}

// Replaces the user's earlier reset tokens with one new PIN, stores its hash and then sends the
// PIN.
Status Service::RequestPasswordReset(std::string_view email) {
  std::string e = NormalizeEmail(email);
  if (e.empty()) return invalid("email is required");
  auto user = repo_->FindActiveUserByEmail(e);
  if (!user) return Fail(user.error());
  // An unknown address gets the same Ok as a known one, so the result does not reveal which
  // accounts exist.
  if (!*user) return Ok();
  const uint64_t user_id = (*user)->id;

  // Declared outside the transaction because the PIN is needed again for the message once its hash
  // has been stored.
  std::string pin;
  Status stored = Ok();
  // A PIN whose hash is already stored (another user's live PIN, or an old row) is drawn again;
  // two requests drawing the same PIN at once meet the unique index and the loser draws again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    stored = repo_->DB().RunInTx([&](db::Tx& tx) -> Status {
      // Runs before the draw, so the user has one live PIN at most and the old one does not count
      // as taken.
      if (auto st = repo_->DeleteUserResetTokens(tx, user_id); !st) {
        return Fail(st.error().Wrap("delete existing password reset tokens"));
      }
      for (int draw = 0; draw < 20; ++draw) {
        pin = security::GenerateResetPin();
        auto taken = repo_->ResetTokenHashTaken(tx, security::HashResetPin(settings_.pin_key, pin));
        if (!taken) return Fail(taken.error().Wrap("create password reset token"));
        if (!*taken) break;
        // An empty pin marks a draw that was taken. If all 20 draws fail, it is still empty after
        // the loop and the request ends with an internal error, which is not retried.
        pin.clear();
      }
      if (pin.empty()) return Fail(ErrorKind::kInternal, "generate reset pin: no free pin");
      if (auto st = repo_->InsertResetToken(
              tx, user_id, security::HashResetPin(settings_.pin_key, pin), kResetPinLifetime);
          !st) {
        return Fail(st.error().Wrap("create password reset token"));
      }
      return Ok();
    });
    // Only a unique-index clash is worth another round; success and every other error leave the
    // loop. At worst that is 5 rounds of 20 draws, 100 in all.
    if (stored || !db::IsUniqueViolation(stored.error())) break;
  }
  if (!stored) return stored;
  // Sent after the transaction has succeeded, so no PIN goes out that the database does not know.
  if (auto st = messages_->SendPasswordResetToken((*user)->email, pin); !st) {
    return Fail(st.error().Wrap("send password reset token"));
  }
  return Ok();
}

// Checks run from cheap to costly. Blank PINs and short passwords are turned away before the
// limiter, so they count as no attempt; only a PIN that matches no valid row is recorded as a
// failure.
Status Service::ConfirmPasswordReset(std::string_view pin, std::string_view new_password,
                                     const std::string& client) {
  std::string p = trim(pin);
  if (p.empty()) return invalid("reset token is required");
  if (new_password.size() < kMinPasswordLength) {
    return invalid("new password must be at least 8 characters");
  }
  if (!pin_limiter_.Allowed(client)) {
    return Fail(ErrorKind::kRateLimited, "rate limit exceeded, try again later");
  }
  // The lookup is by keyed hash, so settings_.pin_key must be the one used when the PIN was
  // stored, or no PIN will match.
  auto row = repo_->FindValidResetToken(security::HashResetPin(settings_.pin_key, p));
  if (!row) return Fail(row.error());
  if (!*row) {
    pin_limiter_.RecordFailure(client);
    return Fail(ErrInvalidCredentials());
  }
  // Hashed before the PIN is marked used, so a hashing error does not spend the PIN.
  auto hash = security::HashPassword(new_password);
  if (!hash) return Fail(hash.error().Wrap("hash new password"));
  // Marked used before the password changes, so one PIN sets one password even when two
  // confirmations arrive together.
  auto used = repo_->MarkResetTokenUsed((*row)->id);
  if (!used) return Fail(used.error().Wrap("mark password reset token used"));
  // Zero rows means another confirmation used the PIN first.
  if (*used == 0) return Fail(ErrInvalidCredentials());
  auto set = repo_->SetPassword((*row)->user_id, *hash);
  if (!set) return Fail(set.error());
  if (*set == 0) return Fail(ErrNotFound());
  return Ok();
}

// Replaces the user's recovery key and returns the new one in plain form, the only time it can be
// seen. The normalised form is hashed, and RecoverWithKey must normalise the same way before
// comparing.
Result<std::string> Service::IssueRecoveryKey(uint64_t user_id) {
  std::string key = security::GenerateRecoveryKey();
  auto hash = security::HashPassword(security::NormalizeRecoveryKey(key));
  if (!hash) return Fail(hash.error().Wrap("hash recovery key"));
  auto st = repo_->DB().RunInTx(
      [&](db::Tx& tx) { return repo_->ReplaceRecoveryKey(tx, user_id, *hash); });
  if (!st) return Fail(st.error());
  return key;
}

// Sets the password first and then revokes every refresh token of the user, so sessions opened
// under the old password cannot be renewed. Callers check the password length themselves.
Status Service::setPasswordAndSignOut(uint64_t user_id, std::string_view password) {
  auto hash = security::HashPassword(password);
  if (!hash) return Fail(hash.error().Wrap("hash new password"));
  auto set = repo_->SetPassword(user_id, *hash);
  if (!set) return Fail(set.error());
  if (*set == 0) return Fail(ErrNotFound());
  if (auto st = repo_->RevokeAllUserRefreshTokens(user_id); !st) {
    return Fail(st.error().Wrap("revoke all user refresh tokens"));
  }
  return Ok();
}

// Signs a user in with a recovery key in place of the password, and spends the key: a new one is
// issued and returned with the tokens.
Result<RecoverResult> Service::RecoverWithKey(std::string_view email, std::string_view key,
                                              std::string_view new_password) {
  if (new_password.size() < kMinPasswordLength) return Fail(ErrPasswordPolicy());
  std::string e = NormalizeEmail(email);
  auto user = repo_->FindActiveUserByEmail(e);
  if (!user) return Fail(user.error());
  if (!*user) {
    (void)security::CheckPassword(dummyHash(), key);
    return Fail(ErrInvalidCredentials());
  }
  auto hash = repo_->FindRecoveryKeyHash((*user)->id);
  if (!hash) return Fail(hash.error());
  // A user without a recovery key gets the same answer, and the same comparison cost, as an
  // unknown address.
  if (!*hash) {
    (void)security::CheckPassword(dummyHash(), key);
    return Fail(ErrInvalidCredentials());
  }
  if (!security::CheckPassword(**hash, security::NormalizeRecoveryKey(key))) {
    return Fail(ErrInvalidCredentials());
  }
  if (auto st = setPasswordAndSignOut((*user)->id, new_password); !st) return Fail(st.error());
  auto next_key = IssueRecoveryKey((*user)->id);
  if (!next_key) return Fail(next_key.error());
  // Comes last because setPasswordAndSignOut revokes every refresh token, including one issued
  // before it. Login also loads the roles that the user found above may lack.
  auto pair = Login(e, new_password);
  if (!pair) return Fail(pair.error());
  return RecoverResult{std::move(pair->access_token), std::move(pair->refresh_token),
                       std::move(pair->user), std::move(*next_key)};
}

// Asks for neither the old password nor a key, so the caller has to be entitled to act. An unknown
// address is reported openly as not found.
Result<User> Service::ResetPasswordByEmail(std::string_view email, std::string_view new_password) {
  if (new_password.size() < kMinPasswordLength) return Fail(ErrPasswordPolicy());
  auto user = repo_->FindActiveUserByEmail(NormalizeEmail(email));
  if (!user) return Fail(user.error());
  if (!*user) return Fail(ErrNotFound());
  if (auto st = setPasswordAndSignOut((*user)->id, new_password); !st) return Fail(st.error());
  (*user)->password_change_required = false;
  // The row was read before the password changed, so the flag is cleared on the copy that is
  // returned.
  return **user;
}

Result<int64_t> Service::DeleteExpiredRefreshTokens() {
  auto n = repo_->DeleteExpiredRefreshTokens();
  if (!n) return Fail(n.error().Wrap("delete expired refresh tokens"));
  return *n;
}

// Sets a new password and recovery key straight on a database, without a running server. The
// service has no token manager, which is enough because neither call below issues tokens.
Result<ResetAdminResult> ResetAdmin(std::shared_ptr<db::Database> db, std::string_view email,
                                    std::string_view password) {
  Service service(std::make_shared<Repository>(std::move(db)), nullptr, Service::Settings{},
                  nullptr);
  auto user = service.ResetPasswordByEmail(email, password);
  if (!user) {
    if (user.error().kind == ErrorKind::kNotFound) {
      return Fail(ErrorKind::kNotFound, "no user with email " + quoteText(email));
    }
    return Fail(user.error());
  }
  // The key is renewed only after the password change succeeded, so a mistyped address leaves the
  // old key working.
  auto key = service.IssueRecoveryKey(user->id);
  if (!key) return Fail(key.error());
  return ResetAdminResult{user->email, std::move(*key)};
}

// Contains the recovery key in plain text, so it is meant for the person running the reset and not
// for a log.
std::string ResetAdminMessage(const ResetAdminResult& r) {
  return "\n✅ Password changed for " + r.email + ". They are signed out everywhere.\n" +
         "New recovery key (store it safely; the old one no longer works):\n\n    " +
         r.recovery_key + "\n\n";
}

}  // namespace dorvex::identity
