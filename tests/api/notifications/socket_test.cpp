// The staff feed's live socket, spoken to by a real WebSocket client (Beast's) and by raw
// sockets that misbehave: through the whole server, and through the hub on a bare transport with
// shortened timers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/http/server.hpp"
#include "core/security/token_manager.hpp"
#include "modules/notifications/hub.hpp"
#include "support/auth_helpers.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace dorvex {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::ApiSession;
using testing::TestServer;

// A WebSocket client. Messages are read by a thread of its own (which also answers pings) once
// the test first asks for one; sending is only done before that.
class WsClient {
 public:
  WsClient(uint16_t port, const std::string& target, const char* from = nullptr) : ws_(ioc_) {
    beast::error_code ec;
    auto& sock = ws_.next_layer();
    sock.open(tcp::v4(), ec);
    if (from) sock.bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return;
    websocket::response_type res;
    ws_.handshake(res, "127.0.0.1", target, ec);
    status_ = res.result_int();
    refusal_ = res.body();
    open_ = !ec;
  }
  ~WsClient() {
    ::shutdown(ws_.next_layer().native_handle(), SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
  }

  bool open() const { return open_; }
  int status() const { return status_; }
  json refusal() const { return json::parse(refusal_, nullptr, false); }

  void Send(const std::string& text) {
    beast::error_code ec;
    ws_.write(asio::buffer(text), ec);
  }

  // The next message, or nothing within the time.
  std::optional<std::string> Next(std::chrono::milliseconds limit = 2s) {
    start();
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return !messages_.empty() || closed_; });
    if (messages_.empty()) return std::nullopt;
    std::string m = std::move(messages_.front());
    messages_.pop_front();
    return m;
  }
  // The newest message that arrives within the time (earlier ones are dropped).
  std::optional<std::string> Latest(std::chrono::milliseconds quiet) {
    std::optional<std::string> last;
    while (auto m = Next(quiet)) last = std::move(m);
    return last;
  }
  bool ClosedWithin(std::chrono::milliseconds limit) {
    start();
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return closed_; });
  }

 private:
  void start() {
    if (reader_.joinable() || !open_) {
      if (!open_) closed_ = true;
      return;
    }
    reader_ = std::thread([this] {
      while (true) {
        beast::flat_buffer buf;
        beast::error_code ec;
        ws_.read(buf, ec);
        std::lock_guard lock(mu_);
        if (ec) {
          closed_ = true;
          cv_.notify_all();
          return;
        }
        if (latest_only_) messages_.clear();
        messages_.push_back(beast::buffers_to_string(buf.data()));
        cv_.notify_all();
      }
    });
  }

  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  bool open_ = false;
  int status_ = 0;
  std::string refusal_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> messages_;
  bool closed_ = false;
  bool latest_only_ = false;

 public:
  // Keeps only the newest message (a reader under a flood), from now on.
  void KeepLatestOnly() {
    std::lock_guard lock(mu_);
    latest_only_ = true;
  }
};

// A client that does the handshake by hand and then neither answers pings nor, unless asked,
// reads anything at all.
class RawWs {
 public:
  RawWs(uint16_t port, const std::string& target, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &local.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    std::string hello = "GET " + target +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n";
    ::send(fd_, hello.data(), hello.size(), MSG_NOSIGNAL);
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && ::recv(fd_, &c, 1, 0) == 1) head += c;
    upgraded_ = head.starts_with("HTTP/1.1 101");
  }
  ~RawWs() { ::close(fd_); }
  bool upgraded() const { return upgraded_; }
  // Reads and drops whatever comes; true once the server has closed the connection.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
  bool upgraded_ = false;
};

size_t residentBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  size_t kb = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> kb;
      break;
    }
  }
  return kb * 1024;
}

// --- through the whole server

class FeedSocket : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    http::RaiseDescriptorLimit();  // 500 sockets of each end live in this one process
    testing::UseBootstrapAdmin();
    server_ = TestServer::Start().release();
    admin_ = new ApiSession(ApiSession::Admin(server_->BaseUrl()));
    approver_ = new ApiSession(admin_->NewStaff("ws.approver@example.com",
                                                {"reservations:approve", "reservations:manage"}));
    clerk_ = new ApiSession(admin_->NewStaff("ws.clerk@example.com", {"reservations:manage"}));
  }
  static void TearDownTestSuite() {
    delete approver_;
    delete clerk_;
    delete admin_;
    delete server_;
  }
  static std::string Target(const std::string& token) {
    return "/api/v1/notifications/ws?token=" + token;
  }
  static uint16_t Port() { return server_->port(); }

  static inline TestServer* server_ = nullptr;
  static inline ApiSession* admin_ = nullptr;
  static inline ApiSession* approver_ = nullptr;
  static inline ApiSession* clerk_ = nullptr;
};

TEST_F(FeedSocket, TheTokenIsCheckedBeforeTheUpgrade) {
  struct Case {
    std::string target;
    std::string message;
  };
  std::string token = approver_->token();
  std::string tampered = token;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  // Signed with the server's secret, expired an hour ago.
  security::TokenManager past(std::getenv("JWT_SECRET"), 60s, [] {
    return std::chrono::system_clock::now() - 1h;
  });
  std::string expired = *past.Generate(1, "admin@example.com", false, {"reservations:approve"});
  for (const Case& c : {Case{"/api/v1/notifications/ws", "missing token"},
                        Case{Target(""), "missing token"}, Case{Target(tampered), "invalid token"},
                        Case{Target(expired), "invalid token"}}) {
    WsClient ws(Port(), c.target);
    EXPECT_FALSE(ws.open()) << c.target;
    EXPECT_EQ(ws.status(), 401) << c.target;
    EXPECT_EQ(ws.refusal()["message"], c.message) << c.target;
  }
}

// Both get their first summary; a new reservation reaches the approver within a second and
// never the clerk.
TEST_F(FeedSocket, NewReservationReachesOnlyItsApprovers) {
  WsClient approver(Port(), Target(approver_->token()));
  WsClient clerk(Port(), Target(clerk_->token()));
  ASSERT_TRUE(approver.open());
  ASSERT_TRUE(clerk.open());
  auto first = approver.Next();
  ASSERT_TRUE(first);
  int64_t before = json::parse(*first)["total_count"];
  auto clerk_first = clerk.Next();
  ASSERT_TRUE(clerk_first);
  EXPECT_EQ(json::parse(*clerk_first), json::parse(R"({"items":[],"total_count":0})"));

  auto type = admin_->Post("/api/v1/rooms/types",
                           {{"name", "Socket"}, {"code", "SOCK"}, {"base_rate", 100}});
  auto room = admin_->Post("/api/v1/rooms",
                           {{"room_number", "S1"}, {"room_type_id", type.Json()["data"]["id"]}});
  auto guest = admin_->Post("/api/v1/guests", {{"name", "Wes Socket"}, {"phone", "0771234567"}});
  ASSERT_EQ(room.status, 201) << room.body;
  ASSERT_EQ(guest.status, 201) << guest.body;
  auto started = std::chrono::steady_clock::now();
  auto booked = clerk_->Post("/api/v1/reservations",
                             {{"guest_id", guest.Json()["data"]["id"]},
                              {"booking_type", "BB"},
                              {"check_in", "2031-03-05"},
                              {"check_out", "2031-03-07"},
                              {"rooms", {{{"room_id", room.Json()["data"]["id"]}}}}});
  ASSERT_EQ(booked.status, 201) << booked.body;
  auto pushed = approver.Next(1s);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(pushed) << "nothing pushed within a second";
  EXPECT_LT(took, 1500ms);
  json summary = json::parse(*pushed);
  EXPECT_EQ(summary["total_count"], before + 1);
  EXPECT_EQ(summary["items"][0]["reference_id"], booked.Json()["data"]["id"]);
  EXPECT_EQ(summary["items"][0]["subtitle"], "Room S1 · Wes Socket · 05 Mar 2031 → 07 Mar 2031");
  EXPECT_FALSE(clerk.Next(500ms)) << "a client without the permission was pushed to";
}

TEST_F(FeedSocket, AMessageOverTheLimitEndsTheConnection) {
  WsClient fits(Port(), Target(approver_->token()));
  WsClient over(Port(), Target(approver_->token()));
  ASSERT_TRUE(fits.open());
  ASSERT_TRUE(over.open());
  fits.Send(std::string(512, 'a'));
  over.Send(std::string(513, 'a'));
  EXPECT_TRUE(over.ClosedWithin(3s));
  EXPECT_TRUE(fits.Next());  // the first summary
  EXPECT_FALSE(fits.ClosedWithin(300ms));
}

// Many idle sockets cost the server's other requests nothing.
TEST_F(FeedSocket, FiveHundredIdleSocketsLeaveHealthFast) {
  std::vector<std::unique_ptr<RawWs>> idle;
  const char* from[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13"};
  for (int i = 0; i < 500; ++i) {
    idle.push_back(std::make_unique<RawWs>(Port(), Target(approver_->token()), from[i % 3]));
    ASSERT_TRUE(idle.back()->upgraded()) << "socket " << i;
  }
  testing::HttpClient health(server_->BaseUrl());
  std::vector<double> ms;
  for (int i = 0; i < 200; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = health.Get("/health");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                     .count());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
  }
  std::sort(ms.begin(), ms.end());
  double p99 = ms[ms.size() * 99 / 100];
  std::printf("/health with 500 idle sockets: p50 %.2f ms, p99 %.2f ms\n", ms[ms.size() / 2], p99);
  EXPECT_LT(p99, 50.0);
}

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
