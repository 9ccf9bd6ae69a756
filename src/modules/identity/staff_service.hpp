#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/values/clock.hpp"
#include "modules/identity/messages.hpp"
#include "modules/identity/model.hpp"
#include "modules/identity/repository.hpp"

namespace dorvex::identity {

// Staff accounts, roles and permissions, and the accounts made at start-up. A change that would
// leave no active user able to assign roles (removing a role from a user, deleting a user,
// changing a role's permissions, deleting a role) is refused with ErrNoAssigner.
class StaffService {
 public:
  StaffService(std::shared_ptr<db::Database> db, std::shared_ptr<Repository> repo,
               std::shared_ptr<AccountMessages> messages, std::shared_ptr<const Clock> clock);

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
  // Conflict "role is assigned to users" while any user holds it.
  Status DeleteRole(uint64_t id);
  Result<std::vector<Role>> ListRoles();
  Result<OnboardResult> OnboardUser(std::string_view email, std::string_view name,
                                    std::string_view phone, const std::vector<uint64_t>& role_ids);
  Status UpdateUser(uint64_t id, std::string_view name, std::string_view phone);
  Status DeleteUser(uint64_t id);
  Status AssignRoleToUser(uint64_t user_id, uint64_t role_id);
  Status RemoveRoleFromUser(uint64_t user_id, uint64_t role_id);
  Result<std::vector<User>> ListUsers();
  // Active, non-system users by name, for assigning housekeeping work.
  Result<std::vector<StaffMember>> ListStaff();
  // A new temporary password (as at onboarding) that must be changed at the next sign-in; the
  // user's sessions end. "not found" for an absent, deleted or system user. A caller whose
  // `caller_permissions` lack any permission the account holds is refused (forbidden): a reset
  // hands over the account, so it must not lift anyone above their own rights.
  Result<std::string> ResetUserPassword(uint64_t user_id,
                                        const std::set<std::string>& caller_permissions);

 private:
  Result<std::vector<uint64_t>> resolveKeys(db::Executor& q, const std::vector<std::string>& keys);
  Status ensureRole(std::string_view name, std::string_view description,
                    const std::vector<std::string_view>& keys, bool add_missing);
  // Runs `change` in one transaction that keeps at least one active user able to assign roles.
  Status keepingAnAssigner(const std::function<Status(db::Tx&)>& change);

  std::shared_ptr<db::Database> db_;
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<AccountMessages> messages_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace dorvex::identity
