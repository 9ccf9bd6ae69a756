#include "app/run.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "app/db_settings.hpp"
#include "app/dotenv.hpp"
#include "app/migrate.hpp"
#include "app/seed.hpp"
#include "core/db/database.hpp"
#include "core/http/embedded_files.hpp"
#include "core/http/middleware.hpp"
#include "core/http/router.hpp"
#include "core/http/server.hpp"
#include "core/http/static_files.hpp"
#include "core/log/logger.hpp"
#include "core/security/secrets.hpp"
#include "core/security/token_manager.hpp"
#include "modules/billing/handler.hpp"
#include "modules/billing/service.hpp"
#include "modules/identity/handler.hpp"
#include "modules/identity/service.hpp"
#include "modules/rooms/handler.hpp"

namespace dorvex::app {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string listenAddress(const Options& o) {
  if (!o.Addr.empty()) return o.Addr;
  std::string port = env("PORT");
  return ":" + (port.empty() ? std::string("8080") : port);
}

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
        o.DeviceGate, [](const std::string&, const std::string&) -> Result<std::string> {
          return Fail(ErrorKind::kUnauthorized, "device not paired");
        }));
  }
}

}  // namespace

Status Run(std::stop_token stop, Options o) {
  if (!o.SkipDotEnv) {
    if (auto st = LoadDotEnv(".env"); !st) {
      log::Line("Warning: Error loading .env file: " + st.error().message);
    }
  }
  std::string uploads_dir = o.UploadsDir.empty() ? "uploads" : o.UploadsDir;

  std::string database_url = !o.DatabaseURL.empty() ? o.DatabaseURL : env("DATABASE_URL");
  if (database_url.empty()) {
    return Fail(ErrorKind::kInvalidInput, "Error loading DB config: missing DATABASE_URL env");
  }

  // The desktop host hands the secret over in memory; otherwise it comes from the environment.
  auto jwt = security::LoadJWTConfig([&o](const char* name) {
    if (std::string_view(name) == "JWT_SECRET" && !o.JWTSecret.empty()) return o.JWTSecret;
    return env(name);
  });
  if (!jwt) return Fail(jwt.error().Wrap("Error loading JWT config"));

  auto pool = ServerPoolOptions(o.Pool, [](const char* name) { return env(name); });
  if (!pool) return Fail(pool.error().Wrap("Error loading DB config"));
  std::shared_ptr<const Clock> clock = o.Clock ? o.Clock : std::make_shared<SystemClock>();
  auto connected = db::Connect(database_url, *pool);
  if (!connected) return Fail(connected.error().Wrap("Error connecting database"));
  std::shared_ptr<db::Database> db = std::move(*connected);

  log::Line("📦 Running Database Migrations...");
  if (auto st = runMigrations(*db); !st) return Fail(st.error().Wrap("Migration failed"));
  if (auto st = seedSystemCashbookCategories(*db); !st) {
    return Fail(st.error().Wrap("Failed to seed system cashbook categories"));
  }
  if (o.Seed) {
    if (auto st = runSeed(*db); !st) return Fail(st.error().Wrap("Seed failed"));
    return Ok();
  }

  auto router = std::make_unique<http::Router>();
  auto limiter = std::make_shared<http::RateLimiter>(o.RateLimit > 0 ? o.RateLimit : 50,
                                                     std::chrono::seconds(10));
  mountMiddleware(*router, o, limiter);
  router->NoRoute([](http::Context& c) {
    if (c.req.method == "OPTIONS") return c.Status(204);
    c.Error(404, "route not found");
  });
  auto root = router->Root();
  root.GET("/health", [](http::Context& c) {
    c.JSON(200, {{"status", "ok"}, {"service", "Dorvex-HotelERP"}});
  });
  root.Handle("GET", "/uploads/*filepath", {http::UploadsHandler(uploads_dir)});
  root.Handle("HEAD", "/uploads/*filepath", {http::UploadsHandler(uploads_dir)});


  auto tokens = std::make_shared<const security::TokenManager>(jwt->secret, jwt->access_ttl);
  identity::AccessTokenVerifier verifier(tokens);

  identity::Service::Settings identity_settings;
  identity_settings.refresh_ttl = jwt->refresh_ttl;
  identity_settings.pin_key = security::DeriveResetPinKey(jwt->secret);
  auto identity_repo = std::make_shared<identity::Repository>(db);
  auto identity_service = std::make_shared<identity::Service>(
      identity_repo, tokens, identity_settings, identity::DefaultAccountMessages());
  auto identity_handler = std::make_shared<identity::Handler>(identity_service, o.Local);
  auto api = root.Group("/api/v1");
  identity_handler->RegisterPublicRoutes(api);

  if (auto st = identity_service->BootstrapAdmin(
          env("AUTH_BOOTSTRAP_ADMIN_EMAIL"), env("AUTH_BOOTSTRAP_ADMIN_NAME"),
          env("AUTH_BOOTSTRAP_ADMIN_PASSWORD"), env("AUTH_BOOTSTRAP_ADMIN_PHONE"));
      !st) {
    return Fail(st.error().Wrap("Bootstrap admin failed"));
  }
  // Every inventory location has its department permission; failures here only degrade.
  if (auto has = TableExists(*db, "locations"); has && *has) {
    if (auto rows = db->Query("SELECT code FROM locations"); rows) {
      for (const auto& row : *rows) {
        if (auto code = row.OptText(0)) (void)identity_service->CreateLocationPermission(*code);
      }
    }
  }
  if (!o.SkipSuperAdmin) {
    if (auto st = identity_service->BootstrapSuperAdmin(env("AUTH_BOOTSTRAP_SUPERADMIN_EMAIL"),
                                                        env("AUTH_BOOTSTRAP_SUPERADMIN_NAME"),
                                                        env("AUTH_BOOTSTRAP_SUPERADMIN_PASSWORD"));
        !st) {
      return Fail(st.error().Wrap("Bootstrap super admin failed"));
    }
  }

  identity_handler->RegisterRecoverRoute(api);
  auto authed = api.Group("", {http::AuthRequired(verifier)});
  identity_handler->RegisterAccountRoutes(authed);
  identity_handler->RegisterAdminRoutes(authed);

  auto rooms_service = std::make_shared<rooms::Service>(db, clock);
  auto rooms_handler = std::make_shared<rooms::Handler>(rooms_service);
  rooms_handler->RegisterRoutes(authed);

  // The cashbook refresh does nothing until the daily accounting scheduler is wired in.
  billing::CashbookRefreshFn cashbook_refresh = [] {};
  auto billing_service = std::make_shared<billing::Service>(db, clock, cashbook_refresh);
  auto billing_handler = std::make_shared<billing::Handler>(billing_service);
  billing_handler->RegisterRoutes(authed);
  // Reservations (check-in, walk-in, advance payment, cancellation) and the point of sale
  // (orders charged to a room) post to bills only through these.
  [[maybe_unused]] billing::Bridges billing_bridges = billing::MakeBridges(billing_service);

  std::string address = listenAddress(o);
  auto listener = http::Listener::Bind(address);
  if (!listener) return Fail(listener.error().Wrap("server error"));

  http::ServerSettings settings;
  settings.conn_context = o.ConnContext;
  const http::Router* router_ptr = router.get();
  settings.body_limit = [router_ptr](std::string_view method, std::string_view path) {
    return router_ptr->BodyLimit(method, path);
  };
  std::optional<std::filesystem::path> dev_folder;
  if (std::string dir = env("DORVEX_WEB_DIR"); !dir.empty()) dev_folder = dir;
  http::Server server(http::WebClientHandler(*router, http::WebClientFiles(), dev_folder),
                      settings);

  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> serve_error;
  bool stopped = false;
  std::stop_callback on_stop(stop, [&] {
    std::lock_guard lock(mu);
    stopped = true;
    cv.notify_all();
  });

  std::string shown = address;
  log::Line("🚀 Server started successfully on " + shown);
  std::thread serving([&] {
    auto st = server.Serve(*listener);
    if (!st) {
      std::lock_guard lock(mu);
      serve_error = st.error();
      cv.notify_all();
    }
  });

  Server app_server(server, address, listener->Port());
  if (o.OnServe) o.OnServe(app_server);

  Status result = Ok();
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return stopped || serve_error.has_value(); });
    if (serve_error) {
      result = Fail(serve_error->Wrap("server error"));
      log::Line("❌ " + result.error().message);
    }
  }

  log::Line("🛑 Shutting down server...");
  if (!server.Shutdown(std::chrono::seconds(10))) {
    log::Line("Shutdown error: context deadline exceeded");
  }
  listener->Close();
  serving.join();
  return result;
}

}  // namespace dorvex::app
