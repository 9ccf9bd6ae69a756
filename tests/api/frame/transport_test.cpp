// The HTTP transport on its own, spoken to over raw sockets: pipelining, time-outs, answers
// larger than the socket's buffer, HTTP/1.0 and "100 Continue".
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "core/http/server.hpp"

namespace dorvex::testing {
namespace {

using namespace std::chrono_literals;

class RawConnection {
 public:
  explicit RawConnection(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  bool connected() const { return connected_; }

  void Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Reads until `done` holds for what arrived, the peer closes, or the time is up.
  std::string ReadUntil(const std::function<bool(const std::string&)>& done,
                        std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done(received_)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      received_.append(buf, static_cast<size_t>(n));
    }
    return received_;
  }
  std::string ReadCount(size_t count) {
    return ReadUntil([&](const std::string& s) { return s.size() >= count; });
  }
  // True when the server closed the connection within the time.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    ReadUntil([](const std::string&) { return false; }, limit);
    return closed_;
  }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

size_t count(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TransportTest : public ::testing::Test {
 protected:
  void Start(http::ServerSettings settings = {}) {
    server_ = std::make_unique<http::Server>(
        [this](http::Request& req, http::Response& res) {
          res.headers.Set("Content-Type", "text/plain");
          if (req.path == "/block") release_.wait_for(10s);
          if (req.path == "/big") {
            res.body.assign(8 << 20, 'b');
            res.body.back() = 'E';
          } else {
            res.body = req.method + " " + req.path + " " + std::to_string(req.body.size());
          }
        },
        settings);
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
    server_.reset();
  }

  std::promise<void> released_;
  std::shared_future<void> release_ = released_.get_future().share();
  std::unique_ptr<http::Server> server_;
  std::unique_ptr<http::Listener> listener_;
  std::thread serving_;
  uint16_t port_ = 0;
};

TEST_F(TransportTest, PipelinedRequestsAreAnsweredInOrder) {
  Start();
  RawConnection c(port_);
  ASSERT_TRUE(c.connected());
  c.Send(
      "GET /one HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /two HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
      "HEAD /three HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = c.ReadUntil([](const std::string& s) { return count(s, "HTTP/1.1 200") == 3; });
  size_t one = got.find("GET /one 0");
  size_t two = got.find("POST /two 3");
  ASSERT_NE(one, std::string::npos) << got;
  ASSERT_NE(two, std::string::npos) << got;
  EXPECT_LT(one, two);
  // The HEAD answer carries the length of the body it leaves out.
  EXPECT_TRUE(got.ends_with("Content-Length: 13\r\n\r\n")) << got;
  EXPECT_FALSE(c.ClosedWithin(100ms));
}

TEST_F(TransportTest, ReadAndIdleTimeOutsCloseTheConnection) {
  http::ServerSettings settings;
  settings.read_timeout = 300ms;
  settings.idle_timeout = 900ms;
  Start(settings);

  // A request that never completes is cut off after the read time-out, with no answer.
  RawConnection slow(port_);
  slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n");
  auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(slow.ClosedWithin(3s));
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, 250ms);
  EXPECT_EQ(slow.ReadCount(1), "");

  // Between requests the longer idle time-out applies.
  RawConnection idle(port_);
  idle.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  idle.ReadUntil([](const std::string& s) { return s.ends_with("GET /a 0"); });
  EXPECT_FALSE(idle.ClosedWithin(500ms)) << "closed before the idle time-out";
  EXPECT_TRUE(idle.ClosedWithin(3s));
}

TEST_F(TransportTest, AnswerLargerThanTheSocketBufferArrivesWhole) {
  Start();
  RawConnection c(port_);
  c.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\nGET /after HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(300ms);  // let the server's send buffer fill up
  std::string got =
      c.ReadUntil([](const std::string& s) { return s.ends_with("GET /after 0"); }, 20s);
  size_t body = got.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_NE(got.find("Content-Length: 8388608\r\n"), std::string::npos);
  EXPECT_EQ(got.substr(body + 4 + (8 << 20) - 1, 1), "E");
  EXPECT_TRUE(got.ends_with("GET /after 0"));
}

TEST_F(TransportTest, Http10AndContinue) {
  Start();
  {
    RawConnection c(port_);
    c.Send("GET /old HTTP/1.0\r\n\r\n");
    std::string got = c.ReadUntil([](const std::string&) { return false; }, 3s);
    EXPECT_TRUE(got.starts_with("HTTP/1.0 200 OK\r\n")) << got;
    EXPECT_TRUE(c.closed()) << "HTTP/1.0 without keep-alive closes after the answer";
  }
  {
    RawConnection c(port_);
    c.Send("GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    std::string got = c.ReadUntil([](const std::string& s) { return s.ends_with("GET /old 0"); });
    EXPECT_NE(got.find("Connection: keep-alive\r\n"), std::string::npos) << got;
    EXPECT_FALSE(c.ClosedWithin(100ms));
  }
  {
    RawConnection c(port_);
    c.Send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    std::string got = c.ReadUntil([](const std::string& s) { return s.find("\r\n\r\n") != s.npos; });
    EXPECT_EQ(got, "HTTP/1.1 100 Continue\r\n\r\n");
    c.Send("hello");
    got = c.ReadUntil([](const std::string& s) { return s.ends_with("POST /up 5"); });
    EXPECT_TRUE(got.ends_with("POST /up 5")) << got;
  }
  {
    RawConnection c(port_);
    c.Send("NOT-HTTP\r\n\r\n");
    std::string got = c.ReadUntil([](const std::string&) { return false; }, 3s);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 400 Bad Request\r\n")) << got;
    EXPECT_TRUE(c.closed());
  }
}

// Handlers waiting on something slow do not hold up the requests queued behind them.
TEST_F(TransportTest, BlockedHandlersDoNotHoldUpOthers) {
  Start();
  std::vector<std::unique_ptr<RawConnection>> blocked;
  for (int i = 0; i < 6; ++i) {
    blocked.push_back(std::make_unique<RawConnection>(port_));
    blocked.back()->Send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  std::this_thread::sleep_for(50ms);
  // The blocked handlers only finish once the fast request has its answer.
  RawConnection fast(port_);
  fast.Send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = fast.ReadUntil([](const std::string& s) { return s.ends_with("GET /fast 0"); });
  EXPECT_TRUE(got.ends_with("GET /fast 0")) << "the fast request waited for the blocked ones";
  released_.set_value();
  for (auto& c : blocked) {
    EXPECT_TRUE(c->ReadUntil([](const std::string& s) { return s.ends_with("GET /block 0"); })
                    .ends_with("GET /block 0"));
  }
}

}  // namespace
}  // namespace dorvex::testing
