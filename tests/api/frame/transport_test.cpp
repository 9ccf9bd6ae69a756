// The HTTP transport on its own, spoken to over raw sockets: pipelining, time-outs, answers
// larger than the socket's buffer, HTTP/1.0 and "100 Continue", and clients that misbehave.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "core/http/hand_over.hpp"
#include "core/http/server.hpp"
#include "core/http/static_files.hpp"
#include "raw_connection.hpp"

namespace dorvex::testing {
namespace {

using namespace std::chrono_literals;

size_t count(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Resident memory of this process (server and test alike), in bytes.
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

class TransportTest : public ::testing::Test {
 protected:
  void Start(http::ServerSettings settings = {}) {
    // Every path here is a handler's; none is the web client's.
    if (!settings.without_database) {
      settings.without_database = [](const http::Request&) { return false; };
    }
    server_ = std::make_unique<http::Server>(
        [this](http::Request& req, http::Response& res) {
          ++handled_;
          res.headers.Set("Content-Type", "text/plain");
          if (req.path == "/block") release_.wait_for(10s);
          if (req.path == "/crlf") res.headers.Set("X-Echo", "a\r\nSet-Cookie: evil=1");
          if (req.path == "/bad-name") res.headers.Set("X Echo:", "a");
          if (req.path == "/device") http::SetConnectionDevice(req.conn, req.Query("id"));
          if (req.path == "/upgrade") {
            res.hand_over = [this](http::HandOver h) {
              lease_ = http::TakeHandOverLease(h);
              handed_.set_value(std::move(h));
            };
            return;
          }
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
  std::promise<http::HandOver> handed_;
  std::shared_ptr<http::HandOverLease> lease_;  // of the connection handed over
  std::atomic<int> handled_{0};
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

// A trailer field too large for the parser's containers used to throw out of the parser on the
// I/O thread and end the process.
TEST_F(TransportTest, HugeChunkTrailerIsRefused) {
  Start();
  RawConnection c(port_);
  c.Send("POST /t HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n"
         "X-Trailer: " + std::string(65'534, 't') + "\r\n\r\n");
  std::string got = c.ReadUntil([](const std::string&) { return false; }, 3s);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 400 Bad Request\r\n")) << got.substr(0, 80);
  EXPECT_TRUE(c.closed());
  RawConnection next(port_);
  next.Send("GET /alive HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(next.ReadUntil([](const std::string& s) { return s.ends_with("GET /alive 0"); })
                  .ends_with("GET /alive 0"));
}

// A chunk-size line or a trailer that never ends is refused once it outgrows the header limit;
// the server's memory does not follow what the client sends.
TEST_F(TransportTest, EndlessChunkFramingIsBounded) {
  Start();
  for (std::string start : {std::string("5;"), std::string("0\r\nX-T: ")}) {
    RawConnection c(port_);
    c.Send("POST /t HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + start);
    size_t before = residentBytes();
    size_t peak = before;
    const std::string block(64 * 1024, 'e');
    for (int i = 0; i < 1024; ++i) {  // up to 64 MiB, while the server takes them
      if (!c.Send(block)) break;
      if (i % 16 == 0) peak = std::max(peak, residentBytes());
    }
    peak = std::max(peak, residentBytes());
    std::string got = c.ReadUntil([](const std::string&) { return false; }, 3s);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 400 Bad Request\r\n")) << start << got.substr(0, 80);
    EXPECT_LT(peak - before, 16u << 20) << start;
  }
}

TEST_F(TransportTest, TransferEncodingOtherThanChunkedIsRefused) {
  Start();
  for (std::string te : {"gzip", "chunked, identity", "gzip, chunked", "identity"}) {
    RawConnection c(port_);
    // The body would otherwise be taken for a second request.
    c.Send("POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + te +
           "\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got = c.ReadUntil([](const std::string&) { return false; }, 3s);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 400 Bad Request\r\n")) << te << ": " << got;
    EXPECT_EQ(got.find("smuggled"), std::string::npos) << te;
    EXPECT_TRUE(c.closed()) << te;
  }
  RawConnection old(port_);
  old.Send("POST /a HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
           "0\r\n\r\n");
  std::string got = old.ReadUntil([](const std::string&) { return false; }, 3s);
  EXPECT_TRUE(got.starts_with("HTTP/1.0 400 Bad Request\r\n")) << got;
  EXPECT_TRUE(old.closed()) << "Transfer-Encoding on HTTP/1.0 ends the connection";
  EXPECT_EQ(handled_, 0);
}

// A client that half-closes after pipelined requests gets every answer, then the close.
TEST_F(TransportTest, HalfCloseAnswersWhatIsBufferedThenCloses) {
  Start();  // idle time-out 60 s: a connection left open would show
  for (int round = 0; round < 20; ++round) {
    RawConnection c(port_);
    c.Send("GET /one HTTP/1.1\r\nHost: x\r\n\r\nGET /two HTTP/1.1\r\nHost: x\r\n\r\n");
    c.ShutdownWrite();
    std::string got = c.ReadUntil([](const std::string&) { return false; }, 5s);
    EXPECT_NE(got.find("GET /one 0"), std::string::npos) << round << ": " << got;
    EXPECT_TRUE(got.ends_with("GET /two 0")) << round << ": " << got;
    EXPECT_TRUE(c.closed()) << round;
  }
}

// A refusal sent before the body was read reaches the client with an orderly close, not a reset
// that may destroy it.
TEST_F(TransportTest, RefusalBeforeTheBodyClosesWithoutReset) {
  http::ServerSettings settings;
  settings.body_limit = [](std::string_view, std::string_view) { return size_t{1024}; };
  Start(settings);
  RawConnection c(port_);
  std::thread sender([&] {
    c.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n");
    std::string chunk(16 * 1024, 'b');
    for (int i = 0; i < 16; ++i) {
      c.Send(chunk);
      std::this_thread::sleep_for(5ms);
    }
  });
  std::string got = c.ReadUntil([](const std::string&) { return false; }, 5s);
  sender.join();
  EXPECT_TRUE(got.starts_with("HTTP/1.1 413 Payload Too Large\r\n")) << got;
  EXPECT_NE(got.find("request body too large"), std::string::npos) << got;
  EXPECT_TRUE(c.closed());
  EXPECT_FALSE(c.reset()) << "the connection was reset under the answer";
}

// Header fields a handler sets are never written with a line break in them.
TEST_F(TransportTest, HeaderFieldsWithLineBreaksAreNotWritten) {
  Start();
  for (const char* path : {"/crlf", "/bad-name"}) {
    RawConnection c(port_);
    c.Send(std::string("GET ") + path +
           " HTTP/1.1\r\nHost: x\r\n\r\nGET /after HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got = c.ReadUntil([](const std::string& s) { return s.ends_with("GET /after 0"); });
    EXPECT_TRUE(got.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << got;
    EXPECT_EQ(got.find("Set-Cookie"), std::string::npos) << got;
    EXPECT_EQ(got.find("X Echo"), std::string::npos) << got;
    EXPECT_TRUE(got.ends_with("GET /after 0")) << "the connection goes on: " << got;
  }
}

// A handler can take the connection over: the socket leaves the server with the bytes that
// followed the request, and nothing is written on it.
TEST_F(TransportTest, HandedOverConnectionKeepsItsBytes) {
  Start();
  RawConnection c(port_);
  c.Send("GET /upgrade HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n\r\nFIRST-FRAME");
  auto handed = handed_.get_future();
  ASSERT_EQ(handed.wait_for(5s), std::future_status::ready);
  http::HandOver h = handed.get();
  EXPECT_EQ(h.buffered, "FIRST-FRAME");
  ASSERT_GE(h.fd, 0);
  ASSERT_TRUE(h.conn);
  EXPECT_EQ(h.conn->remote_ip, "127.0.0.1");
  c.Send("MORE");
  pollfd p{h.fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char buf[16];
  EXPECT_EQ(::recv(h.fd, buf, sizeof buf, 0), 4);
  EXPECT_EQ(::send(h.fd, "pong", 4, MSG_NOSIGNAL), 4);
  EXPECT_EQ(c.ReadCount(4), "pong") << "no HTTP answer before the new owner's bytes";
  ::close(h.fd);
  EXPECT_TRUE(c.ClosedWithin(3s));
}

// Requests that never touch the database are answered while every worker is held up, and a
// request that waited too long for a worker is answered 503 instead of being handled late.
TEST_F(TransportTest, BusyWorkersAnswer503AndQuickRequestsStillPass) {
  http::ServerSettings settings;
  settings.worker_threads = 2;
  settings.queue_wait = 300ms;
  settings.without_database = [](const http::Request& req) { return req.path == "/quick"; };
  Start(settings);
  std::vector<std::unique_ptr<RawConnection>> blocked;
  for (int i = 0; i < 2; ++i) {
    blocked.push_back(std::make_unique<RawConnection>(port_));
    blocked.back()->Send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  std::this_thread::sleep_for(100ms);
  RawConnection quick(port_);
  quick.Send("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(quick.ReadUntil([](const std::string& s) { return s.ends_with("GET /quick 0"); })
                  .ends_with("GET /quick 0"));

  RawConnection late(port_);
  late.Send("POST /late HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  std::this_thread::sleep_for(600ms);  // past the queue's wait limit
  int before = handled_;
  released_.set_value();
  std::string got = late.ReadUntil([](const std::string& s) { return s.ends_with("}"); });
  EXPECT_TRUE(got.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << got;
  EXPECT_TRUE(got.ends_with(R"({"data":{},"errors":["server busy, try again"],)"
                            R"("message":"server busy, try again","success":false})"))
      << got;
  for (auto& c : blocked) {
    EXPECT_TRUE(c->ReadUntil([](const std::string& s) { return s.ends_with("GET /block 0"); })
                    .ends_with("GET /block 0"));
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(handled_, before) << "the late request was handled after its client got a 503";
  // The connection stays usable.
  late.Send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(late.ReadUntil([](const std::string& s) { return s.ends_with("GET /again 0"); })
                  .ends_with("GET /again 0"));
}

// An exception in the host's connection hook, on the I/O thread, costs that connection only.
TEST_F(TransportTest, FaultOnTheIoThreadCostsOneConnection) {
  http::ServerSettings settings;
  std::atomic<int> seen{0};
  settings.conn_context = [&](http::ConnectionInfo&) {
    if (seen++ == 0) throw std::runtime_error("hook failed");
  };
  Start(settings);
  {
    RawConnection first(port_);
    first.Send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(first.ClosedWithin(3s));
  }
  RawConnection second(port_);
  second.Send("GET /second HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(second.ReadUntil([](const std::string& s) { return s.ends_with("GET /second 0"); })
                  .ends_with("GET /second 0"));
}

TEST_F(TransportTest, ConnectionsPerClientAreCapped) {
  http::ServerSettings settings;
  settings.max_connections_per_client = 20;
  Start(settings);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 20; ++i) held.push_back(std::make_unique<RawConnection>(port_));
  RawConnection over(port_);
  std::string got = over.ReadUntil([](const std::string&) { return false; }, 3s);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << got;
  EXPECT_TRUE(over.closed());
  // Another address is served; so is this one once a connection of it has closed.
  RawConnection other(port_, "127.0.0.2");
  other.Send("GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(other.ReadUntil([](const std::string& s) { return s.ends_with("GET /other 0"); })
                  .ends_with("GET /other 0"));
  held.pop_back();
  std::this_thread::sleep_for(100ms);
  RawConnection again(port_);
  again.Send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(again.ReadUntil([](const std::string& s) { return s.ends_with("GET /again 0"); })
                  .ends_with("GET /again 0"));
}

// Near the connection cap, the connections idle the longest are closed to make room.
TEST_F(TransportTest, OldestIdleConnectionsMakeRoom) {
  http::ServerSettings settings;
  settings.max_connections = 64;
  settings.max_connections_per_client = 1000;
  Start(settings);
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port_));
    std::this_thread::sleep_for(2ms);
  }
  std::this_thread::sleep_for(200ms);
  RawConnection fresh(port_, "127.0.0.2");
  fresh.Send("GET /fresh HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(fresh.ReadUntil([](const std::string& s) { return s.ends_with("GET /fresh 0"); })
                  .ends_with("GET /fresh 0"));
  EXPECT_TRUE(idle.front()->ClosedWithin(1s)) << "the oldest idle connection was kept";
}

// Out of descriptors, the server makes room by closing idle connections instead of leaving
// newcomers waiting for the idle time-out.
TEST_F(TransportTest, DescriptorExhaustionDoesNotLockOthersOut) {
  http::ServerSettings settings;
  settings.max_connections_per_client = 100'000;
  // No time-out frees a descriptor while the newcomer waits: only making room can.
  settings.read_timeout = 60s;
  settings.idle_timeout = 120s;
  Start(settings);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int victim_fd = ::socket(AF_INET, SOCK_STREAM, 0);  // made while descriptors are left
  int open_now = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++open_now;
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(open_now + 300);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Client and server share this process's descriptors, two per connection: one connection more
  // than half of them leaves the server out. (Taking every descriptor on the client side instead
  // would leave the server no connection of its own to close, which no outside client can do.)
  std::vector<std::unique_ptr<RawConnection>> hog;
  for (int i = 0; i < 151; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;  // this process is out of descriptors: so is the server
    hog.push_back(std::make_unique<RawConnection>(port_, nullptr, fd));
  }
  std::this_thread::sleep_for(300ms);
  RawConnection victim(port_, "127.0.0.2", victim_fd);
  victim.Send("GET /victim HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got =
      victim.ReadUntil([](const std::string& s) { return s.ends_with("GET /victim 0"); }, 5s);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(got.ends_with("GET /victim 0")) << hog.size() << " connections held: " << got;
}

// Files carried in the program are answered from the program's bytes: clients that never read
// do not each hold a copy.
// Revoking a device closes its connections, idle keep-alive ones included, and no other.
TEST_F(TransportTest, ConnectionsAreClosedByTheirDevice) {
  Start();
  RawConnection revoked(port_);
  RawConnection kept(port_);
  auto ask = [](RawConnection& c, std::string_view path) {
    c.Send("GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string tail = "GET " + std::string(path.substr(0, path.find('?'))) + " 0";
    return c.ReadUntil([&](const std::string& s) { return s.ends_with(tail); }).ends_with(tail);
  };
  ASSERT_TRUE(ask(revoked, "/device?id=tablet-1"));
  ASSERT_TRUE(ask(kept, "/device?id=tablet-2"));
  size_t matched = server_->CloseConnections(
      [](const http::ConnectionInfo& info) { return http::ConnectionDevice(info) == "tablet-1"; });
  EXPECT_EQ(matched, 1u);
  EXPECT_TRUE(revoked.ClosedWithin(2s));
  EXPECT_FALSE(kept.closed());
  EXPECT_TRUE(ask(kept, "/still-open"));
}

// A handed-over connection still counts toward its address's cap until its owner is done, and
// shutdown asks its owner to close it.
TEST_F(TransportTest, HandedOverConnectionsStayCountedAndEndAtShutdown) {
  http::ServerSettings settings;
  settings.max_connections_per_client = 2;
  Start(settings);
  RawConnection live(port_);
  live.Send("GET /upgrade HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n\r\n");
  auto handed = handed_.get_future();
  ASSERT_EQ(handed.wait_for(5s), std::future_status::ready);
  http::HandOver h = handed.get();
  ASSERT_TRUE(lease_);
  std::promise<void> asked;
  lease_->SetCloser([&asked, fd = h.fd] {
    ::shutdown(fd, SHUT_RDWR);
    asked.set_value();
  });

  RawConnection second(port_);
  RawConnection over(port_);
  std::string got = over.ReadUntil([](const std::string&) { return false; }, 2s);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 503 Service Unavailable\r\n"))
      << "the handed-over connection was not counted: " << got;

  auto closed = asked.get_future();
  server_->Shutdown(1s);
  ASSERT_EQ(closed.wait_for(2s), std::future_status::ready) << "shutdown left the socket open";
  EXPECT_TRUE(live.ClosedWithin(2s));
  ::close(h.fd);
  lease_->Done();
}

// Once the owner is done, the handed-over connection leaves the count.
TEST_F(TransportTest, HandedOverConnectionLeavesTheCountWhenDone) {
  http::ServerSettings settings;
  settings.max_connections_per_client = 1;
  Start(settings);
  {
    RawConnection live(port_);
    live.Send("GET /upgrade HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n\r\n");
    auto handed = handed_.get_future();
    ASSERT_EQ(handed.wait_for(5s), std::future_status::ready);
    http::HandOver h = handed.get();
    ::close(h.fd);
    lease_.reset();  // dropping the lease is being done with it
  }
  RawConnection next(port_);
  next.Send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(next.ReadUntil([](const std::string& s) { return s.ends_with("GET /next 0"); })
                  .ends_with("GET /next 0"));
}

TEST_F(TransportTest, EmbeddedFilesAreNotCopiedPerClient) {
  static const std::string bundle(650 * 1024, 'j');
  static const http::EmbeddedFile files[] = {{"index.html", "<html></html>"},
                                             {"assets/app.js", bundle}};
  static const http::Router router;
  auto listener = http::Listener::Bind("127.0.0.1:0");
  ASSERT_TRUE(listener);
  port_ = listener->Port();
  listener_ = std::make_unique<http::Listener>(std::move(*listener));
  server_ = std::make_unique<http::Server>(http::WebClientHandler(router, files));
  serving_ = std::thread([this] { (void)server_->Serve(*listener_); });

  size_t before = residentBytes();
  std::vector<std::unique_ptr<RawConnection>> readers;
  for (int i = 0; i < 300; ++i) {
    readers.push_back(std::make_unique<RawConnection>(port_));
    readers.back()->Send("GET /assets/app.js HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  std::this_thread::sleep_for(1s);
  size_t held = residentBytes() - std::min(before, residentBytes());
  EXPECT_LT(held, 64u << 20) << "300 unread answers hold " << (held >> 20) << " MiB";
  std::string got = readers.front()->ReadCount(650 * 1024 + 100);
  EXPECT_NE(got.find("Content-Length: 665600\r\n"), std::string::npos);
}

}  // namespace
}  // namespace dorvex::testing
