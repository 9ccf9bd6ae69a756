/*
 * Answers the HTTP routes for sign-in, password recovery, and the management of users, roles and
 * permissions. The Register methods tie each path to a handler method and describe its body and
 * answers for the API document; the administration routes also sit behind permission checks. A
 * handler reads path ids and body, calls the sign-in, recovery or staff service, and writes either
 * the result or an error. Errors go through ReplyError with a table of texts for that operation,
 * except where a refusal needs wording of its own. Recovery keys are used and issued only for
 * requests made on the main computer itself.
 */
#include "modules/identity/handler.hpp"

#include "core/http/auth.hpp"
#include "core/http/headers.hpp"
#include "core/kit/handler.hpp"

namespace dorvex::identity {

namespace {

using kit::Answers;
using kit::ReplyError;

// The body shared by login, refresh and password change. tokenPair() describes the same shape, so
// the two must change together.
nlohmann::json pairBody(const AuthResult& r) {
  return {{"access_token", r.access_token},
          {"refresh_token", r.refresh_token},
          {"user", {{"id", r.user.id}, {"email", r.user.email}, {"name", r.user.name}}}};
}

// E-mail addresses are trimmed and lower-cased before the rules look at them, so " A@x.lk "
// is the address a@x.lk and not a syntax error.
void normalizeEmailMember(nlohmann::json& body) {
  // A body that is no object, or an e-mail that is missing or no string, is left as it is for the
  // record's rules to judge.
  if (!body.is_object()) return;
  auto it = body.find("email");
  if (it != body.end() && it->is_string()) *it = NormalizeEmail(it->get<std::string>());
}

// Request bodies in this file are read through here, so an e-mail reaches the services already
// normalised. On an empty result the handlers return at once and write no reply of their own.
template <class T>
std::optional<T> bind(http::Context& c, const json::Record<T>& record) {
  return kit::Bind(c, record, normalizeEmailMember);
}

bool isLoopbackIp(std::string_view ip) {
  if (ip.starts_with("::ffff:")) ip.remove_prefix(7);
  return ip.starts_with("127.") || ip == "::1";
}

constexpr std::string_view kInvalidUserId = "invalid user id";
constexpr std::string_view kInvalidRoleId = "invalid role id";

// The places have fixed meanings: the general failure text, then the text for not found, then the
// one for a conflict, then error codes with a status of their own. An empty {} holds a place open
// so that the next text lands in the right one.
const Answers kLogin{"failed to sign in"};
const Answers kRefresh{"failed to refresh token"};
const Answers kLogout{"failed to log out"};
const Answers kResetRequest{"failed to request password reset"};
const Answers kResetConfirm{"failed to reset password"};
// A new password that breaks the policy is the caller's mistake, so its code is answered with 400.
const Answers kRecover{"failed to recover account", {}, {}, {{kPasswordPolicyCode, 400}}};
const Answers kMe{"failed to load user", "user not found"};
const Answers kChangePassword{"failed to change password", "user not found"};
const Answers kRecoveryKey{"failed to issue recovery key"};
const Answers kListRoles{"failed to list roles"};
const Answers kListUsers{"failed to list users"};
const Answers kListPermissions{"failed to list permissions"};
const Answers kCreatePermission{"failed to create permission", {}, "permission already exists"};
const Answers kCreateRole{"failed to create role", {}, "role already exists"};
// The last-assigner refusal keeps its own text; a taken name reads as on creation.
const Answers kUpdateRole{
    "failed to update role", "role not found", "role already exists", {{kNoAssignerCode, 409}}};
const Answers kDeleteRole{"failed to delete role", "role not found"};
// Not found is about the roles in the request here, since the user does not exist yet.
const Answers kOnboard{"failed to onboard user", "one or more roles not found",
                       "user already exists"};
const Answers kUpdateUser{"failed to update user", "user not found"};
const Answers kDeleteUser{"failed to delete user", "user not found"};
const Answers kResetUserPassword{"failed to reset password", "user not found"};
const Answers kAssignRole{"failed to assign role", "user or role not found"};
const Answers kRemoveRole{"failed to remove role", "user or role not found"};
const Answers kListStaff{"failed to list staff"};

using openapi::Doc;

openapi::Schema tokenPair() {
  using namespace openapi;
  return Ref(
      "TokenPair",
      Object({{"access_token", String()},
              {"refresh_token", String()},
              {"user", Object({{"id", Integer()}, {"email", String()}, {"name", String()}})}}));
}
// A recovered account: a token pair and the new recovery key.
openapi::Schema recovered() {
  using namespace openapi;
  // Describes the body that Recover writes by hand; a member added there belongs here too.
  return Object({{"access_token", String()},
                 {"refresh_token", String()},
                 {"recovery_key", String()},
                 {"user", Object({{"id", Integer()}, {"email", String()}, {"name", String()}})}});
}
openapi::Schema status() { return openapi::Object({{"status", openapi::String()}}); }
// User and role ids in paths are positive integers.
const openapi::Schema id{{{"type", "integer"}, {"minimum", 1}}, {}};

}  // namespace

// Decides whether a request was made on this very computer. The peer address alone is not enough,
// because a browser here can be led to this server by a page from elsewhere, so the Host and
// Origin headers must agree with it. Any doubt, such as a request without a connection, gives
// false.
bool IsLoopbackRequest(const http::Request& req) {
  if (!req.conn || !isLoopbackIp(req.conn->remote_ip)) return false;
  std::string host = req.headers.Get("Host");
  const std::string port = std::to_string(req.conn->local_port);
  bool host_ok = false;
  // The Host must name this machine together with the port the connection arrived on. With port
  // 8080, "localhost:8080" passes, while "localhost" alone and "pc.example:8080" do not, even if
  // that name resolves to 127.0.0.1.
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (http::EqualsIgnoreCase(host, std::string(name) + ":" + port)) host_ok = true;
  }
  if (!host_ok) return false;
  if (req.headers.Has("Origin")) {
    std::string origin = req.headers.Get("Origin");
    if (!http::EqualsIgnoreCase(origin, "http://" + host)) return false;
  }
  return true;
}

bool Handler::local(const http::Request& req) const {
  // An unset `local_` means no request counts as local, and testing it first keeps it from being
  // called. Its own verdict and the header checks must both hold.
  return local_ && local_(req) && IsLoopbackRequest(req);
}

// None of these handlers asks for a signed-in user. The lambdas here and in the other Register
// methods keep `this`, so the Handler must outlive the router.
void Handler::RegisterPublicRoutes(const http::RouteGroup& api) {
  api.POST(
      "/auth/login", [this](http::Context& c) { Login(c); },
      Doc("Sign in").Body(LoginRequestRecord()).Returns(200, tokenPair()).Errors({401}));
  api.POST(
      "/auth/refresh", [this](http::Context& c) { Refresh(c); },
      Doc("Exchange a refresh token for a new pair")
          .Body(RefreshRequestRecord())
          .Returns(200, tokenPair())
          .Errors({401}));
  api.POST(
      "/auth/logout", [this](http::Context& c) { Logout(c); },
      Doc("Sign out: revoke a refresh token").Body(RefreshRequestRecord()).Returns(200, status()));
  api.POST(
      "/auth/password-reset/request", [this](http::Context& c) { RequestPasswordReset(c); },
      Doc("Ask for a password reset code")
          .Body(PasswordResetRequestRecord())
          .Returns(200, status()));
  api.POST(
      "/auth/password-reset/confirm", [this](http::Context& c) { ConfirmPasswordReset(c); },
      Doc("Set a new password with a reset code")
          .Body(PasswordResetConfirmRequestRecord())
          .Returns(200, status())
          .Errors({401}));
}

void Handler::RegisterRecoverRoute(const http::RouteGroup& api) {
  // Without a `local_` check the route is not registered at all. With one, Recover still tests
  // each request.
  if (!local_) return;
  api.POST(
      "/auth/recover", [this](http::Context& c) { Recover(c); },
      Doc("Recover an account with its recovery key (main computer only)")
          .Body(RecoverRequestRecord())
          .Returns(200, recovered())
          .Errors({401, 403}));
}

void Handler::RegisterAccountRoutes(const http::RouteGroup& authed) {
  authed.GET(
      "/auth/me", [this](http::Context& c) { Me(c); },
      Doc("The signed-in user").Returns(200, UserSchema()).Errors({404}));
  authed.POST(
      "/auth/change-password", [this](http::Context& c) { ChangePassword(c); },
      Doc("Change the signed-in user's password")
          .Body(ChangePasswordRequestRecord())
          .Returns(200, tokenPair())
          .Errors({404}));
  // The same condition as for the recover route, so recovery keys can be issued only where they
  // can be used.
  if (local_) {
    authed.POST(
        "/auth/recovery-key", [this](http::Context& c) { IssueRecoveryKey(c); },
        Doc("Issue a new recovery key (main computer only)")
            .Returns(200, openapi::Object({{"recovery_key", openapi::String()}}))
            .Errors({403}));
  }
}

void Handler::RegisterAdminRoutes(const http::RouteGroup& authed) {
  // Holding any one of the four permissions opens the three lists. Each group of changes below
  // asks for one particular permission instead.
  auto read =
      authed.Group("", {http::PermissionRequiredAny({"permissions:create", "roles:create",
                                                     "users:create", "users:assign_role"})});
  read.GET(
      "/roles", [this](http::Context& c) { ListRoles(c); },
      Doc("List roles").Returns(200, openapi::ListAnswer("roles", RoleSchema())));
  read.GET(
      "/users", [this](http::Context& c) { ListUsers(c); },
      Doc("List users").Returns(200, openapi::ListAnswer("users", UserSchema())));
  read.GET(
      "/permissions", [this](http::Context& c) { ListPermissions(c); },
      Doc("List permissions").Returns(200, openapi::ListAnswer("permissions", PermissionSchema())));

  auto perms = authed.Group("", {http::PermissionRequired("permissions:create")});
  perms.POST(
      "/permissions", [this](http::Context& c) { CreatePermission(c); },
      Doc("Create a permission")
          .Body(CreatePermissionRequestRecord())
          .Returns(201, PermissionSchema())
          .Errors({409}));

  // Editing and deleting roles hang on "roles:create" too; there is no separate permission for
  // them.
  auto roles = authed.Group("", {http::PermissionRequired("roles:create")});
  roles.POST(
      "/roles", [this](http::Context& c) { CreateRole(c); },
      Doc("Create a role").Body(RoleRequestRecord()).Returns(201, RoleSchema()).Errors({409}));
  roles.PUT(
      "/roles/:id", [this](http::Context& c) { UpdateRole(c); },
      Doc("Update a role")
          .Path("id", id)
          .Body(RoleRequestRecord())
          .Returns(200, status())
          .Errors({404, 409}));
  roles.DELETE(
      "/roles/:id", [this](http::Context& c) { DeleteRole(c); },
      Doc("Delete a role").Path("id", id).Returns(200, status()).Errors({404, 409}));

  // "users:create" likewise covers editing, deleting and resetting the password of existing users.
  auto users = authed.Group("", {http::PermissionRequired("users:create")});
  users.POST(
      "/users/onboard", [this](http::Context& c) { OnboardUser(c); },
      Doc("Onboard a user with a temporary password")
          .Body(OnboardUserRequestRecord())
          .Returns(201,
                   openapi::Object({{"user", UserSchema()}, {"temp_password", openapi::String()}}))
          .Errors({404, 409}));
  users.PUT(
      "/users/:id", [this](http::Context& c) { UpdateUser(c); },
      Doc("Update a user")
          .Path("id", id)
          .Body(UpdateUserRequestRecord())
          .Returns(200, status())
          .Errors({404}));
  users.DELETE(
      "/users/:id", [this](http::Context& c) { DeleteUser(c); },
      Doc("Delete a user").Path("id", id).Returns(200, status()).Errors({404}));
  // The 403 does not come from the group's permission alone: the handler passes the caller's
  // permissions to the service, which can refuse as well.
  users.POST(
      "/users/:id/reset-password", [this](http::Context& c) { ResetUserPassword(c); },
      Doc("Give a user a new temporary password")
          .Path("id", id)
          .Returns(200, openapi::Object({{"temporary_password", openapi::String()}}))
          .Errors({403, 404}));

  auto assign = authed.Group("", {http::PermissionRequired("users:assign_role")});
  assign.POST(
      "/users/:id/roles/:roleId", [this](http::Context& c) { AssignRole(c); },
      Doc("Assign a role to a user")
          .Path("id", id)
          .Path("roleId", id)
          .Returns(200, status())
          .Errors({404}));
  assign.DELETE(
      "/users/:id/roles/:roleId", [this](http::Context& c) { RemoveRole(c); },
      Doc("Remove a role from a user")
          .Path("id", id)
          .Path("roleId", id)
          .Returns(200, status())
          .Errors({404, 422}));

  // The list of staff needs no user permission, so someone who only hands out housekeeping tasks
  // can still pick a person. In return it shows ids and names alone.
  auto housekeeping = authed.Group("", {http::PermissionRequired("housekeeping:manage")});
  housekeeping.GET(
      "/housekeeping/staff", [this](http::Context& c) { ListStaff(c); },
      Doc("Staff who can be given housekeeping tasks")
          .Returns(200,
                   openapi::ListAnswer("staff", openapi::Object({{"id", openapi::Integer()},
                                                                 {"name", openapi::String()}}))));
}

void Handler::Login(http::Context& c) {
  auto req = bind(c, LoginRequestRecord());
  if (!req) return;
  auto r = sign_in_->Login(req->Email, req->Password);
  if (!r) return ReplyError(c, r.error(), kLogin);
  c.JSON(200, pairBody(*r));
}

void Handler::Refresh(http::Context& c) {
  auto req = bind(c, RefreshRequestRecord());
  if (!req) return;
  auto r = sign_in_->RefreshAccessToken(req->RefreshToken);
  if (!r) {
    // Picked out before ReplyError so that the text speaks of the refresh token. Other failures
    // take the texts in kRefresh.
    if (r.error().Is(ErrorKind::kInvalidCredentials)) {
      return c.Error(401, "invalid or expired refresh token");
    }
    return ReplyError(c, r.error(), kRefresh);
  }
  c.JSON(200, pairBody(*r));
}

void Handler::Logout(http::Context& c) {
  // Logging out takes the refresh token in the body, in the same record as a refresh, and does not
  // look at who is signed in.
  auto req = bind(c, RefreshRequestRecord());
  if (!req) return;
  if (auto st = sign_in_->Logout(req->RefreshToken); !st) {
    return ReplyError(c, st.error(), kLogout);
  }
  c.JSON(200, {{"status", "logged out"}});
}

void Handler::RequestPasswordReset(http::Context& c) {
  auto req = bind(c, PasswordResetRequestRecord());
  if (!req) return;
  if (auto st = recovery_->RequestPasswordReset(req->Email); !st) {
    return ReplyError(c, st.error(), kResetRequest);
  }
  // The wording leaves open whether the address has an account. That holds only while the service
  // reports success for an unknown address, as an error would be answered differently above.
  c.JSON(200, {{"status", "if the account exists, a password reset token has been sent"}});
}

void Handler::ConfirmPasswordReset(http::Context& c) {
  auto req = bind(c, PasswordResetConfirmRequestRecord());
  if (!req) return;
  // Compared before the service is called, so a mistyped confirmation never reaches the reset
  // code.
  if (req->NewPassword != req->ConfirmPassword) return c.Error(400, "passwords do not match");
  // The caller's address goes along with the code and the new password.
  auto st = recovery_->ConfirmPasswordReset(req->Token, req->NewPassword, c.req.RemoteIp());
  if (!st) {
    if (st.error().Is(ErrorKind::kInvalidCredentials)) {
      return c.Error(401, "invalid or expired reset token");
    }
    return ReplyError(c, st.error(), kResetConfirm);
  }
  c.JSON(200, {{"status", "password reset successful"}});
}

void Handler::Recover(http::Context& c) {
  // Comes before the body is read, so a request from another computer gets the same 403 whatever
  // it contains.
  if (!local(c.req)) return c.Error(403, "forbidden");
  auto req = bind(c, RecoverRequestRecord());
  if (!req) return;
  auto r = recovery_->RecoverWithKey(req->Email, req->RecoveryKey, req->NewPassword);
  if (!r) {
    // One text for both cases, so the answer does not tell which of the two was wrong.
    if (r.error().Is(ErrorKind::kInvalidCredentials)) {
      return c.Error(401, "email or recovery key is wrong");
    }
    return ReplyError(c, r.error(), kRecover);
  }
  // Written out instead of using pairBody, because this result has other field names and carries
  // the new recovery key. The caller must keep that key from this answer.
  c.JSON(200, {{"access_token", r->AccessToken},
               {"refresh_token", r->RefreshToken},
               {"recovery_key", r->RecoveryKey},
               {"user", {{"id", r->user.id}, {"email", r->user.email}, {"name", r->user.name}}}});
}

void Handler::Me(http::Context& c) {
  auto me = kit::SignedInUser(c);
  if (!me) return;
  // Loaded by id from the service instead of echoing the session, so the answer shows the user as
  // stored now. If the account has gone, kMe supplies "user not found".
  auto user = sign_in_->GetUserByIDWithAccess(me->UserID);
  if (!user) return ReplyError(c, user.error(), kMe);
  c.JSON(200, ToJson(*user));
}

void Handler::ChangePassword(http::Context& c) {
  auto me = kit::SignedInUser(c);
  if (!me) return;
  auto req = bind(c, ChangePasswordRequestRecord());
  if (!req) return;
  if (req->NewPassword != req->ConfirmPassword) return c.Error(400, "passwords do not match");
  // The user id comes from the session and not from the body, so this route changes the caller's
  // own password and no one else's.
  auto r = sign_in_->ChangePassword(me->UserID, req->CurrentPassword, req->NewPassword);
  if (!r) {
    if (r.error().Is(ErrorKind::kInvalidCredentials)) {
      return c.Error(401, "invalid current password");
    }
    return ReplyError(c, r.error(), kChangePassword);
  }
  // A fresh pair is returned, so the client can carry on with it after the change.
  c.JSON(200, pairBody(*r));
}

void Handler::IssueRecoveryKey(http::Context& c) {
  // Being signed in is not enough: the request must come from this computer as well, and that is
  // tested first.
  if (!local(c.req)) return c.Error(403, "forbidden");
  auto me = kit::SignedInUser(c);
  if (!me) return;
  auto key = recovery_->IssueRecoveryKey(me->UserID);
  if (!key) return ReplyError(c, key.error(), kRecoveryKey);
  c.JSON(200, {{"recovery_key", *key}});
}

void Handler::ListRoles(http::Context& c) {
  auto roles = staff_->ListRoles();
  if (!roles) return ReplyError(c, roles.error(), kListRoles);
  // The count is taken from the same result as the rows, so the two agree. The user and permission
  // lists below do likewise.
  c.JSON(200, {{"roles", kit::List(*roles)}, {"count", roles->size()}});
}

void Handler::ListUsers(http::Context& c) {
  auto users = staff_->ListUsers();
  if (!users) return ReplyError(c, users.error(), kListUsers);
  c.JSON(200, {{"users", kit::List(*users)}, {"count", users->size()}});
}

void Handler::ListPermissions(http::Context& c) {
  auto perms = staff_->ListPermissions();
  if (!perms) return ReplyError(c, perms.error(), kListPermissions);
  c.JSON(200, {{"permissions", kit::List(*perms)}, {"count", perms->size()}});
}

void Handler::CreatePermission(http::Context& c) {
  auto req = bind(c, CreatePermissionRequestRecord());
  if (!req) return;
  auto p = staff_->CreatePermission(req->Key, req->Description);
  if (!p) return ReplyError(c, p.error(), kCreatePermission);
  c.JSON(201, ToJson(*p));
}

void Handler::CreateRole(http::Context& c) {
  auto req = bind(c, RoleRequestRecord());
  if (!req) return;
  // The signed-in user is needed for the id handed to the service along with the new role.
  auto me = kit::SignedInUser(c);
  if (!me) return;
  auto role = staff_->CreateRole(req->Name, req->Description, me->UserID, req->PermissionKeys);
  if (!role) return ReplyError(c, role.error(), kCreateRole);
  c.JSON(201, ToJson(*role));
}

void Handler::UpdateRole(http::Context& c) {
  // The path is checked before the body, so a bad id is reported even when the body is wrong too.
  // In these handlers the local `id` hides the schema of the same name above.
  auto id = kit::PathId(c, "id", kInvalidRoleId);
  if (!id) return;
  auto req = bind(c, RoleRequestRecord());
  if (!req) return;
  auto st = staff_->UpdateRole(*id, req->Name, req->Description, req->PermissionKeys);
  if (!st) return ReplyError(c, st.error(), kUpdateRole);
  c.JSON(200, {{"status", "updated"}});
}

void Handler::DeleteRole(http::Context& c) {
  auto id = kit::PathId(c, "id", kInvalidRoleId);
  if (!id) return;
  if (auto st = staff_->DeleteRole(*id); !st) return ReplyError(c, st.error(), kDeleteRole);
  c.JSON(200, {{"status", "deleted"}});
}

void Handler::OnboardUser(http::Context& c) {
  auto req = bind(c, OnboardUserRequestRecord());
  if (!req) return;
  // Only the presence of a signed-in user matters here; unlike in CreateRole, the id is not passed
  // on.
  if (!kit::SignedInUser(c)) return;
  auto r = staff_->OnboardUser(req->Email, req->Name, req->Phone, req->RoleIDs);
  if (!r) return ReplyError(c, r.error(), kOnboard);
  // The temporary password is in this answer for the administrator to hand over. Its member is
  // "temp_password", while ResetUserPassword answers "temporary_password"; clients rely on each
  // name.
  c.JSON(201, {{"user", ToJson(r->user)}, {"temp_password", r->temp_password}});
}

void Handler::UpdateUser(http::Context& c) {
  auto id = kit::PathId(c, "id", kInvalidUserId);
  if (!id) return;
  auto req = bind(c, UpdateUserRequestRecord());
  if (!req) return;
  // Name and phone are all that can be changed on this route; the e-mail address is not among
  // them.
  if (auto st = staff_->UpdateUser(*id, req->Name, req->Phone); !st) {
    return ReplyError(c, st.error(), kUpdateUser);
  }
  c.JSON(200, {{"status", "updated"}});
}

void Handler::DeleteUser(http::Context& c) {
  auto id = kit::PathId(c, "id", kInvalidUserId);
  if (!id) return;
  if (auto st = staff_->DeleteUser(*id); !st) return ReplyError(c, st.error(), kDeleteUser);
  c.JSON(200, {{"status", "deleted"}});
}

void Handler::ResetUserPassword(http::Context& c) {
  auto id = kit::PathId(c, "id", kInvalidUserId);
  if (!id) return;
  // GetAuthUser is used because the permissions are needed, and it writes no reply, so the 401 is
  // given here. The permissions let the service judge whether this caller may reset that user's
  // password.
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto temp = staff_->ResetUserPassword(*id, me->Permissions);
  if (!temp) return ReplyError(c, temp.error(), kResetUserPassword);
  c.JSON(200, {{"temporary_password", *temp}});
}

void Handler::AssignRole(http::Context& c) {
  // The ids are checked in path order and the first bad one ends the request: for /users/x/roles/y
  // the answer is "invalid user id" and the role is not looked at.
  auto user_id = kit::PathId(c, "id", kInvalidUserId);
  if (!user_id) return;
  auto role_id = kit::PathId(c, "roleId", kInvalidRoleId);
  if (!role_id) return;
  if (auto st = staff_->AssignRoleToUser(*user_id, *role_id); !st) {
    return ReplyError(c, st.error(), kAssignRole);
  }
  c.JSON(200, {{"status", "assigned"}});
}

void Handler::RemoveRole(http::Context& c) {
  auto user_id = kit::PathId(c, "id", kInvalidUserId);
  if (!user_id) return;
  auto role_id = kit::PathId(c, "roleId", kInvalidRoleId);
  if (!role_id) return;
  // Can be refused even when both ids exist, which is why the route lists 422 besides 404.
  if (auto st = staff_->RemoveRoleFromUser(*user_id, *role_id); !st) {
    return ReplyError(c, st.error(), kRemoveRole);
  }
  c.JSON(200, {{"status", "removed"}});
}

void Handler::ListStaff(http::Context& c) {
  auto staff = staff_->ListStaff();
  if (!staff) return ReplyError(c, staff.error(), kListStaff);
  // Starting from an explicit array makes an empty staff list come out as [] and not null. Copying
  // just two members keeps anything else in the service's record out of the answer.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& s : *staff) list.push_back({{"id", s.id}, {"name", s.name}});
  c.JSON(200, {{"staff", std::move(list)}, {"count", staff->size()}});
}

}  // namespace dorvex::identity
