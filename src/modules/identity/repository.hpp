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

// SQL of the identity tables. Look-ups that may find nothing answer an empty optional; a unique
// violation on insert is the module's conflict error. Methods taking a Tx run in it.
class Repository {
 public:
  explicit Repository(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}
  db::Database& DB() { return *db_; }

  // Permissions.
  Result<Permission> CreatePermission(std::string_view key, std::string_view description);
  Result<std::optional<Permission>> FindPermissionByKey(std::string_view key);
  Result<std::optional<Permission>> FindPermissionByKey(db::Tx& tx, std::string_view key);
  Result<std::vector<Permission>> ListPermissions();

  // Roles (with their permissions).
  Result<std::optional<Role>> FindRoleByName(std::string_view name);
  Result<std::optional<Role>> FindRoleByID(uint64_t id);
  Result<std::optional<Role>> FindRoleByID(db::Tx& tx, uint64_t id);
  Result<std::vector<Role>> ListRoles();  // non-system, by id
  Result<uint64_t> InsertRole(db::Tx& tx, std::string_view name, std::string_view description,
                              uint64_t created_by_id, bool is_system);
  Status UpdateRole(db::Tx& tx, uint64_t id, std::string_view name, std::string_view description);
  Status ReplaceRolePermissions(db::Tx& tx, uint64_t role_id,
                                const std::vector<uint64_t>& permission_ids);
  Status LinkRolePermission(db::Tx& tx, uint64_t role_id, uint64_t permission_id);
  Status LinkRolePermission(uint64_t role_id, uint64_t permission_id);
  Status ClearRolePermissions(db::Tx& tx, uint64_t role_id);
  Status DeleteRole(db::Tx& tx, uint64_t role_id);
  Status MarkRoleSystem(uint64_t role_id);

  // Users. "Active" means not soft-deleted.
  Result<std::optional<User>> FindActiveUserByEmail(std::string_view email);
  Result<std::optional<User>> FindDeletedUserByEmail(std::string_view email);
  Result<std::optional<User>> FindActiveUserByID(uint64_t id);
  // Locks the active user's row until the transaction ends.
  Result<std::optional<User>> LockActiveUser(db::Tx& tx, uint64_t id);
  Result<std::optional<User>> GetUserByIDWithAccess(uint64_t id);
  Result<std::optional<User>> GetUserByEmailWithAccess(std::string_view email);
  Result<std::vector<User>> ListUsersWithAccess();  // non-system, active, by id
  Result<uint64_t> InsertUser(db::Tx& tx, std::string_view email, std::string_view name,
                              std::string_view phone, std::string_view password_hash,
                              bool password_change_required, bool is_system);
  Result<uint64_t> InsertUser(std::string_view email, std::string_view name, std::string_view phone,
                              std::string_view password_hash, bool password_change_required,
                              bool is_system);
  Status RestoreUser(db::Tx& tx, uint64_t id, std::string_view name, std::string_view phone,
                     std::string_view password_hash);
  Status ReplaceUserRoles(db::Tx& tx, uint64_t user_id, const std::vector<uint64_t>& role_ids);
  Status LinkUserRole(uint64_t user_id, uint64_t role_id);
  Status LinkUserRole(db::Tx& tx, uint64_t user_id, uint64_t role_id);
  Result<int64_t> UnlinkUserRole(db::Tx& tx, uint64_t user_id, uint64_t role_id);
  Result<int64_t> CountUserRoles(db::Tx& tx, uint64_t user_id);
  Result<std::vector<uint64_t>> UserRoleIDs(uint64_t user_id);
  Result<int64_t> UpdateUserProfile(uint64_t id, std::string_view name, std::string_view phone);
  Status UpdatePhone(uint64_t id, std::string_view phone);
  Status MarkUserSystem(uint64_t id);
  Status ClearUserRoles(db::Tx& tx, uint64_t user_id);
  Status SoftDeleteUser(db::Tx& tx, uint64_t user_id);
  Result<int64_t> SetPassword(uint64_t user_id, std::string_view password_hash);
  Result<int64_t> CountUsers();  // non-system
  Result<std::vector<std::string>> GetEmailsByPermission(std::string_view key);
  Result<std::vector<std::string>> GetPhonesByPermission(std::string_view key);

  // Refresh tokens (by hash).
  Status InsertRefreshToken(uint64_t user_id, std::string_view token_hash,
                            std::chrono::seconds lifetime);
  Result<std::optional<TokenRow>> FindValidRefreshToken(std::string_view token_hash);
  // Answers 1 when this call revoked it, 0 when it was already revoked.
  Result<int64_t> RevokeRefreshToken(uint64_t id);
  Status RevokeAllUserRefreshTokens(uint64_t user_id);
  Status DeleteUserRefreshTokens(db::Tx& tx, uint64_t user_id);
  Result<int64_t> DeleteExpiredRefreshTokens();

  // Reset PINs (by keyed hash).
  Status DeleteUserResetTokens(db::Tx& tx, uint64_t user_id);
  Result<bool> ResetTokenHashTaken(db::Tx& tx, std::string_view token_hash);
  Status InsertResetToken(db::Tx& tx, uint64_t user_id, std::string_view token_hash,
                          std::chrono::seconds lifetime);
  Result<std::optional<TokenRow>> FindValidResetToken(std::string_view token_hash);
  // Answers 1 when this call used it, 0 when another already had.
  Result<int64_t> MarkResetTokenUsed(uint64_t id);

  // Recovery keys.
  Status ReplaceRecoveryKey(db::Tx& tx, uint64_t user_id, std::string_view key_hash);
  Result<std::optional<std::string>> FindRecoveryKeyHash(uint64_t user_id);

 private:
  std::shared_ptr<db::Database> db_;
};

}  // namespace dorvex::identity
