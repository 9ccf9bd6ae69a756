#pragma once

#include <functional>
#include <memory>

#include "core/http/router.hpp"
#include "modules/identity/service.hpp"

namespace dorvex::identity {

// True when the request came over loopback, its Host names the loopback address or localhost
// with the port it arrived on, and any Origin is that same origin. A page open in a browser on
// this computer sends its own Origin, so it cannot pass for the desktop window.
bool IsLoopbackRequest(const http::Request& req);

class Handler {
 public:
  // `local` is the host's local-request test; without one the recovery routes do not exist.
  Handler(std::shared_ptr<Service> service, std::function<bool(const http::Request&)> local)
      : service_(std::move(service)), local_(std::move(local)) {}

  // POST /auth/login, /auth/refresh, /auth/logout, /auth/password-reset/{request,confirm}
  // under `api` (/api/v1), no guard.
  void RegisterPublicRoutes(const http::RouteGroup& api);
  // POST /auth/recover, only with a local-request test.
  void RegisterRecoverRoute(const http::RouteGroup& api);
  // GET /auth/me, POST /auth/change-password and (local only) POST /auth/recovery-key; `authed`
  // carries the access-token check.
  void RegisterAccountRoutes(const http::RouteGroup& authed);
  // Roles, users and permissions administration under `authed`.
  void RegisterAdminRoutes(const http::RouteGroup& authed);

  void Login(http::Context& c);
  void Refresh(http::Context& c);
  void Logout(http::Context& c);
  void RequestPasswordReset(http::Context& c);
  void ConfirmPasswordReset(http::Context& c);
  void Recover(http::Context& c);
  void Me(http::Context& c);
  void ChangePassword(http::Context& c);
  void IssueRecoveryKey(http::Context& c);
  void ListRoles(http::Context& c);
  void ListUsers(http::Context& c);
  void ListPermissions(http::Context& c);
  void CreatePermission(http::Context& c);
  void CreateRole(http::Context& c);
  void UpdateRole(http::Context& c);
  void DeleteRole(http::Context& c);
  void OnboardUser(http::Context& c);
  void UpdateUser(http::Context& c);
  void DeleteUser(http::Context& c);
  void AssignRole(http::Context& c);
  void RemoveRole(http::Context& c);

 private:
  bool local(const http::Request& req) const;
  std::shared_ptr<Service> service_;
  std::function<bool(const http::Request&)> local_;
};

}  // namespace dorvex::identity
