// The assembled server against clients that send what no browser would, and against an output
// nobody reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "raw_connection.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace dorvex::testing {
namespace {

namespace fs = std::filesystem;

class HostileClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    web_ = fs::temp_directory_path() / ("dorvex-web-" + std::to_string(getpid()));
    fs::create_directories(web_ / "assets");
    std::ofstream(web_ / "index.html") << "<!doctype html><title>index</title>";
    std::ofstream(web_ / "assets" / "app.js") << std::string(4096, 'p');
    std::ofstream(web_ / "assets" / "app.js.gz") << "gzip copy";
    std::ofstream(web_ / "assets" / "app.js.br") << "brotli copy";
    setenv("DORVEX_WEB_DIR", web_.c_str(), 1);
    server_ = TestServer::Start();
    unsetenv("DORVEX_WEB_DIR");
  }
  static void TearDownTestSuite() {
    server_.reset();
    std::error_code ec;
    fs::remove_all(web_, ec);
  }

  HttpClient client() { return HttpClient(server_->BaseUrl()); }
  static HttpResponse must(Result<HttpResponse> r) {
    if (!r) throw std::runtime_error(r.error().message);
    return std::move(*r);
  }
  bool alive() {
    auto r = client().Get("/health");
    return r && r->status == 200;
  }

  static inline std::unique_ptr<TestServer> server_;
  static inline fs::path web_;
};

// The request log masks tokens in paths of any length (it once recursed per character).
TEST_F(HostileClientTest, LongTokensInThePathAreLogged) {
  for (std::string target : {"/api/v1/notifications/ws?token=" + std::string(30'000, 'a'),
                             "/public/upload/" + std::string(40'000, 'u')}) {
    RawConnection c(server_->port());
    c.Send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // A token nobody issued: refused by the feed socket, not found, or for an upload link the
    // page that says it is gone.
    std::string got =
        c.ReadUntil([](const std::string& s) { return s.find("\r\n\r\n") != s.npos; });
    EXPECT_TRUE(got.starts_with("HTTP/1.1 401") || got.starts_with("HTTP/1.1 404") ||
                got.starts_with("HTTP/1.1 410"))
        << got.substr(0, 200);
    ASSERT_TRUE(alive());
  }
}

TEST_F(HostileClientTest, WebClientFilesComeCompressedWhenAccepted) {
  auto c = client();
  auto br = must(c.Get("/assets/app.js", {{"Accept-Encoding", "gzip, deflate, br"}}));
  EXPECT_EQ(br.status, 200);
  EXPECT_EQ(br.body, "brotli copy");
  EXPECT_EQ(br.Header("Content-Encoding"), "br");
  EXPECT_EQ(br.Header("Vary"), "Accept-Encoding");
  EXPECT_EQ(br.Header("Content-Type"), "text/javascript; charset=utf-8");

  auto gz = must(c.Get("/assets/app.js", {{"Accept-Encoding", "br;q=0, gzip"}}));
  EXPECT_EQ(gz.body, "gzip copy");
  EXPECT_EQ(gz.Header("Content-Encoding"), "gzip");

  auto plain = must(c.Get("/assets/app.js"));
  EXPECT_EQ(plain.body, std::string(4096, 'p'));
  EXPECT_FALSE(plain.Header("Content-Encoding"));
  EXPECT_EQ(plain.Header("Vary"), "Accept-Encoding");

  auto part = must(c.Get("/assets/app.js", {{"Accept-Encoding", "br"}, {"Range", "bytes=10-19"}}));
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, std::string(10, 'p'));
  EXPECT_FALSE(part.Header("Content-Encoding"));

  auto head = must(c.Head("/assets/app.js", {{"Accept-Encoding", "br"}}));
  EXPECT_EQ(head.Header("Content-Length"), "11");
  EXPECT_EQ(head.Header("Content-Encoding"), "br");
}

// With standard output going to a pipe nobody reads, requests are still answered; the lines
// that did not fit are counted once the output moves again.
TEST_F(HostileClientTest, BlockedRequestLogDoesNotStopTheServer) {
  std::signal(SIGPIPE, SIG_IGN);  // as the programs do
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(pipe_fds[1], STDOUT_FILENO);

  auto c = client();
  c.SetTimeout(5s);
  const std::string target = "/api/v1/missing?q=" + std::string(4000, 'q');
  int answered = 0;
  for (int i = 0; i < 600; ++i) {
    auto r = c.Get(target);
    if (!r || r->status != 404) break;
    ++answered;
  }

  // Let the output move again, and look for the count of lines dropped meanwhile.
  ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  std::string seen;
  bool counted = false;
  for (int i = 0; i < 100 && !counted; ++i) {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) {
      seen.append(buf, static_cast<size_t>(n));
      if (seen.size() > (1 << 20)) seen.erase(0, seen.size() - 4096);
    }
    counted = seen.find("request log lines dropped") != std::string::npos;
    if (!counted) std::this_thread::sleep_for(50ms);
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(pipe_fds[1]);
  ::close(pipe_fds[0]);
  EXPECT_EQ(answered, 600);
  EXPECT_TRUE(counted);
}

}  // namespace
}  // namespace dorvex::testing
