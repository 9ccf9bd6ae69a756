#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/kit/errors.hpp"
#include "core/json/binding.hpp"
#include "core/openapi/doc.hpp"
#include "core/values/date.hpp"

namespace dorvex::identity {

struct Permission {
  uint64_t id = 0;
  std::string key;
  std::string description;
  Instant created_at{};
  Instant updated_at{};
};

struct Role {
  uint64_t id = 0;
  std::string name;
  std::string description;
  uint64_t created_by_id = 0;
  bool is_system = false;  // never written to JSON
  std::vector<Permission> permissions;
  Instant created_at{};
  Instant updated_at{};
};

struct User {
  uint64_t id = 0;
  std::string email;
  std::string name;
  std::string phone;
  std::string password_hash;  // never written to JSON
  bool password_change_required = false;
  bool is_system = false;  // never written to JSON
  std::vector<Role> roles;
  Instant created_at{};
  Instant updated_at{};
};

nlohmann::json ToJson(const Permission& p);
nlohmann::json ToJson(const Role& r);  // `permissions` left out when empty
nlohmann::json ToJson(const User& u);  // `roles` left out when empty
// The schemas of what the ToJson functions write, for the API document.
openapi::Schema PermissionSchema();
openapi::Schema RoleSchema();
openapi::Schema UserSchema();

// A token pair and the user it was issued to.
struct AuthResult {
  std::string access_token;
  std::string refresh_token;
  User user;
};

struct RecoverResult {
  std::string AccessToken;
  std::string RefreshToken;
  User user;
  std::string RecoveryKey;
};

struct OnboardResult {
  User user;
  std::string temp_password;
};

// Errors of this module that callers tell apart. Each is the text alone or "text: detail".
using namespace kit::errors;  // ErrInvalid, ErrNotFound, ErrConflict and their texts
inline constexpr std::string_view kInvalidCredentials = "invalid credentials";
inline constexpr std::string_view kLastRole = "user must have at least one role";
inline constexpr size_t kMinPasswordLength = 8;
// The password policy of recovery, the command-line reset and first-run setup.
inline const std::string kPasswordPolicy =
    "password must be at least " + std::to_string(kMinPasswordLength) + " characters";

inline Error ErrInvalidCredentials() {
  return Error(ErrorKind::kInvalidCredentials, std::string(kInvalidCredentials));
}
inline Error ErrLastRole() { return Error(ErrorKind::kUnprocessable, std::string(kLastRole)); }
inline constexpr std::string_view kNoAssigner =
    "at least one active user must keep the right to assign roles";
inline constexpr std::string_view kNoAssignerCode = "no_assigner";
inline Error ErrNoAssigner() {
  return Error(ErrorKind::kConflict, std::string(kNoAssigner)).WithCode(std::string(kNoAssignerCode));
}
inline constexpr std::string_view kRoleInUse = "role is assigned to users";
inline Error ErrRoleInUse() { return Error(ErrorKind::kConflict, std::string(kRoleInUse)); }
inline Error ErrInvalid(std::string message) {
  return Error(ErrorKind::kInvalidInput, std::move(message));
}
// The permission the last-assigner rule keeps with at least one active user.
inline constexpr std::string_view kAssignRolePermission = "users:assign_role";

// Trimmed and lower-cased.
std::string NormalizeEmail(std::string_view email);
inline constexpr std::string_view kPasswordPolicyCode = "password_policy";
inline Error ErrPasswordPolicy() {
  return Error(ErrorKind::kInvalidInput, kPasswordPolicy).WithCode(std::string(kPasswordPolicyCode));
}

struct PermissionDef {
  std::string_view key;
  std::string_view description;
};
// The 40 permission codes in seeding order.
const std::vector<PermissionDef>& PermissionCatalogue();
// Codes of the seeded roles.
const std::vector<std::string_view>& AdminRoleKeys();  // every code but ai:credits:manage
const std::vector<std::string_view>& POSOperatorKeys();
const std::vector<std::string_view>& FrontDeskKeys();

inline constexpr std::string_view kLocationPermissionPrefix = "inventory:location:";

// Request records with their binding rules.
struct LoginRequest {
  std::string Email;
  std::string Password;
};
struct RefreshRequest {
  std::string RefreshToken;
};
struct PasswordResetRequest {
  std::string Email;
};
struct PasswordResetConfirmRequest {
  std::string Token;
  std::string NewPassword;
  std::string ConfirmPassword;
};
struct ChangePasswordRequest {
  std::string CurrentPassword;
  std::string NewPassword;
  std::string ConfirmPassword;
};
struct RecoverRequest {
  std::string Email;
  std::string RecoveryKey;
  std::string NewPassword;
};
struct CreatePermissionRequest {
  std::string Key;
  std::string Description;
};
struct RoleRequest {
  std::string Name;
  std::string Description;
  std::vector<std::string> PermissionKeys;
};
struct OnboardUserRequest {
  std::string Email;
  std::string Name;
  std::string Phone;
  std::vector<uint64_t> RoleIDs;
};
struct UpdateUserRequest {
  std::string Name;
  std::string Phone;
};

const json::Record<LoginRequest>& LoginRequestRecord();
const json::Record<RefreshRequest>& RefreshRequestRecord();
const json::Record<PasswordResetRequest>& PasswordResetRequestRecord();
const json::Record<PasswordResetConfirmRequest>& PasswordResetConfirmRequestRecord();
const json::Record<ChangePasswordRequest>& ChangePasswordRequestRecord();
const json::Record<RecoverRequest>& RecoverRequestRecord();
const json::Record<CreatePermissionRequest>& CreatePermissionRequestRecord();
const json::Record<RoleRequest>& RoleRequestRecord();
const json::Record<OnboardUserRequest>& OnboardUserRequestRecord();
const json::Record<UpdateUserRequest>& UpdateUserRequestRecord();

}  // namespace dorvex::identity
