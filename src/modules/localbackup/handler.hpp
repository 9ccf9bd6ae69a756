#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/http/context.hpp"
#include "core/http/router.hpp"
#include "modules/localbackup/service.hpp"

namespace dorvex::localbackup {

class Handler {
 public:
  // `local` tells whether a request was made on this computer (not over the LAN); the key is
  // shown only then. A POST waits `wait` for its backup, then answers 202 and the backup goes
  // on, followed through the status.
  Handler(std::shared_ptr<Service> service, std::function<bool(const http::Request&)> local,
          std::chrono::milliseconds wait = std::chrono::seconds(20))
      : service_(std::move(service)), local_(std::move(local)), wait_(wait) {}

  // On a group already guarded by settings:manage.
  void RegisterRoutes(const http::RouteGroup& manage);

  void ListBackups(http::Context& c);
  void GetStatus(http::Context& c);
  void CreateBackup(http::Context& c);
  void DeleteBackup(http::Context& c);
  void GetKey(http::Context& c);

 private:
  std::shared_ptr<Service> service_;
  std::function<bool(const http::Request&)> local_;
  std::chrono::milliseconds wait_;
};

}  // namespace dorvex::localbackup
