#pragma once

#include <functional>
#include <memory>

#include "core/http/router.hpp"
#include "modules/identity/recovery_service.hpp"
#include "modules/identity/sign_in_service.hpp"
#include "modules/identity/staff_service.hpp"

namespace dorvex::identity {

// True when the request came over loopback, its Host names the loopback address or localhost
// with the port it arrived on, and any Origin is that same origin. A page open in a browser on
// this computer sends its own Origin, so it cannot pass for the desktop window.
bool IsLoopbackRequest(const http::Request& req);

class Handler {
 public:
  // `local` is the host's local-request test; without one the recovery routes do not exist.
  Handler(std::shared_ptr<StaffService> staff, std::shared_ptr<SignInService> sign_in,
          std::shared_ptr<RecoveryService> recovery,
          std::function<bool(const http::Request&)> local)
      : staff_(std::move(staff)),
        sign_in_(std::move(sign_in)),
        recovery_(std::move(recovery)),
        local_(std::move(local)) {}

  // POST /auth/login, /auth/refresh, /auth/logout, /auth/password-reset/{request,confirm}
  // under `api` (/api/v1), no guard.
  void RegisterPublicRoutes(const http::RouteGroup& api);
  // POST /auth/recover, only with a local-request test.
  void RegisterRecoverRoute(const http::RouteGroup& api);
  // GET /auth/me, POST /auth/change-password and (local only) POST /auth/recovery-key; `authed`
  // carries the access-token check.
  void RegisterAccountRoutes(const http::RouteGroup& authed);
  // Roles, users and permissions administration under `authed`, and the staff list of
  // housekeeping.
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
  void ResetUserPassword(http::Context& c);
  void AssignRole(http::Context& c);
  void RemoveRole(http::Context& c);
  void ListStaff(http::Context& c);

 private:
  bool local(const http::Request& req) const;
  std::shared_ptr<StaffService> staff_;
  std::shared_ptr<SignInService> sign_in_;
  std::shared_ptr<RecoveryService> recovery_;
  std::function<bool(const http::Request&)> local_;
};

}  // namespace dorvex::identity
