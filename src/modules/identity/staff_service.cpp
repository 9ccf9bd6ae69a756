/*
 * Manages permissions, roles and staff accounts, and seeds the built-in ones. Input is cleaned and
 * checked first; writes that must stand or fall together then share one transaction. Changes that
 * can take access away (editing or deleting a role, deleting a user, removing a user's role) run
 * inside keepingAnAssigner, which refuses to leave the system without anyone able to assign roles.
 * Temporary passwords are stored as hashes and handed back in plain form only after the commit.
 * BootstrapSuperAdmin links the permissions present when it runs, so it covers the catalogue only
 * once BootstrapAdmin has stored it.
 */
#include "modules/identity/staff_service.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include "core/db/errors.hpp"
#include "core/security/password.hpp"
#include "core/security/secrets.hpp"
#include "core/values/text.hpp"

namespace dorvex::identity {

namespace {

using text::Quote;
using text::Trim;

// Taken by every change that could remove the last user able to assign roles, so two such
// changes count one after the other (before any row lock, keeping one lock order).
constexpr std::int64_t kAssignerGuardKey = 0x646f7276'65786173;  // "dorvexas"

// The form in which keys are stored and looked up here: " Menu:Edit " becomes "menu:edit". A
// lookup that skips this step can miss an existing key.
std::string normalizeKey(std::string_view key) { return text::Lower(Trim(key)); }

// Blank entries are dropped rather than refused, while order and repeats are kept: {"A", " ", "b"}
// gives {"a", "b"}.
std::vector<std::string> normalizeKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) {
    std::string n = normalizeKey(k);
    if (!n.empty()) out.push_back(std::move(n));
  }
  return out;
}

// Insert conflicts are the module's conflict; a deleted role's users hold no reference.
const db::Meaning kCreate{.unique = ErrConflict()};
const db::Meaning kRoleDelete{.foreign_key = ErrRoleInUse()};

}  // namespace

// A null `messages` is replaced by a stand-by sender, so the methods can use messages_ without a
// null check.
StaffService::StaffService(std::shared_ptr<db::Database> db, std::shared_ptr<Repository> repo,
                           std::shared_ptr<AccountMessages> messages,
                           std::shared_ptr<const Clock> clock)
    : db_(std::move(db)),
      repo_(std::move(repo)),
      messages_(messages ? std::move(messages)
                         : std::make_shared<UnconfiguredAccountMessages>()),
      clock_(std::move(clock)) {}

// Runs `change` in a transaction between two counts of the users who hold the assign-role
// permission. The advisory lock lasts until the transaction ends, so a second guarded change waits
// and counts only after the first is finished. `change` must do its writes through the given tx,
// or neither the second count nor the rollback covers them.
Status StaffService::keepingAnAssigner(const std::function<Status(db::Tx&)>& change) {
  return db_->InTx([&](db::Tx& tx) -> Status {
    if (auto r = tx.Exec("SELECT pg_advisory_xact_lock($1)", {kAssignerGuardKey}); !r) {
      return Fail(r.error());
    }
    auto before = repo_->CountUsersWithPermission(tx, kAssignRolePermission);
    if (!before) return Fail(before.error());
    if (auto st = change(tx); !st) return st;
    auto after = repo_->CountUsersWithPermission(tx, kAssignRolePermission);
    if (!after) return Fail(after.error());
    // The first count matters: going from 1 to 0 is refused and undone, but 0 to 0 passes, so a
    // system that has no assigner yet can still be edited.
    if (*before > 0 && *after == 0) return Fail(ErrNoAssigner());
    return Ok();
  });
}

// ---- permissions and roles

Result<Permission> StaffService::CreatePermission(std::string_view key,
                                                  std::string_view description) {
  std::string k = normalizeKey(key);
  std::string d = Trim(description);
  if (k.empty()) return Fail(ErrInvalid("permission key is required"));
  // The lookup answers the usual duplicate without a failed insert. Two calls at once can both
  // pass it; the unique index then stops one, and the translation below turns that into the same
  // conflict.
  auto existing = repo_->FindPermissionByKey(*db_, k);
  if (!existing) return Fail(existing.error());
  if (*existing) return Fail(ErrConflict());
  auto p = repo_->CreatePermission(*db_, k, d);
  if (!p) return Fail(db::Translate(p.error(), kCreate));
  return p;
}

// Creates the permission or accepts that it exists. An existing one keeps its description, since
// the conflict is returned before anything is written.
Status StaffService::EnsurePermission(std::string_view key, std::string_view description) {
  auto p = CreatePermission(key, description);
  if (!p && p.error().kind != ErrorKind::kConflict) return Fail(p.error());
  return Ok();
}

// The finished key also passes through normalizeKey, so the code part is lower-cased there, while
// the description keeps the code as NormalizeCode returned it.
Status StaffService::CreateLocationPermission(std::string_view code) {
  std::string c = text::NormalizeCode(code);
  return EnsurePermission(std::string(kLocationPermissionPrefix) + c,
                          "manage " + c + " inventory department");
}

Result<std::vector<Permission>> StaffService::ListPermissions() {
  return repo_->ListPermissions(*db_);
}

// Turns keys into ids in the same order and stops at the first unknown one, naming it. Keys must
// already be normalized, as they are looked up as given. An empty list gives no ids and is not an
// error.
Result<std::vector<uint64_t>> StaffService::resolveKeys(db::Executor& q,
                                                        const std::vector<std::string>& keys) {
  std::vector<uint64_t> ids;
  for (const auto& k : keys) {
    auto p = repo_->FindPermissionByKey(q, k);
    if (!p) return Fail(p.error().Wrap("find permission " + Quote(k)));
    if (!*p) return Fail(ErrInvalid("permission " + Quote(k) + " does not exist"));
    ids.push_back((*p)->id);
  }
  return ids;
}

Result<Role> StaffService::CreateRole(std::string_view name, std::string_view description,
                                      uint64_t created_by_id,
                                      const std::vector<std::string>& keys) {
  std::string n = Trim(name);
  std::string d = Trim(description);
  if (n.empty()) return Fail(ErrInvalid("role name is required"));
  auto normalized = normalizeKeys(keys);
  auto existing = repo_->FindRoleByName(*db_, n);
  if (!existing) return Fail(existing.error());
  if (*existing) return Fail(ErrConflict());
  // The role and its links are written in one transaction, so an unknown key or a failed link
  // leaves no half-made role behind.
  auto id = db_->InTx([&](db::Tx& tx) -> Result<uint64_t> {
    auto ids = resolveKeys(tx, normalized);
    if (!ids) return Fail(ids.error());
    auto role_id = repo_->InsertRole(tx, n, d, created_by_id, false);
    if (!role_id) return Fail(db::Translate(role_id.error(), kCreate).Wrap("create role"));
    for (uint64_t pid : *ids) {
      if (auto st = repo_->LinkRolePermission(tx, *role_id, pid); !st) {
        return Fail(st.error().Wrap("create role"));
      }
    }
    return *role_id;
  });
  if (!id) {
    // A conflict without an sqlstate is answered with the bare ErrConflict, which drops the
    // "create role" wrapping. Other errors keep their context.
    if (id.error().kind == ErrorKind::kConflict && id.error().sqlstate.empty()) {
      return Fail(ErrConflict());
    }
    return Fail(id.error());
  }
  // Read back after the commit, so the caller gets the stored role and not one pieced together
  // from the input.
  auto role = db_->ReadTx([&](db::Tx& tx) { return repo_->FindRoleByID(tx, *id); });
  if (!role) return Fail(role.error());
  if (!*role) return Fail(ErrNotFound());
  return std::move(**role);
}

Status StaffService::UpdateRole(uint64_t id, std::string_view name, std::string_view description,
                                const std::vector<std::string>& keys) {
  if (id == 0) return Fail(ErrInvalid("invalid role id"));
  std::string n = Trim(name);
  std::string d = Trim(description);
  if (n.empty()) return Fail(ErrInvalid("role name is required"));
  auto normalized = normalizeKeys(keys);
  // Guarded because the new key list replaces the old one and may drop the assign-role permission.
  // An empty list is allowed and leaves the role without permissions.
  return keepingAnAssigner([&](db::Tx& tx) -> Status {
    auto role = repo_->FindRoleByID(tx, id);
    if (!role) return Fail(role.error().Wrap("find role"));
    // A system role answers like a missing one, so callers cannot edit it or learn that it exists.
    if (!*role || (*role)->is_system) return Fail(ErrNotFound());
    // There is no name lookup first: renaming to a name already in use breaks the unique index,
    // which is translated into a conflict.
    if (auto st = repo_->UpdateRole(tx, id, n, d); !st) {
      return Fail(db::Translate(st.error(), kCreate).Wrap("update role"));
    }
    auto ids = resolveKeys(tx, normalized);
    if (!ids) return Fail(ids.error());
    if (auto st = repo_->ReplaceRolePermissions(tx, id, *ids); !st) {
      return Fail(st.error().Wrap("replace role permissions"));
    }
    return Ok();
  });
}

Status StaffService::DeleteRole(uint64_t id) {
  if (id == 0) return Fail(ErrInvalid("invalid role id"));
  return keepingAnAssigner([&](db::Tx& tx) -> Status {
    auto role = repo_->FindRoleByID(tx, id);
    if (!role) return Fail(role.error().Wrap("find role"));
    if (!*role || (*role)->is_system) return Fail(ErrNotFound());
    // Counted before anything is cleared, so a role still held by users is refused with a plain
    // answer.
    auto holders = repo_->CountRoleHolders(tx, id);
    if (!holders) return Fail(holders.error().Wrap("count role holders"));
    if (*holders > 0) return Fail(ErrRoleInUse());
    // The links to permissions go first, since they refer to the role row that is deleted next.
    if (auto st = repo_->ClearRolePermissions(tx, id); !st) {
      return Fail(st.error().Wrap("clear role permissions"));
    }
    if (auto st = repo_->DeleteRole(tx, id); !st) {
      // Covers a user who is given the role after the count above: the foreign key stops the
      // delete, and the answer is again ErrRoleInUse.
      return Fail(db::Translate(st.error(), kRoleDelete));
    }
    return Ok();
  });
}

Result<std::vector<Role>> StaffService::ListRoles() {
  return db_->ReadTx([&](db::Tx& tx) { return repo_->ListRoles(tx); });
}

// ---- users

Result<OnboardResult> StaffService::OnboardUser(std::string_view email, std::string_view name,
                                                std::string_view phone,
                                                const std::vector<uint64_t>& role_ids) {
  std::string e = NormalizeEmail(email);
  std::string n = Trim(name);
  std::string ph = Trim(phone);
  if (e.empty() || n.empty()) return Fail(ErrInvalid("email and name are required"));
  if (role_ids.empty()) return Fail(ErrInvalid("at least one role is required"));
  // Repeated ids are dropped in order, so {3, 5, 3} becomes {3, 5} and each role is linked once.
  // An id of 0 refuses the whole request.
  std::vector<uint64_t> roles;
  for (uint64_t id : role_ids) {
    if (id == 0) return Fail(ErrInvalid("invalid role id"));
    if (std::find(roles.begin(), roles.end(), id) == roles.end()) roles.push_back(id);
  }

  // Made and hashed before the transaction opens, so the slow hash does not hold it open. The
  // plain text is kept for the message and the result.
  std::string temp = security::GenerateTemporaryPassword();
  auto hash = security::HashPassword(temp);
  if (!hash) return Fail(hash.error().Wrap("hash password"));

  auto user_id = db_->InTx([&](db::Tx& tx) -> Result<uint64_t> {
    // Every role is checked before the account is touched. One missing or system role refuses the
    // whole onboarding.
    for (uint64_t rid : roles) {
      auto role = repo_->FindRoleByID(tx, rid);
      if (!role) return Fail(role.error().Wrap("find role " + std::to_string(rid)));
      if (!*role || (*role)->is_system) return Fail(ErrNotFound());
    }
    auto active = repo_->FindActiveUserByEmail(tx, e);
    if (!active) return Fail(active.error());
    if (*active) return Fail(ErrConflict());
    // Deleting a user keeps the row, so a returning address gets its old account back: same id,
    // with the new name, phone, password and roles in place of the former ones.
    auto deleted = repo_->FindDeletedUserByEmail(tx, e);
    if (!deleted) return Fail(deleted.error());
    uint64_t id = 0;
    if (*deleted) {
      id = (*deleted)->id;
      if (auto st = repo_->RestoreUser(tx, id, n, ph, *hash); !st) {
        return Fail(db::Translate(st.error(), kCreate).Wrap("restore user"));
      }
      if (auto st = repo_->ReplaceUserRoles(tx, id, roles); !st) {
        return Fail(st.error().Wrap("replace user roles"));
      }
      return id;
    }
    // Two onboardings of one address at the same moment: the unique index decides.
    auto created = repo_->InsertUser(tx, e, n, ph, *hash, true, false);
    if (!created) return Fail(db::Translate(created.error(), kCreate));
    for (uint64_t rid : roles) {
      if (auto st = repo_->LinkUserRole(tx, *created, rid); !st) {
        // A role deleted after the check above breaks the foreign key here and is reported as not
        // found, just as if the check had caught it.
        return Fail(db::Translate(st.error(), {.foreign_key = ErrNotFound()})
                        .Wrap("create user with roles"));
      }
    }
    return *created;
  });
  if (!user_id) {
    // Conflict and not-found errors without an sqlstate are reduced to the bare module errors,
    // dropping wrapping such as "create user with roles". Others pass on with their context.
    const Error& err = user_id.error();
    if (err.sqlstate.empty() && err.kind == ErrorKind::kConflict) return Fail(ErrConflict());
    if (err.sqlstate.empty() && err.kind == ErrorKind::kNotFound) return Fail(ErrNotFound());
    return Fail(err);
  }

  // Sent only after the commit, so nobody receives a password for an account that was rolled back.
  // A failed message is just logged, because the account exists and the caller gets the password
  // in the result anyway.
  if (auto st = messages_->SendTemporaryPassword(e, ph, temp); !st) {
    std::printf("Warning: failed to send temporary password notification: %s\n",
                st.error().message.c_str());
    std::fflush(stdout);
  }
  auto user = db_->ReadTx([&](db::Tx& tx) { return repo_->GetUserByIDWithAccess(tx, *user_id); });
  if (!user) return Fail(user.error());
  if (!*user) return Fail(ErrNotFound());
  return OnboardResult{std::move(**user), std::move(temp)};
}

// A single update needs no transaction or prior lookup: 0 changed rows already means there is no
// such user. A blank name is refused, a blank phone is passed on.
Status StaffService::UpdateUser(uint64_t id, std::string_view name, std::string_view phone) {
  std::string n = Trim(name);
  std::string ph = Trim(phone);
  if (id == 0) return Fail(ErrInvalid("invalid user id"));
  if (n.empty()) return Fail(ErrInvalid("name is required"));
  auto updated = repo_->UpdateUserProfile(*db_, id, n, ph);
  if (!updated) return Fail(updated.error());
  if (*updated == 0) return Fail(ErrNotFound());
  return Ok();
}

Status StaffService::DeleteUser(uint64_t id) {
  if (id == 0) return Fail(ErrInvalid("invalid user id"));
  // Guarded because this user may be the last one able to assign roles.
  return keepingAnAssigner([&](db::Tx& tx) -> Status {
    auto user = repo_->LockActiveUser(tx, id);
    if (!user) return Fail(user.error().Wrap("find user"));
    if (!*user || (*user)->is_system) return Fail(ErrNotFound());
    // The refresh tokens go in the same transaction as the account, so a deleted user cannot
    // refresh a session. Clearing the roles also stops him counting as a holder when a role is
    // deleted.
    if (auto st = repo_->DeleteUserRefreshTokens(tx, id); !st) {
      return Fail(st.error().Wrap("revoke refresh tokens"));
    }
    if (auto st = repo_->ClearUserRoles(tx, id); !st) {
      return Fail(st.error().Wrap("clear user roles"));
    }
    // The row itself stays, which is what lets OnboardUser find and restore the account by its
    // email.
    if (auto st = repo_->SoftDeleteUser(tx, id); !st) {
      return Fail(st.error().Wrap("deactivate user"));
    }
    return Ok();
  });
}

Status StaffService::AssignRoleToUser(uint64_t user_id, uint64_t role_id) {
  if (user_id == 0 || role_id == 0) return Fail(ErrInvalid("invalid user or role id"));
  // Not wrapped in keepingAnAssigner, since adding a role cannot take the assign-role permission
  // from anyone.
  return db_->InTx([&](db::Tx& tx) -> Status {
    auto user = repo_->FindActiveUserByID(tx, user_id);
    if (!user) return Fail(user.error().Wrap("find user"));
    // System users and, below, system roles answer as not found, so a system role cannot be handed
    // out this way.
    if (!*user || (*user)->is_system) return Fail(ErrNotFound());
    auto role = repo_->FindRoleByID(tx, role_id);
    if (!role) return Fail(role.error().Wrap("find role"));
    if (!*role || (*role)->is_system) return Fail(ErrNotFound());
    if (auto st = repo_->LinkUserRole(tx, user_id, role_id); !st) {
      return Fail(st.error().Wrap("assign role to user"));
    }
    return Ok();
  });
}

Status StaffService::RemoveRoleFromUser(uint64_t user_id, uint64_t role_id) {
  if (user_id == 0 || role_id == 0) return Fail(ErrInvalid("invalid user or role id"));
  // The user's row is locked first, so two removals at once count one after the other and the
  // user always keeps a role.
  return keepingAnAssigner([&](db::Tx& tx) -> Status {
    auto user = repo_->LockActiveUser(tx, user_id);
    if (!user) return Fail(user.error().Wrap("find user"));
    if (!*user || (*user)->is_system) return Fail(ErrNotFound());
    auto count = repo_->CountUserRoles(tx, user_id);
    if (!count) return Fail(count.error().Wrap("count user roles"));
    // With two roles a removal goes through and leaves one; the next is refused. To swap a user's
    // only role, assign the new one first and then remove the old.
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

Result<std::vector<User>> StaffService::ListUsers() {
  return db_->ReadTx([&](db::Tx& tx) { return repo_->ListUsersWithAccess(tx); });
}

Result<std::vector<StaffMember>> StaffService::ListStaff() { return repo_->ListStaff(*db_); }

Result<std::string> StaffService::ResetUserPassword(
    uint64_t user_id, const std::set<std::string>& caller_permissions) {
  if (user_id == 0) return Fail(ErrInvalid("invalid user id"));
  // Prepared before the transaction, so the user's row is not locked while the slow hash runs.
  std::string temp = security::GenerateTemporaryPassword();
  auto hash = security::HashPassword(temp);
  if (!hash) return Fail(hash.error().Wrap("hash password"));
  auto st = db_->InTx([&](db::Tx& tx) -> Status {
    auto user = repo_->LockActiveUser(tx, user_id);
    if (!user) return Fail(user.error().Wrap("find user"));
    if (!*user || (*user)->is_system) return Fail(ErrNotFound());
    // Read under the user's row lock, so the check and the reset see the same account.
    auto access = repo_->GetUserByIDWithAccess(tx, user_id);
    if (!access) return Fail(access.error().Wrap("find user"));
    if (!*access) return Fail(ErrNotFound());
    // The caller must hold every permission of the account, as the returned password lets him sign
    // in as that user. A caller with {a, b} may reset an account with {a}, but not one with {a,
    // c}. An account without permissions passes for any caller.
    for (const auto& role : (*access)->roles) {
      for (const auto& p : role.permissions) {
        if (!caller_permissions.contains(p.key)) {
          return Fail(Error(ErrorKind::kForbidden,
                            "forbidden: the account holds permissions you do not hold"));
        }
      }
    }
    auto set = repo_->SetPassword(tx, user_id, *hash, true);
    if (!set) return Fail(set.error());
    if (*set == 0) return Fail(ErrNotFound());
    // Revoked in the same transaction as the new password, so sessions opened with the old one
    // cannot be refreshed once it is replaced.
    if (auto st = repo_->RevokeAllUserRefreshTokens(tx, user_id, clock_->Now()); !st) {
      return Fail(st.error().Wrap("revoke all user refresh tokens"));
    }
    return Ok();
  });
  // The plain password is returned only when the transaction succeeded; otherwise it would not
  // match the stored hash.
  if (!st) return Fail(st.error());
  return temp;
}

// ---- bootstrap

Status StaffService::ensureRole(std::string_view name, std::string_view description,
                                const std::vector<std::string_view>& keys, bool add_missing) {
  // Tries to create the role and reads a conflict as "already there", so seeding can be repeated.
  // CreateRole takes owned strings, hence the copy.
  std::vector<std::string> list(keys.begin(), keys.end());
  auto created = CreateRole(name, description, 0, list);
  if (created) return Ok();
  if (created.error().kind != ErrorKind::kConflict) return Fail(created.error());
  // Without add_missing an existing role is left exactly as it is, including permissions that
  // staff have since removed from it.
  if (!add_missing) return Ok();
  auto role = db_->ReadTx([&](db::Tx& tx) { return repo_->FindRoleByName(tx, name); });
  if (!role) return Fail(role.error());
  if (!*role) return Fail(ErrNotFound());
  std::set<std::string> have;
  for (const auto& p : (*role)->permissions) have.insert(p.key);
  // Only adds: a role with {a, b} and wanted keys {b, c} gains c and keeps a. The keys are
  // compared and looked up as given, so the built-in lists must hold them in normalized form.
  for (auto key : keys) {
    if (have.contains(std::string(key))) continue;
    auto p = repo_->FindPermissionByKey(*db_, key);
    if (!p) return Fail(p.error());
    if (!*p) return Fail(ErrInvalid("permission " + Quote(key) + " does not exist"));
    if (auto st = repo_->LinkRolePermission(*db_, (*role)->id, (*p)->id); !st) return st;
  }
  return Ok();
}

// Can be run again: existing permissions, roles and the user are reused. A blank email, name or
// password means no administrator is configured, so nothing is done, not even the seeding, and the
// result is Ok.
Status StaffService::BootstrapAdmin(std::string_view email, std::string_view name,
                                    std::string_view password, std::string_view phone) {
  std::string e = NormalizeEmail(email);
  std::string n = Trim(name);
  std::string pw = Trim(password);
  std::string ph = Trim(phone);
  if (e.empty() || n.empty() || pw.empty()) return Ok();

  // The permissions must be stored before the roles below, because creating a role fails on a key
  // that does not exist.
  for (const auto& def : PermissionCatalogue()) {
    auto p = CreatePermission(def.key, def.description);
    if (!p && p.error().kind != ErrorKind::kConflict) return Fail(p.error());
  }
  // add_missing is true here, so an existing admin role picks up keys that were added to its
  // built-in list.
  if (auto st = ensureRole("admin", "system administrator", AdminRoleKeys(), true); !st) {
    return st;
  }
  auto admin_role = db_->ReadTx([&](db::Tx& tx) { return repo_->FindRoleByName(tx, "admin"); });
  if (!admin_role) return Fail(admin_role.error());
  if (!*admin_role) return Fail(ErrNotFound());

  auto user = repo_->FindActiveUserByEmail(*db_, e);
  if (!user) return Fail(user.error());
  uint64_t user_id = 0;
  std::string stored_phone;
  // An existing account keeps its name and password; the configured password serves only to create
  // a new one.
  if (*user) {
    user_id = (*user)->id;
    stored_phone = (*user)->phone;
  } else {
    auto hash = security::HashPassword(pw);
    if (!hash) return Fail(hash.error().Wrap("hash password"));
    // Run outside a transaction on purpose of the retry below: in PostgreSQL a failed insert would
    // block further statements in the same transaction, and the second lookup could not run.
    auto id = repo_->InsertUser(*db_, e, n, ph, *hash, false, false);
    if (id) {
      user_id = *id;
      stored_phone = ph;
    } else if (db::IsUniqueViolation(id.error())) {
      // Someone else inserted the same email between the lookup and the insert, so that account is
      // used instead.
      auto again = repo_->FindActiveUserByEmail(*db_, e);
      if (!again) return Fail(again.error());
      if (!*again) return Fail(ErrNotFound());
      user_id = (*again)->id;
      stored_phone = (*again)->phone;
    } else {
      return Fail(id.error());
    }
  }
  // A configured phone overwrites a different stored one, while a blank one leaves the stored
  // number alone. A user just created with `ph` needs no update.
  if (!ph.empty() && ph != stored_phone) {
    if (auto st = repo_->UpdatePhone(*db_, user_id, ph); !st) return st;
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
  // add_missing is false here, unlike for admin: these roles are starting points, and later
  // changes by staff survive another run.
  for (const auto& [role_name, def] : seeded) {
    if (auto st = ensureRole(role_name, def.first, *def.second, false); !st) {
      return Fail(st.error().Wrap("seed role " + Quote(role_name)));
    }
  }
  return Ok();
}

// Like BootstrapAdmin it can be repeated and does nothing when the email, name or password is
// blank. It brings the role up to date first, then the user, and links the two last.
Status StaffService::BootstrapSuperAdmin(std::string_view email, std::string_view name,
                                         std::string_view password) {
  std::string e = NormalizeEmail(email);
  std::string n = Trim(name);
  std::string pw = Trim(password);
  if (e.empty() || n.empty() || pw.empty()) return Ok();

  // This list is the source of the role's permissions, so one created later is linked only when
  // this runs again.
  auto perms = repo_->ListPermissions(*db_);
  if (!perms) return Fail(perms.error());
  auto role = db_->ReadTx([&](db::Tx& tx) { return repo_->FindRoleByName(tx, "super_admin"); });
  if (!role) return Fail(role.error());
  uint64_t role_id = 0;
  if (!*role) {
    // The role and its links commit together, so a failure part way leaves no super_admin role
    // with only some permissions.
    auto id = db_->InTx([&](db::Tx& tx) -> Result<uint64_t> {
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
    // Marking an existing role as system puts it out of reach of UpdateRole, DeleteRole and
    // AssignRoleToUser, which treat system roles as not found.
    if (!(*role)->is_system) {
      if (auto st = repo_->MarkRoleSystem(*db_, role_id); !st) return st;
    }
    // Links only what is missing: with permissions 1, 2, 3 listed and 1, 2 held, just 3 is added.
    std::set<uint64_t> have;
    for (const auto& p : (*role)->permissions) have.insert(p.id);
    for (const auto& p : *perms) {
      if (have.contains(p.id)) continue;
      if (auto st = repo_->LinkRolePermission(*db_, role_id, p.id); !st) return st;
    }
  }

  auto user = repo_->FindActiveUserByEmail(*db_, e);
  if (!user) return Fail(user.error());
  uint64_t user_id = 0;
  if (!*user) {
    auto hash = security::HashPassword(pw);
    if (!hash) return Fail(hash.error().Wrap("hash super admin password"));
    auto id = repo_->InsertUser(*db_, e, n, "", *hash, false, true);
    if (!id) return Fail(id.error());
    user_id = *id;
  } else {
    // An existing account keeps its password and name and is only marked as system, after which
    // DeleteUser and ResetUserPassword no longer find it.
    user_id = (*user)->id;
    if (!(*user)->is_system) {
      if (auto st = repo_->MarkUserSystem(*db_, user_id); !st) return st;
    }
  }
  // Linked through the repository directly, because AssignRoleToUser refuses system users and
  // system roles, and both are system here.
  return repo_->LinkUserRole(*db_, user_id, role_id);
}

}  // namespace dorvex::identity
