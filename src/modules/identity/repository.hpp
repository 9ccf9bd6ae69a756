#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "modules/identity/model.hpp"

namespace dorvex::identity {

// A stored refresh token or reset PIN row that is still usable.
struct TokenRow {
  uint64_t id = 0;
  uint64_t user_id = 0;
};

// A member of staff as other modules list them (housekeeping assignment).
struct StaffMember {
  uint64_t id = 0;
  std::string name;
};

// SQL of the identity tables. Every method runs on the executor it is given, so a statement
// always belongs to its caller's transaction. Look-ups that may find nothing answer an empty
// optional. Failures are the database's errors, classified by SQLSTATE: the services decide what
// a unique or foreign-key violation means. Times that decide (token expiry) come from the
// caller's clock, never from the database's NOW().
class Repository {
 public:
  // Permissions.
  Result<Permission> CreatePermission(db::Executor& q, std::string_view key,
                                      std::string_view description);
  Result<std::optional<Permission>> FindPermissionByKey(db::Executor& q, std::string_view key);
  Result<std::vector<Permission>> ListPermissions(db::Executor& q);

  // Roles (with their permissions).
  Result<std::optional<Role>> FindRoleByName(db::Executor& q, std::string_view name);
  Result<std::optional<Role>> FindRoleByID(db::Executor& q, uint64_t id);
  Result<std::vector<Role>> ListRoles(db::Executor& q);  // non-system, by id
  Result<uint64_t> InsertRole(db::Executor& q, std::string_view name,
                              std::string_view description, uint64_t created_by_id,
                              bool is_system);
  Status UpdateRole(db::Executor& q, uint64_t id, std::string_view name,
                    std::string_view description);
  Status ReplaceRolePermissions(db::Executor& q, uint64_t role_id,
                                const std::vector<uint64_t>& permission_ids);
  Status LinkRolePermission(db::Executor& q, uint64_t role_id, uint64_t permission_id);
  Status ClearRolePermissions(db::Executor& q, uint64_t role_id);
  Status DeleteRole(db::Executor& q, uint64_t role_id);
  Status MarkRoleSystem(db::Executor& q, uint64_t role_id);
  Result<int64_t> CountRoleHolders(db::Executor& q, uint64_t role_id);  // user_roles rows

  // Users. "Active" means not soft-deleted.
  Result<std::optional<User>> FindActiveUserByEmail(db::Executor& q, std::string_view email);
  Result<std::optional<User>> FindDeletedUserByEmail(db::Executor& q, std::string_view email);
  Result<std::optional<User>> FindActiveUserByID(db::Executor& q, uint64_t id);
  // Locks the active user's row until the transaction ends.
  Result<std::optional<User>> LockActiveUser(db::Executor& q, uint64_t id);
  Result<std::optional<User>> GetUserByIDWithAccess(db::Executor& q, uint64_t id);
  Result<std::optional<User>> GetUserByEmailWithAccess(db::Executor& q, std::string_view email);
  Result<std::vector<User>> ListUsersWithAccess(db::Executor& q);  // non-system, active, by id
  // Active, non-system users by name: id and name only.
  Result<std::vector<StaffMember>> ListStaff(db::Executor& q);
  Result<uint64_t> InsertUser(db::Executor& q, std::string_view email, std::string_view name,
                              std::string_view phone, std::string_view password_hash,
                              bool password_change_required, bool is_system);
  Status RestoreUser(db::Executor& q, uint64_t id, std::string_view name, std::string_view phone,
                     std::string_view password_hash);
  Status ReplaceUserRoles(db::Executor& q, uint64_t user_id,
                          const std::vector<uint64_t>& role_ids);
  Status LinkUserRole(db::Executor& q, uint64_t user_id, uint64_t role_id);
  Result<int64_t> UnlinkUserRole(db::Executor& q, uint64_t user_id, uint64_t role_id);
  Result<int64_t> CountUserRoles(db::Executor& q, uint64_t user_id);
  Result<std::vector<uint64_t>> UserRoleIDs(db::Executor& q, uint64_t user_id);
  Result<int64_t> UpdateUserProfile(db::Executor& q, uint64_t id, std::string_view name,
                                    std::string_view phone);
  Status UpdatePhone(db::Executor& q, uint64_t id, std::string_view phone);
  Status MarkUserSystem(db::Executor& q, uint64_t id);
  Status ClearUserRoles(db::Executor& q, uint64_t user_id);
  Status SoftDeleteUser(db::Executor& q, uint64_t user_id);
  // Stores the hash with the given must-change flag; answers the rows touched (0: no such
  // active user).
  Result<int64_t> SetPassword(db::Executor& q, uint64_t user_id, std::string_view password_hash,
                              bool change_required = false);
  Result<int64_t> CountUsers(db::Executor& q);  // non-system
  // Active, non-system users holding `key` through any of their roles.
  Result<int64_t> CountUsersWithPermission(db::Executor& q, std::string_view key);
  Result<std::vector<std::string>> GetEmailsByPermission(db::Executor& q, std::string_view key);
  Result<std::vector<std::string>> GetPhonesByPermission(db::Executor& q, std::string_view key);

  // Refresh tokens (by hash).
  Status InsertRefreshToken(db::Executor& q, uint64_t user_id, std::string_view token_hash,
                            Instant expires_at);
  Result<std::optional<TokenRow>> FindValidRefreshToken(db::Executor& q,
                                                        std::string_view token_hash, Instant now);
  // Answers 1 when this call revoked it, 0 when it was already revoked.
  Result<int64_t> RevokeRefreshToken(db::Executor& q, uint64_t id, Instant now);
  Status RevokeAllUserRefreshTokens(db::Executor& q, uint64_t user_id, Instant now);
  Status DeleteUserRefreshTokens(db::Executor& q, uint64_t user_id);
  Result<int64_t> DeleteExpiredRefreshTokens(db::Executor& q, Instant now);

  // Reset PINs (by keyed hash).
  Status DeleteUserResetTokens(db::Executor& q, uint64_t user_id);
  Result<bool> ResetTokenHashTaken(db::Executor& q, std::string_view token_hash);
  Status InsertResetToken(db::Executor& q, uint64_t user_id, std::string_view token_hash,
                          Instant expires_at);
  // Marks the valid PIN row with this hash used and answers it; nothing when there is none or
  // another request claimed it first. The conditional update makes exactly one caller win.
  Result<std::optional<TokenRow>> ClaimResetToken(db::Executor& q, std::string_view token_hash,
                                                  Instant now);

  // Recovery keys.
  Status ReplaceRecoveryKey(db::Executor& q, uint64_t user_id, std::string_view key_hash);
  Result<std::optional<std::string>> FindRecoveryKeyHash(db::Executor& q, uint64_t user_id);
  // Removes the user's key row if it still holds `key_hash`: 1 for the one caller that claimed
  // it, 0 when it was already used or replaced.
  Result<int64_t> ClaimRecoveryKey(db::Executor& q, uint64_t user_id, std::string_view key_hash);
};

}  // namespace dorvex::identity
