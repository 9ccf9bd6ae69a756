// The feed's hub on a bare transport with shortened timers: clients that never answer pings or
// never read, shutdown and revocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/http/server.hpp"
#include "modules/notifications/hub.hpp"
#include "ws_client.hpp"

namespace dorvex {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::RawWs;
using testing::WsClient;
using testing::residentBytes;

// --- the hub on a bare transport, with shortened timers

class HubOnly : public ::testing::Test {
 protected:
  void Start(notifications::SocketTimings timings, size_t payload = 64) {
    hub_ = std::make_shared<notifications::Hub>(
        [this, payload](const notifications::Permissions&) -> Result<std::string> {
          int n = ++computed_;
          return json{{"n", n}, {"pad", std::string(payload, 'x')}}.dump();
        },
        timings);
    server_ = std::make_unique<http::Server>([this](http::Request& req, http::Response& res) {
      notifications::UpgradeRequest up{req.target, req.headers.All()};
      res.hand_over = [hub = hub_, up](http::HandOver h) {
        hub->Accept(std::move(h), up, {"p"}, std::chrono::system_clock::now() + 1h);
      };
    });
    auto listener = http::Listener::Bind("127.0.0.1:0");
    ASSERT_TRUE(listener);
    port_ = listener->Port();
    listener_ = std::make_unique<http::Listener>(std::move(*listener));
    serving_ = std::thread([this] { (void)server_->Serve(*listener_); });
  }
  void TearDown() override {
    if (!server_) return;
    server_->Shutdown(1s);
    serving_.join();
    hub_->Stop();
    server_.reset();
  }
  void WaitForClients(size_t n) {
    for (int i = 0; i < 200 && hub_->Clients() != n; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(hub_->Clients(), n);
  }

  std::atomic<int> computed_{0};
  std::shared_ptr<notifications::Hub> hub_;
  std::unique_ptr<http::Server> server_;
  std::unique_ptr<http::Listener> listener_;
  std::thread serving_;
  uint16_t port_ = 0;
};

// Pings go out on time; a client that never answers them is dropped at the read deadline, one
// that does (Beast's client, while reading) stays.
TEST_F(HubOnly, ClientsThatIgnorePingsAreDropped) {
  notifications::SocketTimings t;
  t.ping_every = 100ms;
  t.read_deadline = 700ms;
  Start(t);
  RawWs deaf(port_, "/ws");
  WsClient alive(port_, "/ws");
  ASSERT_TRUE(deaf.upgraded());
  ASSERT_TRUE(alive.open());
  ASSERT_TRUE(alive.Next());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(deaf.ClosedWithin(3s));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GT(took, 400ms);
  EXPECT_FALSE(alive.ClosedWithin(1s)) << "a client that answers pings was dropped";
  WaitForClients(1);
}

// A client that never reads costs memory for its small queue only, and the others still get
// every newest summary.
TEST_F(HubOnly, AClientThatNeverReadsCostsTheOthersNothing) {
  notifications::SocketTimings t;
  t.write_deadline = 60s;  // it stays connected for the whole test
  Start(t, 16 * 1024);
  RawWs stuck(port_, "/ws");
  WsClient reader(port_, "/ws");
  ASSERT_TRUE(stuck.upgraded());
  ASSERT_TRUE(reader.open());
  ASSERT_TRUE(reader.Next());
  reader.KeepLatestOnly();
  WaitForClients(2);
  size_t before = residentBytes();
  for (int i = 0; i < 1000; ++i) {
    hub_->Notify("p");
    std::this_thread::sleep_for(1ms);
  }
  auto last = reader.Latest(500ms);
  ASSERT_TRUE(last);
  EXPECT_EQ(json::parse(*last)["n"], computed_.load()) << "the reader missed the newest summary";
  EXPECT_GT(computed_.load(), 100) << "the pushes were not run";
  size_t grown = residentBytes() - std::min(before, residentBytes());
  EXPECT_LT(grown, 8u << 20) << "1,000 pushes of 16 KiB held " << (grown >> 20) << " MiB";
  WaitForClients(2);
}

// Shutdown of the transport ends live sockets through the hub.
TEST_F(HubOnly, ShutdownClosesLiveSockets) {
  Start({});
  WsClient ws(port_, "/ws");
  ASSERT_TRUE(ws.open());
  ASSERT_TRUE(ws.Next());
  server_->Shutdown(1s);
  EXPECT_TRUE(ws.ClosedWithin(2s));
  WaitForClients(0);
}

// Revoking by the connection's record reaches a live socket too.
TEST_F(HubOnly, RevokedConnectionsAreClosed) {
  Start({});
  WsClient ws(port_, "/ws");
  ASSERT_TRUE(ws.open());
  ASSERT_TRUE(ws.Next());
  EXPECT_EQ(server_->CloseConnections([](const http::ConnectionInfo&) { return true; }), 1u);
  EXPECT_TRUE(ws.ClosedWithin(2s));
}

}  // namespace
}  // namespace dorvex
