#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/http/middleware.hpp"
#include "core/http/router.hpp"
#include "core/http/server.hpp"
#include "core/values/clock.hpp"
#include "modules/setup/model.hpp"

namespace dorvex::identity {
class AccountMessages;
}
namespace dorvex::notifications {
struct SocketTimings;
}

namespace dorvex::app {

class Server;

// Settings of one Run.
struct Options {
  std::string Addr;   // listen address; empty: ":" + (PORT or "8080")
  int RateLimit = 0;  // requests per client address per 10 s; 0: 50
  std::function<void(Server&)> OnServe;
  // Called with the finished route table before listening starts (the API document's tests).
  std::function<void(const std::vector<http::RouteEntry>&)> OnRoutes;
  std::function<void(const http::RouteGroup&)> AdminRoutes;  // extra settings:manage routes
  std::function<void(http::ConnectionInfo&)> ConnContext;
  std::shared_ptr<http::DeviceGate> DeviceGate;
  std::function<void(const std::string& device_id)> OnDeviceRevoked;
  std::string InstanceHeader;
  std::string InstanceID;
  bool DirectPrinting = false;
  bool SkipDotEnv = false;
  std::string UploadsDir;  // empty: "uploads"
  bool LocalStorage = false;
  bool SkipSuperAdmin = false;
  // The host's test that a request was made on this computer; it also enables the routes that
  // exist only there (first-run setup, account recovery).
  std::function<bool(const http::Request&)> Local;
  // Given by the host once it can turn this computer into a client; null: not available.
  std::shared_ptr<const setup::ClientMode> ClientMode;
  std::string BackupKey;  // the install's backup key, shown once after first-run setup
  // Seed the sample data and return without listening (the `--seed` argument).
  bool Seed = false;
  // Connection and token secret handed over in memory (the desktop host), so no child process
  // can inherit them from the environment; empty: DATABASE_URL and JWT_SECRET from it.
  std::string DatabaseURL;
  std::string JWTSecret;
  // The database pool: sizes, timeouts and the business time zone. The environment's
  // DB_*_TIMEOUT and SCHEDULER_TZ apply on top where set (see ServerPoolOptions).
  db::PoolOptions Pool;
  // Who delivers account messages (reset PINs, temporary passwords); null: e-mail is not
  // configured, so a reset PIN cannot be sent and the request says so.
  std::shared_ptr<identity::AccountMessages> AccountMessages;
  // Adjusts the staff feed socket's timers (tests shorten them); null: the defaults.
  std::function<void(notifications::SocketTimings&)> FeedTimings;
  // "Now" for everything that decides by time; null: the system clock.
  std::shared_ptr<const dorvex::Clock> Clock;
};

// The running HTTP server as the host sees it: it may serve further listeners.
class Server {
 public:
  Server(http::Server& http, std::string address, uint16_t port)
      : http_(http), address_(std::move(address)), port_(port) {}
  // Serves the same handler and settings on another listener; returns when it closes.
  Status Serve(http::Listener& listener) { return http_.Serve(listener); }
  const std::string& Address() const { return address_; }
  uint16_t Port() const { return port_; }

 private:
  http::Server& http_;
  std::string address_;
  uint16_t port_;
};

}  // namespace dorvex::app
