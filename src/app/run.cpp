/*
 * Starts the whole backend in one call and keeps it up until a stop is requested or serving fails.
 * Settings are resolved first, then the database is connected and migrated before a service
 * queries it. Services are built from the bottom up around one database handle and one clock, and
 * several modules reach each other only through hooks and bridges filled in here. When the route
 * table is complete, the API document is built from it, the port is bound and a second thread
 * serves while the calling thread waits. Shutdown ends the requests first and the workers they
 * feed afterwards.
 */
#include "app/run.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "app/bill_sources.hpp"
#include "app/db_settings.hpp"
#include "app/dotenv.hpp"
#include "app/migrate.hpp"
#include "app/seed.hpp"
#include "app/wire_notifications.hpp"
#include "app/wire_pos.hpp"
#include "app/wire_purchasing.hpp"
#include "app/wire_stock_documents.hpp"
#include "app/wire_aicredits.hpp"
#include "core/db/database.hpp"
#include "core/http/auth.hpp"
#include "core/http/embedded_files.hpp"
#include "core/http/middleware.hpp"
#include "core/http/router.hpp"
#include "core/http/server.hpp"
#include "core/http/static_files.hpp"
#include "core/kit/background.hpp"
#include "core/kit/deps.hpp"
#include "core/log/logger.hpp"
#include "core/openapi/document.hpp"
#include "core/security/secrets.hpp"
#include "core/security/token_manager.hpp"
#include "modules/billing/handler.hpp"
#include "modules/billing/service.hpp"
#include "modules/cashbook/handler.hpp"
#include "modules/guests/handler.hpp"
#include "modules/identity/handler.hpp"
#include "modules/inventory/handler.hpp"
#include "modules/localbackup/service.hpp"
#include "modules/public/handler.hpp"
#include "modules/reservations/handler.hpp"
#include "modules/rooms/handler.hpp"
#include "modules/settings/handler.hpp"
#include "modules/setup/handler.hpp"
#include "modules/storage/backup.hpp"
#include "modules/storage/retention.hpp"
#include "modules/storage/storage.hpp"

namespace dorvex::app {

namespace {

std::string env(const char* name) {
  // getenv gives null for an unset name, which becomes an empty string, so callers cannot tell an
  // unset variable from one set to nothing.
  const char* v = std::getenv(name);
  return v ? v : "";
}

constexpr std::string_view kOpenApiType = "application/vnd.oai.openapi+json";

// The host's address wins over PORT, and PORT over the built-in default: PORT=9000 with an empty
// Addr gives ":9000".
std::string listenAddress(const Options& o) {
  if (!o.Addr.empty()) return o.Addr;
  std::string port = env("PORT");
  return ":" + (port.empty() ? std::string("8080") : port);
}

// A guest's phone opening an upload link is no paired device: the link's token is its only key,
// so those paths pass the device gate and every other path stays behind it.
class UploadLinksOpenGate final : public http::DeviceGate {
 public:
  // The inner gate must not be null, since both methods call it unchecked; mountMiddleware builds
  // this wrapper only when the options carry a gate.
  explicit UploadLinksOpenGate(std::shared_ptr<http::DeviceGate> inner) : inner_(std::move(inner)) {}
  // The prefix is tested first, so for "/public/upload/abc" the inner gate is not even asked. The
  // trailing slash counts: "/public/upload" alone still goes to the inner gate.
  bool Required(const http::Request& req) const override {
    return !req.path.starts_with("/public/upload/") && inner_->Required(req);
  }
  bool Admit(const http::Request& req, const std::string& device_id) const override {
    return inner_->Admit(req, device_id);
  }

 private:
  std::shared_ptr<http::DeviceGate> inner_;
};

// The limiter is passed in rather than made here, and its middleware is registered ahead of the
// device gate. The instance header and the gate are mounted only when the host supplied them.
void mountMiddleware(http::Router& router, const Options& o,
                     const std::shared_ptr<http::RateLimiter>& limiter) {
  if (!o.InstanceHeader.empty()) router.Use(http::InstanceHeader(o.InstanceHeader, o.InstanceID));
  router.Use(http::Logger());
  router.Use(http::Recovery());
  router.Use(http::StandardResponse());
  router.Use(http::RequestID());
  router.Use(http::CORS());
  router.Use(limiter->Middleware());
  if (o.DeviceGate) {
    // Device authentication arrives with pairing; until then every gated request is refused.
    router.Use(http::DeviceGateMiddleware(
        std::make_shared<UploadLinksOpenGate>(o.DeviceGate), [](const std::string&, const std::string&) -> Result<std::string> {
          return Fail(ErrorKind::kUnauthorized, "device not paired");
        }));
  }
}

}  // namespace

// The options are taken by value, so the callbacks and lambdas that refer to them stay valid for
// the whole call. Each start-up step that must succeed returns early with its own prefix on the
// error.
Status Run(std::stop_token stop, Options o) {
  if (!o.SkipDotEnv) {
    // A .env file that cannot be loaded is only worth a warning, because the settings may come
    // from the real environment or from the options.
    if (auto st = LoadDotEnv(".env"); !st) {
      log::Line("Warning: Error loading .env file: " + st.error().message);
    }
  }
  // Resolved once, because the folder store, the /uploads routes and the settings service must all
  // work on the same folder.
  std::string uploads_dir = !o.UploadsDir.empty() ? o.UploadsDir : env("UPLOADS_DIR");
  if (uploads_dir.empty()) uploads_dir = "uploads";

  // The same string is used again for the cloud backup, so the dump reads the database the server
  // is connected to, whichever source the setting came from.
  std::string database_url = !o.DatabaseURL.empty() ? o.DatabaseURL : env("DATABASE_URL");
  if (database_url.empty()) {
    return Fail(ErrorKind::kInvalidInput, "Error loading DB config: missing DATABASE_URL env");
  }

  // The desktop host hands the secret over in memory; otherwise it comes from the environment.
  auto jwt = security::LoadJWTConfig([&o](const char* name) {
    // Only this one name is overridden; the other settings the loader asks for still come from the
    // environment, even when the host passes a secret.
    if (std::string_view(name) == "JWT_SECRET" && !o.JWTSecret.empty()) return o.JWTSecret;
    return env(name);
  });
  if (!jwt) return Fail(jwt.error().Wrap("Error loading JWT config"));

  // Made this early because the pool size depends on its worker thread count. The connection hook
  // and body limit are filled in just before the server is built.
  http::ServerSettings settings;
  db::PoolOptions pool_base = o.Pool;
  // Unless the caller sized it, the pool holds what the workers and background threads can use
  // at once, so no request waits for a connection while the database server has room.
  if (pool_base.max_open == db::PoolOptions{}.max_open) {
    // A caller that sets max_open to exactly the default value counts as not having sized it, so
    // its number is replaced as well.
    pool_base.max_open = ConnectionsNeeded(settings.worker_threads);
  }
  auto pool = ServerPoolOptions(pool_base, [](const char* name) { return env(name); });
  if (!pool) return Fail(pool.error().Wrap("Error loading DB config"));
  // One clock serves the rate limiter, the tokens and the services, so a clock given by a test
  // moves all of them together.
  std::shared_ptr<const Clock> clock = o.Clock ? o.Clock : std::make_shared<SystemClock>();
  auto connected = db::Connect(database_url, *pool);
  if (!connected) return Fail(connected.error().Wrap("Error connecting database"));
  std::shared_ptr<db::Database> db = std::move(*connected);

  log::Line("📦 Running Database Migrations...");
  // Must come before the bootstrap and the services below, which query these tables. The cashbook
  // categories follow, since they need their table to exist.
  if (auto st = runMigrations(*db); !st) return Fail(st.error().Wrap("Migration failed"));
  if (auto st = seedSystemCashbookCategories(*db); !st) {
    return Fail(st.error().Wrap("Failed to seed system cashbook categories"));
  }
  // Seeding stops here, after the migrations but before storage, accounts and the port are
  // touched, so it needs none of their settings.
  if (o.Seed) {
    if (auto st = runSeed(*db); !st) return Fail(st.error().Wrap("Seed failed"));
    return Ok();
  }

  // File storage: the folder store unless object-store settings are given (never on the desktop).
  std::shared_ptr<storage::Client> store;
  std::unique_ptr<storage::NICPhotoRetention> photo_retention;
  // LocalStorage forces the folder store even when object-store settings are present in the
  // environment.
  if (o.LocalStorage || !storage::ObjectStoreConfigured(env)) {
    auto local = storage::NewLocal(uploads_dir);
    if (!local) return Fail(local.error());
    store = std::move(*local);
    // Only the folder store needs this object; for the object store a lifecycle policy is
    // requested below instead. It is held until Run returns.
    photo_retention = std::make_unique<storage::NICPhotoRetention>(store);
    log::Line("✅ Local file storage: " + uploads_dir + " (NIC photos kept 90 days)");
  } else {
    // This name hides the HTTP server settings inside the block only; the outer variable is not
    // changed here.
    auto settings = storage::ObjectStoreSettingsFrom(env);
    if (!settings) return Fail(settings.error().Wrap("R2 storage config error"));
    auto client = storage::NewClient(*settings);
    if (!client) return Fail(client.error().Wrap("Failed to create R2 storage client"));
    store = std::move(*client);
    // A failure here is logged and start-up goes on, because the store itself was created and can
    // still take files.
    if (auto st = store->SetupNICLifecycle(); st) {
      log::Line("✅ R2 NIC lifecycle policy configured (90 days)");
    } else {
      log::Line("Warning: could not set NIC lifecycle policy on R2: " + st.error().message);
    }
  }
  // The cloud database backup runs only with the object store.
  std::unique_ptr<storage::BackupService> backup;
  // Only the exact text "false" turns the backup off. Unset, "0" or "FALSE" leave it on, and with
  // a folder store it is skipped without a log line.
  if (env("BACKUP_ENABLED") == "false") {
    log::Line("⏭️  DB backup disabled (BACKUP_ENABLED=false)");
  } else if (!store->IsLocal()) {
    backup = std::make_unique<storage::BackupService>(storage::BackupSettingsFrom(env),
                                                      database_url, localbackup::EncryptedDump);
    backup->Start();
  }

  auto router = std::make_unique<http::Router>();
  // Zero and negative limits both fall back to 50 requests per 10 seconds; a RateLimit of 200 is
  // used as given. The limiter gets the clock object, not the shared pointer, so it does not keep
  // the clock alive itself.
  auto limiter = std::make_shared<http::RateLimiter>(o.RateLimit > 0 ? o.RateLimit : 50,
                                                     std::chrono::seconds(10), *clock);
  mountMiddleware(*router, o, limiter);
  router->NoRoute([](http::Context& c) {
    // An OPTIONS request for a path without such a route gets an empty 204 instead of a 404, so
    // that a browser's CORS preflight does not fail on it.
    if (c.req.method == "OPTIONS") return c.Status(204);
    c.Error(404, "route not found");
  });
  auto root = router->Root();
  root.GET(
      "/health",
      [](http::Context& c) {
        c.JSON(200, {{"status", "ok"}, {"service", "Dorvex-HotelERP"}});
      },
      openapi::Doc("Health check")
          .Returns(200, openapi::Object(
                            {{"service", openapi::String()}, {"status", openapi::String()}})));
  // GET and HEAD are registered separately on the root group, so these links carry no /api/v1
  // prefix and no sign-in check. They read the uploads folder whichever store was chosen above.
  root.Handle("GET", "/uploads/*filepath", {http::UploadsHandler(uploads_dir)});
  root.Handle("HEAD", "/uploads/*filepath", {http::UploadsHandler(uploads_dir)});


  // The lambda holds its own share of the clock, so token times follow the same "now" as the
  // services.
  auto tokens = std::make_shared<const security::TokenManager>(
      jwt->secret, jwt->access_ttl, [clock] { return clock->Now(); });
  identity::AccessTokenVerifier verifier(tokens);

  auto identity_repo = std::make_shared<identity::Repository>();
  // Work after commit (notifications, cashbook refresh) runs here, joined when the server stops.
  auto background = std::make_shared<kit::Background>(
      kit::Background::Options{.threads = kBackgroundThreads, .capacity = 1024});
  // Starts from the defaults and is adjusted in place, which must happen before WireNotifications
  // receives it.
  notifications::SocketTimings feed_timings;
  if (o.FeedTimings) o.FeedTimings(feed_timings);
  auto notifications = WireNotifications(db, identity_repo, background, env, feed_timings);
  // The host's own messenger wins; otherwise the one made by the notification wiring is used, so
  // that wiring has to run first.
  auto account_messages = o.AccountMessages ? o.AccountMessages : notifications.account_messages;
  auto staff_service =
      std::make_shared<identity::StaffService>(db, identity_repo, account_messages, clock);
  auto sign_in_service = std::make_shared<identity::SignInService>(db, identity_repo, tokens,
                                                                   jwt->refresh_ttl, clock);
  identity::RecoveryService::Settings recovery_settings;
  // The PIN key is derived from the token secret, so it needs no setting of its own, but changing
  // the secret changes this key too.
  recovery_settings.pin_key = security::DeriveResetPinKey(jwt->secret);
  auto recovery_service = std::make_shared<identity::RecoveryService>(
      db, identity_repo, sign_in_service, recovery_settings, account_messages, clock);
  auto identity_handler = std::make_shared<identity::Handler>(staff_service, sign_in_service,
                                                              recovery_service, o.Local);
  auto api = root.Group("/api/v1");
  // Registered on the group without the sign-in check, because a caller who is only now signing in
  // has no token yet.
  identity_handler->RegisterPublicRoutes(api);

  if (auto st = staff_service->BootstrapAdmin(
          env("AUTH_BOOTSTRAP_ADMIN_EMAIL"), env("AUTH_BOOTSTRAP_ADMIN_NAME"),
          env("AUTH_BOOTSTRAP_ADMIN_PASSWORD"), env("AUTH_BOOTSTRAP_ADMIN_PHONE"));
      !st) {
    return Fail(st.error().Wrap("Bootstrap admin failed"));
  }
  // Every inventory location has its department permission; failures here only degrade.
  if (auto has = TableExists(*db, "locations"); has && *has) {
    if (auto rows = db->Query("SELECT code FROM locations"); rows) {
      for (const auto& row : *rows) {
        // A location without a code is skipped, and the result is dropped so that one failure does
        // not keep the remaining locations from getting theirs.
        if (auto code = row.OptText(0)) (void)staff_service->CreateLocationPermission(*code);
      }
    }
  }
  if (!o.SkipSuperAdmin) {
    if (auto st = staff_service->BootstrapSuperAdmin(env("AUTH_BOOTSTRAP_SUPERADMIN_EMAIL"),
                                                        env("AUTH_BOOTSTRAP_SUPERADMIN_NAME"),
                                                        env("AUTH_BOOTSTRAP_SUPERADMIN_PASSWORD"));
        !st) {
      return Fail(st.error().Wrap("Bootstrap super admin failed"));
    }
  }

  auto settings_service = std::make_shared<settings::Service>(
      db, std::make_shared<settings::Repository>(), uploads_dir, clock);
  auto settings_handler = std::make_shared<settings::Handler>(settings_service);

  // First-run setup reaches identity and settings only through these hooks.
  setup::Hooks setup_hooks;
  // Counts at each call rather than once at start, so setup sees an account created a moment ago.
  setup_hooks.CountUsers = [identity_repo, db] { return identity_repo->CountUsers(*db); };
  // Goes through the normal settings update with only the business name filled in, and passes on
  // just success or the error.
  setup_hooks.SaveHotelName = [settings_service](const std::string& name) -> Status {
    settings::UpdateSettingsRequest req;
    req.BusinessName = name;
    auto saved = settings_service->UpdateSettings(req);
    if (!saved) return Fail(saved.error());
    return Ok();
  };
  // The same call as the bootstrap at start, but with the values typed into the setup form instead
  // of environment variables.
  setup_hooks.CreateAdmin = [staff_service](const std::string& email, const std::string& name,
                                            const std::string& password,
                                            const std::string& phone) {
    return staff_service->BootstrapAdmin(email, name, password, phone);
  };
  setup_hooks.SignIn = [sign_in_service](const std::string& email,
                                         const std::string& password) -> Result<setup::SignedIn> {
    // Uses the ordinary login, so the new administrator receives the same kind of tokens as at a
    // later sign-in.
    auto r = sign_in_service->Login(email, password);
    if (!r) return Fail(r.error());
    return setup::SignedIn{r->access_token, r->refresh_token, r->user.id};
  };
  setup_hooks.IssueRecoveryKey = [recovery_service](uint64_t user_id) {
    return recovery_service->IssueRecoveryKey(user_id);
  };
  auto setup_service =
      std::make_shared<setup::Service>(std::move(setup_hooks), o.BackupKey, o.ClientMode);
  auto setup_handler = std::make_shared<setup::Handler>(setup_service, o.Local);
  // Setup and recovery routes sit outside the signed-in group: at first run there is no account to
  // sign in with, and a locked-out user cannot present a token.
  setup_handler->RegisterRoutes(api);

  identity_handler->RegisterRecoverRoute(api);
  // The prefix is empty, so paths stay under /api/v1; the group only adds the token check to
  // whatever is registered on it from here on.
  auto authed = api.Group("", {http::AuthRequired(verifier)});
  identity_handler->RegisterAccountRoutes(authed);
  identity_handler->RegisterAdminRoutes(authed);
  // What every service is built from: the database, the clock and the background runner.
  const kit::Deps deps{db, clock, background};
  RegisterNotificationRoutes(notifications, tokens, api, authed);
  // The host's own settings:manage routes (local backups on the desktop).
  if (o.AdminRoutes) o.AdminRoutes(authed.Group("", {http::PermissionRequired("settings:manage")}));

  auto rooms_service = std::make_shared<rooms::Service>(deps);
  auto rooms_handler = std::make_shared<rooms::Handler>(rooms_service);
  rooms_handler->RegisterRoutes(authed);
  settings_handler->RegisterRoutes(authed);

  // The daily accounting; its refresh hook goes to every module that records money or stock.
  Accounting accounting = StartAccounting(authed, db, clock, sign_in_service, pool->time_zone);

  // Needs the accounting started above, because its refresh hook is copied into the inventory
  // hooks here.
  inventory::Service::Hooks inventory_hooks;
  inventory_hooks.cashbook_refresh = accounting.cashbook_refresh;
  // Lets inventory create a permission for a location while the server runs; the loop at start
  // covers only locations that already existed then.
  inventory_hooks.perm_creator = [staff_service](std::string_view code) {
    return staff_service->CreateLocationPermission(code);
  };
  inventory_hooks.hotel_name = env("HOTEL_NAME");
  // The stock documents, purchasing and the point of sale all share this one instance, so it has
  // to exist before they are wired.
  auto inventory_service = std::make_shared<inventory::Service>(db, std::move(inventory_hooks));
  auto inventory_handler = std::make_shared<inventory::Handler>(inventory_service);
  inventory_handler->RegisterRoutes(authed);
  auto stock_documents = WireStockDocuments(authed, db, clock, inventory_service, background,
                                            env("HOTEL_NAME"));
  auto cashbook_service = std::make_shared<cashbook::Service>(deps);
  auto cashbook_handler = std::make_shared<cashbook::Handler>(cashbook_service);
  cashbook_handler->RegisterRoutes(authed);
  auto purchasing = WirePurchasing(
      {db, clock, inventory_service, env("HOTEL_NAME"), accounting.cashbook_refresh}, authed);
  // Unlike the neighbouring wiring calls, this one can fail, and then the server does not start.
  if (!purchasing) return Fail(purchasing.error());
  guests::Service::Settings guest_settings;
  guest_settings.public_base_url = env("PUBLIC_BASE_URL");
  auto guests_service = std::make_shared<guests::Service>(deps, guest_settings);
  auto guests_handler = std::make_shared<guests::Handler>(guests_service, store);
  guests_handler->RegisterRoutes(authed);
  auto upload_handler = std::make_shared<publicupload::Handler>(guests_service, store);
  // Mounted on the root group because a guest with an upload link has no account. The paths that
  // skip the device gate likewise start at the root.
  upload_handler->RegisterRoutes(root);

  billing::CashbookRefreshFn cashbook_refresh = accounting.cashbook_refresh;
  auto billing_service = std::make_shared<billing::Service>(deps, cashbook_refresh);
  billing_service->AddUnifiedSource(PosOrdersBillSource());
  auto billing_handler = std::make_shared<billing::Handler>(billing_service);
  billing_handler->RegisterRoutes(authed);
  // Reservations (check-in, walk-in, advance payment, cancellation) and the point of sale
  // (orders charged to a room) post to bills only through these.
  billing::Bridges billing_bridges = billing::MakeBridges(billing_service);

  // These hooks translate between the modules, so reservations need not know the types of billing
  // or notifications.
  reservations::Service::Hooks reservation_hooks;
  reservation_hooks.create_guest_bill =
      [bridge = billing_bridges.create_guest_bill](const reservations::Reservation& r) {
        billing::ReservationForBill bill;
        bill.id = r.id;
        bill.created_by = r.created_by;
        bill.guest_id = r.guest_id;
        // A reservation may come without its guest loaded; the bill then carries the guest id with
        // an empty name and phone.
        if (r.guest) {
          bill.guest_name = r.guest->name;
          bill.guest_phone = r.guest->phone;
        }
        bill.check_in = r.check_in;
        bill.check_out = r.check_out;
        // One bill room per reservation line, in the same order: two lines give two entries, each
        // with its own rate.
        for (const auto& line : r.rooms) {
          bill.rooms.push_back({line.room_id, line.room.room_number, line.room_rate});
        }
        return bridge(bill);
      };
  reservation_hooks.void_reservation_bill = billing_bridges.void_reservation_bill;
  reservation_hooks.add_bill_payment = billing_bridges.add_bill_payment;
  reservation_hooks.notify_staff = notifications.notify_staff;
  // Binds the topic here, so the reservations side calls the hook without arguments.
  reservation_hooks.refresh_notifications = [refresh = notifications.refresh] {
    refresh(notifications::kReservationsApprove);
  };
  reservation_hooks.notifier = notifications.guest_notifier;
  reservation_hooks.background = background;
  auto reservations_service =
      std::make_shared<reservations::Service>(db, clock, std::move(reservation_hooks));
  auto reservations_handler = std::make_shared<reservations::Handler>(reservations_service);
  reservations_handler->RegisterRoutes(authed);
  // The point of sale reads a stay's board plan through this.
  reservations::GetBookingTypeFn get_booking_type =
      [reservations_service](const Uuid& reservation_id) {
        // The lambda shares ownership of the service, which therefore lives as long as the point
        // of sale keeps the function.
        return reservations_service->GetBookingType(reservation_id);
      };
  auto pos_handlers = WirePointOfSale(authed, db, clock, inventory_service, billing_bridges,
                                      get_booking_type, accounting.cashbook_refresh);

  // The lookup copies each name into a string first, because getenv needs a terminated C string
  // and a string_view does not promise one.
  auto ai_credits = WireAICredits(root, authed, db, clock,
                                  [](std::string_view name) { return env(std::string(name).c_str()); });

  // The API document, built once from the finished route table (this route included) and served
  // as it is: tools read it directly, so it is not wrapped in the envelope.
  auto api_document = std::make_shared<std::string>();
  // The handler captures a string that is still empty. It is filled below, after this route is in
  // the table, so that the document can describe this route too.
  api.GET(
      "/openapi.json",
      [api_document](http::Context& c) { c.Data(200, kOpenApiType, *api_document); },
      openapi::Doc("The OpenAPI document of this API")
          .ReturnsContent(200, std::string(kOpenApiType), openapi::Object({}))
          .Describe("Built from the route table at start; not wrapped in the envelope."));
  *api_document = openapi::BuildDocument(router->Routes()).dump();
  if (o.OnRoutes) o.OnRoutes(router->Routes());

  std::string address = listenAddress(o);
  // Binding happens here rather than in the serving thread, so a port already in use ends Run
  // directly with an error.
  auto listener = http::Listener::Bind(address);
  if (!listener) return Fail(listener.error().Wrap("server error"));

  settings.conn_context = o.ConnContext;
  const http::Router* router_ptr = router.get();
  // The raw pointer is valid for the server's whole life, because the router is declared earlier
  // in this function and is destroyed after it.
  settings.body_limit = [router_ptr](std::string_view method, std::string_view path) {
    return router_ptr->BodyLimit(method, path);
  };
  std::optional<std::filesystem::path> dev_folder;
  // Without the variable the optional stays empty, and the handler has only the built-in web files
  // to work with.
  if (std::string dir = env("DORVEX_WEB_DIR"); !dir.empty()) dev_folder = dir;
  http::Server server(http::WebClientHandler(*router, http::WebClientFiles(), dev_folder),
                      settings);

  // Guards serve_error and stopped, which the serving thread and the stop callback write and the
  // calling thread reads.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> serve_error;
  bool stopped = false;
  // Runs on the thread that requests the stop, or right here if the stop was requested earlier. It
  // is declared after the mutex and the flag, so it is destroyed before them, and its destructor
  // waits for a callback still running.
  std::stop_callback on_stop(stop, [&] {
    std::lock_guard lock(mu);
    stopped = true;
    cv.notify_all();
  });

  std::string shown = address;
  log::Line("🚀 Server started successfully on " + shown);
  std::thread serving([&] {
    auto st = server.Serve(*listener);
    // Only a failure wakes the waiting thread. A normal return, as after a shutdown, records
    // nothing.
    if (!st) {
      std::lock_guard lock(mu);
      serve_error = st.error();
      cv.notify_all();
    }
  });

  // The port is read from the bound listener, not parsed from the address text.
  Server app_server(server, address, listener->Port());
  // Called on this thread, so Run does not reach its wait until the callback returns. A host that
  // serves a further listener, which blocks, needs its own thread for it, and the reference ends
  // with Run.
  if (o.OnServe) o.OnServe(app_server);

  Status result = Ok();
  {
    std::unique_lock lock(mu);
    // The condition is checked before sleeping, so a stop or failure that came earlier is not
    // missed, and a spurious wake-up just waits again. If both happened, the error decides the
    // result.
    cv.wait(lock, [&] { return stopped || serve_error.has_value(); });
    if (serve_error) {
      result = Fail(serve_error->Wrap("server error"));
      log::Line("❌ " + result.error().message);
    }
  }

  log::Line("🛑 Shutting down server...");
  // Open requests get up to 10 seconds. Running out of time is logged but does not change the
  // returned status.
  if (!server.Shutdown(std::chrono::seconds(10))) {
    log::Line("Shutdown error: context deadline exceeded");
  }
  // Closed before the join, because the serving thread returns from Serve when its listener
  // closes.
  listener->Close();
  serving.join();
  // Reached once the serving thread has ended. The scheduler and the background runner stop before
  // the notifications, because background work may still send through them.
  accounting.scheduler->Stop();
  background->Stop();
  notifications.Stop();
  return result;
}

}  // namespace dorvex::app
