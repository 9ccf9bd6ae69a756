/*
 * Runs the application inside the test process on a background thread. Start blocks until the
 * server reports its port or app::Run returns early, which becomes an exception; Stop requests a
 * stop, joins the thread and hands back Run's result.
 */
#include "support/test_server.hpp"

#include <cstdlib>
#include <future>

#include "app/run.hpp"
#include "support/test_db.hpp"

namespace dorvex::testing {

std::unique_ptr<TestServer> TestServer::Start(Config config) {
  std::unique_ptr<TestServer> server(new TestServer());
  std::string url =
      config.database_url.empty() ? TestDatabase::Shared().url() : config.database_url;
  // The environment is process-wide: DATABASE_URL is replaced on each start, while an existing
  // JWT_SECRET is kept.
  setenv("DATABASE_URL", url.c_str(), 1);
  if (!std::getenv("JWT_SECRET")) setenv("JWT_SECRET", "test-secret-0123456789abcdef0123456789", 1);

  app::Options options;
  options.Addr = "127.0.0.1:0";
  options.SkipDotEnv = true;
  options.LocalStorage = true;
  options.SkipSuperAdmin = true;
  options.RateLimit = config.rate_limit;
  // Runs after the defaults, so a test can override them; an OnServe set here is kept and called
  // once the port is published.
  if (config.configure) config.configure(options);

  auto listening = std::make_shared<std::promise<uint16_t>>();
  auto user_on_serve = options.OnServe;
  options.OnServe = [listening, user_on_serve](app::Server& s) {
    listening->set_value(s.Port());
    if (user_on_serve) user_on_serve(s);
  };
  auto port = listening->get_future();
  auto* raw = server.get();
  auto returned = std::make_shared<std::promise<void>>();
  auto done = returned->get_future();
  server->thread_ = std::thread([raw, options, returned]() mutable {
    // result_ is stored before the promise is fulfilled, so Start can read it once done is ready.
    raw->result_ = app::Run(raw->stop_.get_token(), std::move(options));
    returned->set_value();
  });
  // Either the server listens or Run returned early with an error.
  while (true) {
    if (port.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) {
      server->port_ = port.get();
      return server;
    }
    if (done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
      server->thread_.join();
      server->stopped_ = true;
      std::string why = server->result_ ? "returned without listening"
                                        : server->result_.error().message;
      throw std::runtime_error("test server did not start: " + why);
    }
  }
}

// Joining first makes result_ final before it is read; later calls return the same result.
Status TestServer::Stop() {
  if (!stopped_) {
    stop_.request_stop();
    if (thread_.joinable()) thread_.join();
    stopped_ = true;
  }
  return result_;
}

TestServer::~TestServer() { Stop(); }

}  // namespace dorvex::testing
