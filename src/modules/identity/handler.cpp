#include "modules/identity/handler.hpp"

#include <charconv>

#include "core/http/auth.hpp"
#include "core/http/headers.hpp"

namespace dorvex::identity {

namespace {

// An unsigned decimal path parameter; nullopt when it is anything else.
std::optional<uint64_t> pathID(const std::string& text) {
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

nlohmann::json pairBody(const AuthResult& r) {
  return {{"access_token", r.access_token},
          {"refresh_token", r.refresh_token},
          {"user", {{"id", r.user.id}, {"email", r.user.email}, {"name", r.user.name}}}};
}

// E-mail addresses are trimmed and lower-cased before the rules look at them, so " A@x.lk "
// is the address a@x.lk and not a syntax error.
template <class T>
std::optional<T> bind(http::Context& c, const json::Record<T>& record) {
  auto parsed = json::ParseJson(c.req.body);
  if (!parsed) {
    c.Error(400, parsed.error().message);
    return std::nullopt;
  }
  if (parsed->is_object()) {
    auto it = parsed->find("email");
    if (it != parsed->end() && it->is_string()) *it = NormalizeEmail(it->get<std::string>());
  }
  auto r = record.Bind(*parsed);
  if (!r) {
    c.Error(400, r.error().message);
    return std::nullopt;
  }
  return std::move(*r);
}

bool isLoopbackIp(std::string_view ip) {
  if (ip.starts_with("::ffff:")) ip.remove_prefix(7);
  return ip.starts_with("127.") || ip == "::1";
}

}  // namespace

bool IsLoopbackRequest(const http::Request& req) {
  if (!req.conn || !isLoopbackIp(req.conn->remote_ip)) return false;
  std::string host = req.headers.Get("Host");
  const std::string port = std::to_string(req.conn->local_port);
  bool host_ok = false;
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
  return local_ && local_(req) && IsLoopbackRequest(req);
}

void Handler::RegisterPublicRoutes(const http::RouteGroup& api) {
  api.POST("/auth/login", [this](http::Context& c) { Login(c); });
  api.POST("/auth/refresh", [this](http::Context& c) { Refresh(c); });
  api.POST("/auth/logout", [this](http::Context& c) { Logout(c); });
  api.POST("/auth/password-reset/request", [this](http::Context& c) { RequestPasswordReset(c); });
  api.POST("/auth/password-reset/confirm", [this](http::Context& c) { ConfirmPasswordReset(c); });
}

void Handler::RegisterRecoverRoute(const http::RouteGroup& api) {
  if (!local_) return;
  api.POST("/auth/recover", [this](http::Context& c) { Recover(c); });
}

void Handler::RegisterAccountRoutes(const http::RouteGroup& authed) {
  authed.GET("/auth/me", [this](http::Context& c) { Me(c); });
  authed.POST("/auth/change-password", [this](http::Context& c) { ChangePassword(c); });
  if (local_) {
    authed.POST("/auth/recovery-key", [this](http::Context& c) { IssueRecoveryKey(c); });
  }
}

void Handler::RegisterAdminRoutes(const http::RouteGroup& authed) {
  auto read =
      authed.Group("", {http::PermissionRequiredAny({"permissions:create", "roles:create",
                                                     "users:create", "users:assign_role"})});
  read.GET("/roles", [this](http::Context& c) { ListRoles(c); });
  read.GET("/users", [this](http::Context& c) { ListUsers(c); });
  read.GET("/permissions", [this](http::Context& c) { ListPermissions(c); });

  auto perms = authed.Group("", {http::PermissionRequired("permissions:create")});
  perms.POST("/permissions", [this](http::Context& c) { CreatePermission(c); });

  auto roles = authed.Group("", {http::PermissionRequired("roles:create")});
  roles.POST("/roles", [this](http::Context& c) { CreateRole(c); });
  roles.PUT("/roles/:id", [this](http::Context& c) { UpdateRole(c); });
  roles.DELETE("/roles/:id", [this](http::Context& c) { DeleteRole(c); });

  auto users = authed.Group("", {http::PermissionRequired("users:create")});
  users.POST("/users/onboard", [this](http::Context& c) { OnboardUser(c); });
  users.PUT("/users/:id", [this](http::Context& c) { UpdateUser(c); });
  users.DELETE("/users/:id", [this](http::Context& c) { DeleteUser(c); });

  auto assign = authed.Group("", {http::PermissionRequired("users:assign_role")});
  assign.POST("/users/:id/roles/:roleId", [this](http::Context& c) { AssignRole(c); });
  assign.DELETE("/users/:id/roles/:roleId", [this](http::Context& c) { RemoveRole(c); });
}

void Handler::Login(http::Context& c) {
  auto req = bind(c, LoginRequestRecord());
  if (!req) return;
  auto r = service_->Login(req->Email, req->Password);
  if (!r) {
    if (r.error().kind == ErrorKind::kInvalidCredentials) return c.Error(401, kInvalidCredentials);
    return c.Error(500, r.error().message);
  }
  c.JSON(200, pairBody(*r));
}

void Handler::Refresh(http::Context& c) {
  auto req = bind(c, RefreshRequestRecord());
  if (!req) return;
  auto r = service_->RefreshAccessToken(req->RefreshToken);
  if (!r) {
    if (r.error().kind == ErrorKind::kInvalidCredentials) {
      return c.Error(401, "invalid or expired refresh token");
    }
    return c.Error(500, r.error().message);
  }
  c.JSON(200, pairBody(*r));
}

void Handler::Logout(http::Context& c) {
  auto req = bind(c, RefreshRequestRecord());
  if (!req) return;
  if (auto st = service_->Logout(req->RefreshToken); !st) return c.Error(500, st.error().message);
  c.JSON(200, {{"status", "logged out"}});
}

void Handler::RequestPasswordReset(http::Context& c) {
  auto req = bind(c, PasswordResetRequestRecord());
  if (!req) return;
  if (auto st = service_->RequestPasswordReset(req->Email); !st) {
    return c.Error(400, st.error().message);
  }
  c.JSON(200, {{"status", "if the account exists, a password reset token has been sent"}});
}

void Handler::ConfirmPasswordReset(http::Context& c) {
  auto req = bind(c, PasswordResetConfirmRequestRecord());
  if (!req) return;
  if (req->NewPassword != req->ConfirmPassword) return c.Error(400, "passwords do not match");
  auto st = service_->ConfirmPasswordReset(req->Token, req->NewPassword, c.req.RemoteIp());
  if (!st) {
    if (st.error().kind == ErrorKind::kInvalidCredentials) {
      return c.Error(401, "invalid or expired reset token");
    }
    if (st.error().kind == ErrorKind::kRateLimited) return c.Error(429, st.error().message);
    return c.Error(400, st.error().message);
  }
  c.JSON(200, {{"status", "password reset successful"}});
}

void Handler::Recover(http::Context& c) {
  if (!local(c.req)) return c.Error(403, "forbidden");
  auto req = bind(c, RecoverRequestRecord());
  if (!req) return;
  auto r = service_->RecoverWithKey(req->Email, req->RecoveryKey, req->NewPassword);
  if (!r) {
    if (IsPasswordPolicy(r.error())) return c.Error(400, kPasswordPolicy);
    if (r.error().kind == ErrorKind::kInvalidCredentials) {
      return c.Error(401, "email or recovery key is wrong");
    }
    return c.Error(500, r.error().message);
  }
  c.JSON(200, {{"access_token", r->AccessToken},
               {"refresh_token", r->RefreshToken},
               {"recovery_key", r->RecoveryKey},
               {"user", {{"id", r->user.id}, {"email", r->user.email}, {"name", r->user.name}}}});
}

void Handler::Me(http::Context& c) {
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto user = service_->GetUserByIDWithAccess(me->UserID);
  if (!user) {
    if (user.error().kind == ErrorKind::kNotFound) return c.Error(404, "user not found");
    return c.Error(500, user.error().message);
  }
  c.JSON(200, ToJson(*user));
}

void Handler::ChangePassword(http::Context& c) {
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto req = bind(c, ChangePasswordRequestRecord());
  if (!req) return;
  if (req->NewPassword != req->ConfirmPassword) return c.Error(400, "passwords do not match");
  auto r = service_->ChangePassword(me->UserID, req->CurrentPassword, req->NewPassword);
  if (!r) {
    if (r.error().kind == ErrorKind::kInvalidCredentials) {
      return c.Error(401, "invalid current password");
    }
    return c.Error(400, r.error().message);
  }
  c.JSON(200, pairBody(*r));
}

void Handler::IssueRecoveryKey(http::Context& c) {
  if (!local(c.req)) return c.Error(403, "forbidden");
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto key = service_->IssueRecoveryKey(me->UserID);
  if (!key) return c.Error(500, key.error().message);
  c.JSON(200, {{"recovery_key", *key}});
}

void Handler::ListRoles(http::Context& c) {
  auto roles = service_->ListRoles();
  if (!roles) return c.Error(500, roles.error().message);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : *roles) list.push_back(ToJson(r));
  c.JSON(200, {{"roles", list}, {"count", roles->size()}});
}

void Handler::ListUsers(http::Context& c) {
  auto users = service_->ListUsers();
  if (!users) return c.Error(500, users.error().message);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& u : *users) list.push_back(ToJson(u));
  c.JSON(200, {{"users", list}, {"count", users->size()}});
}

void Handler::ListPermissions(http::Context& c) {
  auto perms = service_->ListPermissions();
  if (!perms) return c.Error(500, perms.error().message);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : *perms) list.push_back(ToJson(p));
  c.JSON(200, {{"permissions", list}, {"count", perms->size()}});
}

void Handler::CreatePermission(http::Context& c) {
  auto req = bind(c, CreatePermissionRequestRecord());
  if (!req) return;
  auto p = service_->CreatePermission(req->Key, req->Description);
  if (!p) {
    if (p.error().kind == ErrorKind::kConflict) return c.Error(409, "permission already exists");
    return c.Error(400, p.error().message);
  }
  c.JSON(201, ToJson(*p));
}

void Handler::CreateRole(http::Context& c) {
  auto req = bind(c, RoleRequestRecord());
  if (!req) return;
  auto me = http::GetAuthUser(c);
  if (!me) return c.Error(401, "unauthorized");
  auto role = service_->CreateRole(req->Name, req->Description, me->UserID, req->PermissionKeys);
  if (!role) {
    if (role.error().kind == ErrorKind::kConflict) return c.Error(409, "role already exists");
    return c.Error(400, role.error().message);
  }
  c.JSON(201, ToJson(*role));
}

void Handler::UpdateRole(http::Context& c) {
  auto id = pathID(c.Param("id"));
  if (!id) return c.Error(400, "invalid role id");
  auto req = bind(c, RoleRequestRecord());
  if (!req) return;
  auto st = service_->UpdateRole(*id, req->Name, req->Description, req->PermissionKeys);
  if (!st) {
    if (st.error().kind == ErrorKind::kNotFound) return c.Error(404, "role not found");
    return c.Error(400, st.error().message);
  }
  c.JSON(200, {{"status", "updated"}});
}

void Handler::DeleteRole(http::Context& c) {
  auto id = pathID(c.Param("id"));
  if (!id) return c.Error(400, "invalid role id");
  auto st = service_->DeleteRole(*id);
  if (!st) {
    if (st.error().kind == ErrorKind::kNotFound) return c.Error(404, "role not found");
    return c.Error(500, st.error().message);
  }
  c.JSON(200, {{"status", "deleted"}});
}

void Handler::OnboardUser(http::Context& c) {
  auto req = bind(c, OnboardUserRequestRecord());
  if (!req) return;
  if (!http::GetAuthUser(c)) return c.Error(401, "unauthorized");
  auto r = service_->OnboardUser(req->Email, req->Name, req->Phone, req->RoleIDs);
  if (!r) {
    if (r.error().kind == ErrorKind::kConflict) return c.Error(409, "user already exists");
    if (r.error().kind == ErrorKind::kNotFound) return c.Error(404, "one or more roles not found");
    return c.Error(400, r.error().message);
  }
  c.JSON(201, {{"user", ToJson(r->user)}, {"temp_password", r->temp_password}});
}

void Handler::UpdateUser(http::Context& c) {
  auto id = pathID(c.Param("id"));
  if (!id) return c.Error(400, "invalid user id");
  auto req = bind(c, UpdateUserRequestRecord());
  if (!req) return;
  auto st = service_->UpdateUser(*id, req->Name, req->Phone);
  if (!st) {
    if (st.error().kind == ErrorKind::kNotFound) return c.Error(404, "user not found");
    return c.Error(400, st.error().message);
  }
  c.JSON(200, {{"status", "updated"}});
}

void Handler::DeleteUser(http::Context& c) {
  auto id = pathID(c.Param("id"));
  if (!id) return c.Error(400, "invalid user id");
  auto st = service_->DeleteUser(*id);
  if (!st) {
    if (st.error().kind == ErrorKind::kNotFound) return c.Error(404, "user not found");
    return c.Error(500, st.error().message);
  }
  c.JSON(200, {{"status", "deleted"}});
}

void Handler::AssignRole(http::Context& c) {
  auto user_id = pathID(c.Param("id"));
  if (!user_id) return c.Error(400, "invalid user id");
  auto role_id = pathID(c.Param("roleId"));
  if (!role_id) return c.Error(400, "invalid role id");
  auto st = service_->AssignRoleToUser(*user_id, *role_id);
  if (!st) {
    if (st.error().kind == ErrorKind::kNotFound) return c.Error(404, "user or role not found");
    return c.Error(400, st.error().message);
  }
  c.JSON(200, {{"status", "assigned"}});
}

void Handler::RemoveRole(http::Context& c) {
  auto user_id = pathID(c.Param("id"));
  if (!user_id) return c.Error(400, "invalid user id");
  auto role_id = pathID(c.Param("roleId"));
  if (!role_id) return c.Error(400, "invalid role id");
  auto st = service_->RemoveRoleFromUser(*user_id, *role_id);
  if (!st) {
    if (st.error().kind == ErrorKind::kNotFound) return c.Error(404, "user or role not found");
    if (st.error().kind == ErrorKind::kUnprocessable) return c.Error(422, kLastRole);
    return c.Error(500, st.error().message);
  }
  c.JSON(200, {{"status", "removed"}});
}

}  // namespace dorvex::identity
