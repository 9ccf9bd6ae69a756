/*
 * Maps HTTP requests about local backups onto the shared backup service and turns its results into
 * JSON and status codes. The handler keeps no backup state of its own: listing and status ask the
 * service at the time of the request, while a POST starts a run and waits a limited time for it.
 * Whether the key is shown depends on the request check given at construction.
 */
#include "modules/localbackup/handler.hpp"

namespace dorvex::localbackup {

using nlohmann::json;

// The routes capture `this`, so the handler has to outlive the router that holds them.
void Handler::RegisterRoutes(const http::RouteGroup& manage) {
  using openapi::Doc;
  manage.GET(
      "/backups", [this](http::Context& c) { ListBackups(c); },
      Doc("Local backups, newest first, with the backup status")
          .Returns(200, openapi::Object({{"backups", openapi::ArrayOf(InfoSchema())},
                                         {"status", StatusSchema()}})));
  manage.GET(
      "/backups/status", [this](http::Context& c) { GetStatus(c); },
      Doc("Status of the local backups").Returns(200, StatusSchema()));
  manage.POST(
      "/backups", [this](http::Context& c) { CreateBackup(c); },
      Doc("Make a manual backup now")
          .Describe("The backup runs on a worker of its own. The answer is 201 with the new "
                    "backup when it ends within 20 seconds; otherwise 202 with "
                    "`running` true, and the status shows when it is done.")
          .Returns(201, InfoSchema())
          .Errors({409, 507}));
  manage.DELETE(
      "/backups/:name", [this](http::Context& c) { DeleteBackup(c); },
      Doc("Delete a backup file")
          .Path("name", openapi::String())
          .Returns(200, openapi::Object({{"deleted", openapi::String()}})));
  manage.GET(
      "/backups/key", [this](http::Context& c) { GetKey(c); },
      Doc("The install's backup key (only on the main computer itself)")
          .Describe("Answered with Cache-Control: no-store. Refused over the LAN.")
          .Returns(200, openapi::Object({{"backup_key", openapi::String()}}))
          .Errors({403}));
}

void Handler::ListBackups(http::Context& c) {
  auto list = service_->List();
  if (!list) return c.Error(500, list.error().message);
  json items = json::array();
  for (const auto& i : *list) items.push_back(ToJson(i));
  c.JSON(200, {{"backups", std::move(items)}, {"status", ToJson(service_->Status())}});
}

void Handler::GetStatus(http::Context& c) { c.JSON(200, ToJson(service_->Status())); }

void Handler::CreateBackup(http::Context& c) {
  auto pending = service_->Start(kKindManual);
  // A refused start answers 409 whatever the kind of its error.
  if (!pending) return c.Error(409, pending.error().message);
  auto done = (*pending)->Wait(wait_);
  // An empty `done` means the wait ran out, not that the backup failed; a finished run, good or
  // bad, gives a value that is looked at next.
  if (!done) return c.JSON(202, {{"running", true}});
  if (!*done) {
    const Error& e = done->error();
    // Lack of disk space is told apart by the error's kind, so the message can be reworded without
    // changing the status code.
    return c.Error(e.Is(kNoSpaceKind) ? 507 : 500, e.message);
  }
  c.JSON(201, ToJson(**done));
}

void Handler::DeleteBackup(http::Context& c) {
  std::string name = c.Param("name");
  if (auto st = service_->Delete(name); !st) return c.Error(400, st.error().message);
  c.JSON(200, {{"deleted", name}});
}

void Handler::GetKey(http::Context& c) {
  // Set before the check, so the refusal carries it too.
  c.res.headers.Set("Cache-Control", "no-store");
  // Without a `local` function the key is refused to everyone.
  if (!local_ || !local_(c.req)) {
    return c.Error(403, "the backup key is only shown on the main computer");
  }
  c.JSON(200, {{"backup_key", service_->Key()}});
}

}  // namespace dorvex::localbackup
