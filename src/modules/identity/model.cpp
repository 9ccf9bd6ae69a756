/*
 * Turns permissions, roles and users into JSON, describes that JSON for the API document, lists
 * the permission codes and binds request bodies to structs. The ToJson functions nest, a user
 * writing its roles and each role its permissions, and the schema functions nest the same way, so
 * a field changed in one set must be changed in the other. The admin key list is derived from the
 * catalogue, while the two other role lists are written out by hand. Catalogue, key lists and
 * records are function-local statics, built on the first call and then handed out by const
 * reference.
 */
#include "modules/identity/model.hpp"

#include "core/values/text.hpp"

namespace dorvex::identity {

std::string NormalizeEmail(std::string_view email) { return text::Lower(text::Trim(email)); }

namespace {

// The ToJson functions all send their times through here, which keeps one text format for every
// timestamp.
nlohmann::json time(Instant t) { return FormatRfc3339Nano(t); }

}  // namespace

nlohmann::json ToJson(const Permission& p) {
  // nlohmann reads a braced list of pairs that start with a string as an object; an entry of
  // another shape would turn the whole value into an array.
  return {{"id", p.id},
          {"key", p.key},
          {"description", p.description},
          {"created_at", time(p.created_at)},
          {"updated_at", time(p.updated_at)}};
}

nlohmann::json ToJson(const Role& r) {
  nlohmann::json j = {{"id", r.id},
                      {"name", r.name},
                      {"description", r.description},
                      {"created_by_id", r.created_by_id},
                      {"created_at", time(r.created_at)},
                      {"updated_at", time(r.updated_at)}};
  // A role with no permissions gets no key at all, not an empty array, so readers must treat a
  // missing key as an empty list.
  if (!r.permissions.empty()) {
    // The inner assignment returns a reference to the element inside j, so push_back fills the
    // array in place and nothing has to be copied back.
    auto& list = j["permissions"] = nlohmann::json::array();
    for (const auto& p : r.permissions) list.push_back(ToJson(p));
  }
  return j;
}

nlohmann::json ToJson(const User& u) {
  nlohmann::json j = {{"id", u.id},
                      {"email", u.email},
                      {"name", u.name},
                      {"phone", u.phone},
                      {"password_change_required", u.password_change_required},
                      {"created_at", time(u.created_at)},
                      {"updated_at", time(u.updated_at)}};
  // Same rule as for a role's permissions. A user with two roles gets an array of two objects, and
  // either of them may lack its own `permissions` key.
  if (!u.roles.empty()) {
    auto& list = j["roles"] = nlohmann::json::array();
    for (const auto& r : u.roles) list.push_back(ToJson(r));
  }
  return j;
}

openapi::Schema PermissionSchema() {
  using namespace openapi;
  // These keys mirror ToJson(const Permission&), which writes all five every time; that is why no
  // second list is passed here, as it is for roles and users.
  return Ref("Permission", Object({{"id", Integer()},
                                   {"key", String()},
                                   {"description", String()},
                                   {"created_at", DateTime()},
                                   {"updated_at", DateTime()}}));
}

openapi::Schema RoleSchema() {
  using namespace openapi;
  // The second argument to Object names `permissions`, the one key that ToJson(const Role&) may
  // leave out.
  return Ref("Role", Object({{"id", Integer()},
                             {"name", String()},
                             {"description", String()},
                             {"created_by_id", Integer()},
                             {"created_at", DateTime()},
                             {"updated_at", DateTime()},
                             {"permissions", ArrayOf(PermissionSchema())}},
                            {"permissions"}));
}

openapi::Schema UserSchema() {
  using namespace openapi;
  // As in RoleSchema, the trailing list names the key that can be missing, here `roles`. The
  // password hash and the system flag have no entry because ToJson does not write them.
  return Ref("User", Object({{"id", Integer()},
                             {"email", String()},
                             {"name", String()},
                             {"phone", String()},
                             {"password_change_required", Boolean()},
                             {"created_at", DateTime()},
                             {"updated_at", DateTime()},
                             {"roles", ArrayOf(RoleSchema())}},
                            {"roles"}));
}

// A code added here also reaches AdminRoleKeys unless it is excluded there. The entries are views
// of string literals, so they stay valid for the whole run. "users:assign_role" must stay spelled
// like kAssignRolePermission, which names the same permission.
const std::vector<PermissionDef>& PermissionCatalogue() {
  static const std::vector<PermissionDef> catalogue = {
      {"permissions:create", "create permissions"},
      {"roles:create", "create roles"},
      {"users:create", "create users"},
      {"users:assign_role", "assign roles to users"},
      {"inventory:items:manage",
       "manage inventory items, categories, locations, suppliers, recipes, and adjustment "
       "tickets"},
      {"inventory:purchase_orders:manage", "create and manage purchase orders"},
      {"inventory:purchase_orders:approve", "approve or reject purchase orders"},
      {"inventory:requisitions:manage",
       "create and fulfil stock transfer requests between locations"},
      {"inventory:requisitions:approve", "approve or reject internal stock requisitions"},
      {"inventory:stock:adjust", "directly adjust inventory stock levels"},
      {"inventory:stock:approve", "approve or reject stock adjustment tickets"},
      {"rooms:manage", "create and manage room types and rooms"},
      {"housekeeping:manage", "create and manage housekeeping workflows"},
      {"reservations:view", "view reservations and guest details"},
      {"reservations:manage", "create and manage reservations, check-in, and check-out"},
      {"reservations:approve", "approve reservations"},
      {"billing:view", "view bills and payment history"},
      {"billing:manage", "create bills, record payments, finalize, and void"},
      {"pos:menu:manage", "create and manage POS menu items"},
      {"pos:orders:view", "view POS orders"},
      {"pos:orders:manage", "create and manage POS orders"},
      {"pos:comp", "create complimentary (no-charge / house) POS orders"},
      {"cashbook:manage", "create and manage cashbook entries"},
      {"settings:manage", "manage business settings, tax, discount, and logo"},
      {"reports:view", "view reports and analytics"},
      {"rooms:view", "read-only access to room list and occupied rooms"},
      {"inventory:department:manage", "manage inventory for assigned department locations only"},
      {"page:dashboard", "show Dashboard page in sidebar navigation"},
      {"page:pos", "show POS page in sidebar navigation"},
      {"page:menu", "show Menu page in sidebar navigation"},
      {"page:billing", "show Billing page in sidebar navigation"},
      {"page:reservations", "show Reservations page in sidebar navigation"},
      {"page:rooms", "show Rooms page in sidebar navigation"},
      {"page:accounting", "show Accounting page in sidebar navigation"},
      {"page:reports", "show Reports page in sidebar navigation"},
      {"page:settings", "show Settings page in sidebar navigation"},
      {"page:access", "show Access Control page in sidebar navigation"},
      {"page:inventory", "show Inventory section in sidebar navigation"},
      {"ai:assistant:use", "use the AI inventory assistant"},
      {"ai:credits:manage", "top up and audit system AI credits (software vendor only)"},
  };
  return catalogue;
}

const std::vector<std::string_view>& AdminRoleKeys() {
  // The lambda runs once, on the first call, and PermissionCatalogue builds its own static when
  // asked, so the order in which source files are initialized does not matter.
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> out;
    for (const auto& p : PermissionCatalogue()) {
      // One code is held back: 40 catalogue entries give 39 admin keys, in catalogue order.
      if (p.key != "ai:credits:manage") out.push_back(p.key);
    }
    return out;
  }();
  return keys;
}

// The codes repeat catalogue keys by hand and nothing here checks them, so a renamed key must be
// changed in both places. Viewing and managing are listed separately: pos:orders:manage does not
// bring pos:orders:view with it.
const std::vector<std::string_view>& POSOperatorKeys() {
  static const std::vector<std::string_view> keys = {
      "page:pos",        "page:menu",      "page:billing", "pos:orders:manage", "pos:orders:view",
      "pos:menu:manage", "billing:manage", "billing:view", "reservations:view", "rooms:view"};
  return keys;
}

// Also a handwritten copy of catalogue keys. It holds rooms:manage but not rooms:view, and neither
// this list nor the POS one includes reservations:approve.
const std::vector<std::string_view>& FrontDeskKeys() {
  static const std::vector<std::string_view> keys = {
      "page:reservations", "page:billing",   "page:rooms",   "reservations:manage",
      "reservations:view", "billing:manage", "billing:view", "rooms:manage"};
  return keys;
}

// Each Field call ties a JSON name and a struct field name to a member, followed by its rules if
// it has any. The password only has to be present: the length rule belongs to requests that set a
// new one.
const json::Record<LoginRequest>& LoginRequestRecord() {
  static const auto r = json::Record<LoginRequest>("LoginRequest")
                            .Field("email", "Email", &LoginRequest::Email, "required,email")
                            .Field("password", "Password", &LoginRequest::Password, "required");
  return r;
}

const json::Record<RefreshRequest>& RefreshRequestRecord() {
  static const auto r =
      json::Record<RefreshRequest>("RefreshRequest")
          .Field("refresh_token", "RefreshToken", &RefreshRequest::RefreshToken, "required");
  return r;
}

// This record checks only the form of the address. Whether an account exists is looked up later,
// in RequestPasswordReset, which does not tell the caller.
const json::Record<PasswordResetRequest>& PasswordResetRequestRecord() {
  static const auto r =
      json::Record<PasswordResetRequest>("PasswordResetRequest")
          .Field("email", "Email", &PasswordResetRequest::Email, "required,email");
  return r;
}

const json::Record<PasswordResetConfirmRequest>& PasswordResetConfirmRequestRecord() {
  using R = PasswordResetConfirmRequest;
  // The 8 in min=8 repeats kMinPasswordLength inside a string, so a change to the constant does
  // not reach it. The rules require confirm_password to be present but do not compare it with
  // new_password.
  static const auto r =
      json::Record<R>("PasswordResetConfirmRequest")
          .Field("token", "Token", &R::Token, "required")
          .Field("new_password", "NewPassword", &R::NewPassword, "required,min=8")
          .Field("confirm_password", "ConfirmPassword", &R::ConfirmPassword, "required");
  return r;
}

const json::Record<ChangePasswordRequest>& ChangePasswordRequestRecord() {
  using R = ChangePasswordRequest;
  // The new password follows the same rules as in a PIN reset; current_password has no length
  // rule, so an older, shorter one still passes binding.
  static const auto r =
      json::Record<R>("ChangePasswordRequest")
          .Field("current_password", "CurrentPassword", &R::CurrentPassword, "required")
          .Field("new_password", "NewPassword", &R::NewPassword, "required,min=8")
          .Field("confirm_password", "ConfirmPassword", &R::ConfirmPassword, "required");
  return r;
}

const json::Record<RecoverRequest>& RecoverRequestRecord() {
  using R = RecoverRequest;
  // The rules are looser than in the other password records. A short new_password passes binding
  // and is refused by RecoverWithKey with the password_policy code, and a malformed address simply
  // finds no account there.
  static const auto r = json::Record<R>("RecoverRequest")
                            .Field("email", "Email", &R::Email, "required")
                            .Field("recovery_key", "RecoveryKey", &R::RecoveryKey, "required")
                            .Field("new_password", "NewPassword", &R::NewPassword, "required");
  return r;
}

const json::Record<CreatePermissionRequest>& CreatePermissionRequestRecord() {
  using R = CreatePermissionRequest;
  static const auto r = json::Record<R>("CreatePermissionRequest")
                            .Field("key", "Key", &R::Key, "required")
                            .Field("description", "Description", &R::Description);
  return r;
}

const json::Record<RoleRequest>& RoleRequestRecord() {
  // Only the name is required. A body without permission_keys passes, so code that uses the record
  // must cope with an empty list.
  static const auto r =
      json::Record<RoleRequest>("RoleRequest")
          .Field("name", "Name", &RoleRequest::Name, "required")
          .Field("description", "Description", &RoleRequest::Description)
          .Field("permission_keys", "PermissionKeys", &RoleRequest::PermissionKeys);
  return r;
}

const json::Record<OnboardUserRequest>& OnboardUserRequestRecord() {
  using R = OnboardUserRequest;
  // The rules before `dive` apply to the list and those after it to each element: [] fails min=1,
  // [3,0] fails gt=0 on its second element, and [2,5] passes.
  static const auto r = json::Record<R>("OnboardUserRequest")
                            .Field("email", "Email", &R::Email, "required,email")
                            .Field("name", "Name", &R::Name, "required")
                            .Field("phone", "Phone", &R::Phone)
                            .Field("role_ids", "RoleIDs", &R::RoleIDs, "required,min=1,dive,gt=0");
  return r;
}

// There is no email field, so this request cannot carry a new address.
const json::Record<UpdateUserRequest>& UpdateUserRequestRecord() {
  static const auto r = json::Record<UpdateUserRequest>("UpdateUserRequest")
                            .Field("name", "Name", &UpdateUserRequest::Name, "required")
                            .Field("phone", "Phone", &UpdateUserRequest::Phone);
  return r;
}

}  // namespace dorvex::identity
