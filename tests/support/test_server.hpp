#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "app/options.hpp"
#include "core/error.hpp"

namespace dorvex::testing {

// The application server run in-process on 127.0.0.1 with a free port, against this test
// binary's database (or the URL given). Stopped and joined by the destructor.
class TestServer {
 public:
  struct Config {
    std::string database_url = {};                      // empty: TestDatabase::Shared().url()
    std::function<void(app::Options&)> configure = {};  // adjust the options before Run
    int rate_limit = 1'000'000;  // tests that exercise the limiter set their own
  };

  static std::unique_ptr<TestServer> Start(Config config);
  static std::unique_ptr<TestServer> Start() { return Start(Config{}); }
  ~TestServer();

  uint16_t port() const { return port_; }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Stops the server and answers what Run returned.
  Status Stop();

 private:
  TestServer() = default;
  std::stop_source stop_;
  std::thread thread_;
  uint16_t port_ = 0;
  Status result_;
  bool stopped_ = false;
};

}  // namespace dorvex::testing
