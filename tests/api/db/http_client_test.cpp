// The test HTTP client against a minimal loopback server that echoes what it received.

#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace dorvex::testing {
namespace {

// Answers every request with 200, the request's method, target and body in the body, the
// number of the TCP connection it came on, and a repeated Set-Cookie header. Keeps connections
// open (HTTP/1.1 keep-alive).
class EchoServer {
 public:
  EchoServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the system for any free one, and getsockname below reads back which it
    // chose. The socket listens before the constructor returns, so a client can connect at once.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 64);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // Accept fails once the destructor shuts the listening socket down, which is how this loop
        // ends.
        if (c < 0) return;
        // Numbers start at 1, so a client that reuses its connection sees X-Conn: 1 on every
        // answer.
        int id = ++connections_;
        std::lock_guard lock(mu_);
        workers_.emplace_back([this, c, id] { serve(c, id); });
      }
    });
  }
  // The acceptor is joined first so that no worker is added while the workers are being joined. A
  // worker returns only when its client closes the connection, so clients must be gone before the
  // server; the tests get this by declaring the server first.
  ~EchoServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    acceptor_.join();
    std::lock_guard lock(mu_);
    for (auto& w : workers_) w.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  static void serve(int c, int id) {
    // Outlives a single request: bytes read beyond the current one stay here for the next round.
    std::string buf;
    char tmp[4096];
    for (;;) {
      std::size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = read(c, tmp, sizeof tmp);
        if (n <= 0) {
          close(c);
          return;
        }
        buf.append(tmp, static_cast<std::size_t>(n));
      }
      std::string head = buf.substr(0, end);
      std::size_t length = 0;
      // Without either spelling the length stays 0 and the request counts as having no body. stoul
      // stops at the carriage return after the digits.
      for (std::string_view key : {"Content-Length: ", "content-length: "}) {
        if (auto p = head.find(key); p != std::string::npos) {
          length = std::stoul(head.substr(p + key.size()));
        }
      }
      // The 4 is the blank line's "\r\n\r\n", which end points at; the body starts right after it.
      while (buf.size() < end + 4 + length) {
        ssize_t n = read(c, tmp, sizeof tmp);
        if (n <= 0) {
          close(c);
          return;
        }
        buf.append(tmp, static_cast<std::size_t>(n));
      }
      std::string request_line = head.substr(0, head.find("\r\n"));
      std::string method = request_line.substr(0, request_line.find(' '));
      std::string body = request_line + "|" + buf.substr(end + 4, length);
      if (head.find("\r\nX-Auth: secret") != std::string::npos) body += "|auth";
      buf.erase(0, end + 4 + length);
      std::string resp =
          "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nX-Conn: " + std::to_string(id) +
          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      // A HEAD answer still announces the body's length but sends none, so a client that waited
      // for those bytes would hang.
      if (method != "HEAD") resp += body;
      if (write(c, resp.data(), resp.size()) < 0) {
        close(c);
        return;
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
};

TEST(HttpClient, MethodsHeadersAndKeepAlive) {
  EchoServer server;
  HttpClient client(server.url());
  client.SetDefaultHeader("X-Auth", "secret");
  struct Case {
    std::string method;
    std::string body;
    std::string want;
  } cases[] = {
      {"GET", "", "GET /x HTTP/1.1||auth"},
      {"POST", "{\"a\":1}", "POST /x HTTP/1.1|{\"a\":1}|auth"},
      {"PUT", "p", "PUT /x HTTP/1.1|p|auth"},
      {"PATCH", "q", "PATCH /x HTTP/1.1|q|auth"},
      {"DELETE", "", "DELETE /x HTTP/1.1||auth"},
      {"OPTIONS", "", "OPTIONS /x HTTP/1.1||auth"},
      {"HEAD", "", ""},
  };
  // The wanted text is request line, "|", body and "|auth". An empty body therefore gives two bars
  // in a row, as in "GET /x HTTP/1.1||auth".
  for (const auto& c : cases) {
    auto r = client.Request(c.method, "/x", c.body);
    ASSERT_TRUE(r) << c.method << ": " << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, c.want) << c.method;
    EXPECT_EQ(r->Header("x-conn"), "1") << "one connection for all requests";
    // The server sends the header in two spellings; lookup must ignore case and keep the order of
    // arrival.
    EXPECT_EQ(r->Headers("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
  }
  EXPECT_FALSE(client.Get("/x")->Header("missing"));
  EXPECT_EQ(server.connections(), 1);
  // Cleared under another spelling than it was set with; the missing "|auth" in the next answer
  // shows it is no longer sent.
  client.ClearDefaultHeader("x-auth");
  EXPECT_EQ(client.Get("/y")->body, "GET /y HTTP/1.1|");
}

TEST(HttpClient, ParallelRequestsAnswerInIndexOrder) {
  EchoServer server;
  auto results = ParallelRequests(
      12, [](int i, HttpClient& c) { return c.Get("/item/" + std::to_string(i)); }, server.url(),
      4);
  ASSERT_EQ(results.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error().message;
    // Four workers share twelve requests and may finish in any order, so the index in the path
    // shows that each result sits in its own slot.
    EXPECT_EQ(results[i]->body, "GET /item/" + std::to_string(i) + " HTTP/1.1|");
  }
  // A worker keeps its connection for all the requests it takes. A worker that woke late may
  // find nothing left to take, so fewer connections than workers is fine.
  EXPECT_GE(server.connections(), 1);
  EXPECT_LE(server.connections(), 4) << "each worker keeps its connection";

  HttpClient nobody("http://127.0.0.1:1");
  EXPECT_FALSE(nobody.Get("/"));
}

}  // namespace
}  // namespace dorvex::testing
