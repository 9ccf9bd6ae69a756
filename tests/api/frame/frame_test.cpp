#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/run.hpp"
#include "core/http/embedded_files.hpp"
#include "core/http/multipart.hpp"
#include "core/http/router.hpp"
#include "core/http/server.hpp"
#include "support/http_client.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"

namespace dorvex::testing {
namespace {

namespace fs = std::filesystem;

class FrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    uploads_ = fs::temp_directory_path() / ("dorvex-uploads-" + std::to_string(getpid()));
    fs::create_directories(uploads_ / "nic-photos");
    std::ofstream(uploads_ / "nic-photos" / "card.txt") << "front side";
    std::ofstream(uploads_.parent_path() / (uploads_.filename().string() + "-secret.txt"))
        << "outside";
    fs::create_symlink(uploads_.parent_path() / (uploads_.filename().string() + "-secret.txt"),
                       uploads_ / "escape.txt");
    server_ = TestServer::Start({.configure = [](app::Options& o) {
                                   o.UploadsDir = uploads_.string();
                                 },
                                 .rate_limit = 1'000'000});
  }
  static void TearDownTestSuite() {
    server_.reset();
    std::error_code ec;
    fs::remove_all(uploads_, ec);
    fs::remove(uploads_.parent_path() / (uploads_.filename().string() + "-secret.txt"), ec);
  }
  void TearDown() override { unsetenv("CORS_ALLOWED_ORIGINS"); }

  HttpClient client() { return HttpClient(server_->BaseUrl()); }
  static HttpResponse must(Result<HttpResponse> r) {
    if (!r) throw std::runtime_error(r.error().message);
    return std::move(*r);
  }

  static inline std::unique_ptr<TestServer> server_;
  static inline fs::path uploads_;
};

TEST_F(FrameTest, HealthAndUnmatchedRoutesThroughTheEnvelope) {
  auto c = client();
  auto health = must(c.Get("/health"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body,
            R"({"data":{"service":"Dorvex-HotelERP","status":"ok"},"errors":null,"message":"","success":true})");
  EXPECT_EQ(health.Header("Content-Type"), "application/json; charset=utf-8");

  constexpr const char* kNotFound =
      R"({"data":{},"errors":["route not found"],"message":"route not found","success":false})";
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/v1/no-such-route"},
           {"POST", "/anything"},
           {"DELETE", "/dashboard"},
           {"GET", "/internal/ai/credits/balance"}}) {
    auto r = must(c.Request(method, path));
    EXPECT_EQ(r.status, 404) << method << " " << path;
    EXPECT_EQ(r.body, kNotFound) << method << " " << path;
  }
}

TEST_F(FrameTest, OptionsOnAnyPathAnswers204WithoutBody) {
  auto c = client();
  for (const char* path : {"/api/v1/rooms", "/whatever/deep/path", "/health"}) {
    auto r = must(c.Options(path));
    EXPECT_EQ(r.status, 204) << path;
    EXPECT_TRUE(r.body.empty()) << path;
  }
}

TEST_F(FrameTest, RequestIdGeneratedOrEchoed) {
  auto c = client();
  auto generated = must(c.Get("/health"));
  auto id = generated.Header("X-Request-ID").value_or("");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4') << "a version 4 UUID";
  auto other = must(c.Get("/health")).Header("X-Request-ID").value_or("");
  EXPECT_NE(id, other);
  auto echoed = must(c.Get("/api/v1/nope", {{"X-Request-ID", "client-id-1"}}));
  EXPECT_EQ(echoed.Header("X-Request-ID"), "client-id-1");
}

TEST_F(FrameTest, CorsAllowedOriginsAreReadOnceAtStart) {
  auto c = client();
  // Without a setting every origin is mirrored with credentials; without Origin, "*".
  auto any = must(c.Get("/health", {{"Origin", "http://desk.local"}}));
  EXPECT_EQ(any.Header("Access-Control-Allow-Origin"), "http://desk.local");
  EXPECT_EQ(any.Header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(any.Header("Vary"), "Origin");
  auto no_origin = must(c.Get("/health"));
  EXPECT_EQ(no_origin.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(no_origin.Header("Access-Control-Allow-Credentials"));
  EXPECT_EQ(no_origin.Header("Access-Control-Allow-Methods"),
            "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  EXPECT_EQ(no_origin.Header("Access-Control-Allow-Headers"),
            "Origin, Content-Type, Accept, Authorization, X-Request-ID");
  EXPECT_EQ(no_origin.Header("Access-Control-Expose-Headers"), "X-Request-ID");
  EXPECT_EQ(no_origin.Header("Access-Control-Max-Age"), "86400");

  setenv("CORS_ALLOWED_ORIGINS", "http://a.test, http://b.test", 1);
  // The running server keeps what it read at start; a server started now reads the list.
  auto same = must(c.Get("/health", {{"Origin", "http://c.test"}}));
  EXPECT_EQ(same.Header("Access-Control-Allow-Origin"), "http://c.test");
  auto listed_server = TestServer::Start();
  c = HttpClient(listed_server->BaseUrl());
  auto b = must(c.Get("/health", {{"Origin", "http://b.test"}}));
  EXPECT_EQ(b.Header("Access-Control-Allow-Origin"), "http://b.test");
  EXPECT_EQ(b.Header("Access-Control-Allow-Credentials"), "true");
  auto third = must(c.Get("/health", {{"Origin", "http://c.test"}}));
  EXPECT_FALSE(third.Header("Access-Control-Allow-Origin"));
  EXPECT_FALSE(third.Header("Access-Control-Allow-Credentials"));
  auto upper = must(c.Get("/health", {{"Origin", "HTTP://B.TEST"}}));
  EXPECT_FALSE(upper.Header("Access-Control-Allow-Origin")) << "origins compare exactly";
  for (const char* origin : {"http://b.test", "http://c.test"}) {
    auto pre = must(c.Options("/api/v1/rooms", {{"Origin", origin}}));
    EXPECT_EQ(pre.status, 204) << origin;
  }
}

TEST_F(FrameTest, WebClientFilesAndSinglePageFallback) {
  auto c = client();
  auto page = must(c.Get("/dashboard"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Cache-Control"), "no-cache");
  EXPECT_NE(page.Header("Content-Type").value_or("").find("text/html"), std::string::npos);
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  EXPECT_EQ(must(c.Get("/")).body, page.body);
  EXPECT_EQ(must(c.Get("/dashboard/rooms/../access")).body, page.body);

  auto missing = must(c.Get("/assets/missing.js"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");

  std::string asset;
  for (const auto& f : http::WebClientFiles()) {
    if (std::string_view(f.path).starts_with("assets/")) asset = std::string(f.path);
  }
  ASSERT_FALSE(asset.empty()) << "the web client carries files under assets/";
  auto file = must(c.Get("/" + asset));
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.Header("Cache-Control"), "public, max-age=31536000, immutable");
  auto head = must(c.Head("/" + asset));
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  auto range = must(c.Get("/" + asset, {{"Range", "bytes=0-3"}}));
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body.size(), 4u);
}

TEST_F(FrameTest, UploadsServeFilesOnlyFromTheFolder) {
  auto c = client();
  auto file = must(c.Get("/uploads/nic-photos/card.txt"));
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "front side");
  EXPECT_EQ(file.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(must(c.Head("/uploads/nic-photos/card.txt")).status, 200);
  for (const char* path : {"/uploads/nic-photos", "/uploads/nic-photos/", "/uploads/",
                           "/uploads/escape.txt", "/uploads/nic-photos/%2e%2e/%2e%2e/escape.txt",
                           "/uploads/%2e%2e/%2e%2e/etc/passwd", "/uploads/nic-photos/none.jpg"}) {
    auto r = must(c.Get(path));
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body.find("outside"), std::string::npos) << path;
  }
}

TEST_F(FrameTest, FiveHundredParallelRequestsAllAnswered) {
  auto results = ParallelRequests(
      500,
      [](int i, HttpClient& c) {
        return i % 2 ? c.Get("/health") : c.Get("/api/v1/missing-" + std::to_string(i));
      },
      server_->BaseUrl(), 64);
  int ok = 0, not_found = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ok += r->status == 200;
    not_found += r->status == 404;
  }
  EXPECT_EQ(ok, 250);
  EXPECT_EQ(not_found, 250);
}

TEST_F(FrameTest, OversizedBodiesAreRefused) {
  auto c = client();
  std::string big(2 << 20, 'x');
  auto r = must(c.Request("POST", "/api/v1/anything", big, {{"Content-Type", "text/plain"}}));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body,
            R"({"data":{},"errors":["request body too large"],"message":"request body too large","success":false})");
  // The server is still there for the next client.
  EXPECT_EQ(must(client().Get("/health")).status, 200);
}

TEST(FrameRateLimit, FiftyFirstRequestInTheWindowIsRefused) {
  auto server = TestServer::Start({.rate_limit = 50});
  HttpClient c(server->BaseUrl());
  for (int i = 0; i < 50; ++i) ASSERT_EQ(c.Get("/health")->status, 200) << i;
  auto refused = c.Get("/health");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->body,
            R"({"data":{},"errors":["rate limit exceeded, try again later"],"message":"rate limit exceeded, try again later","success":false})");
}

TEST(FrameStartup, FailuresEndRunWithTheirTexts) {
  std::string saved = std::getenv("DATABASE_URL") ? std::getenv("DATABASE_URL") : "";
  app::Options o;
  o.SkipDotEnv = true;
  o.Addr = "127.0.0.1:0";
  std::stop_source stop;

  unsetenv("DATABASE_URL");
  auto missing = app::Run(stop.get_token(), o);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Error loading DB config: missing DATABASE_URL env");

  setenv("DATABASE_URL", "postgres://nobody:wrong@127.0.0.1:1/none?connect_timeout=2", 1);
  auto unreachable = app::Run(stop.get_token(), o);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().message.starts_with("Error connecting database: "))
      << unreachable.error().message;

  // A port that is taken ends Run with "server error: ...".
  auto taken = http::Listener::Bind("127.0.0.1:0");
  ASSERT_TRUE(taken);
  setenv("DATABASE_URL", TestDatabase::Shared().url().c_str(), 1);
  o.Addr = "127.0.0.1:" + std::to_string(taken->Port());
  auto busy = app::Run(stop.get_token(), o);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().message.starts_with("server error: listen tcp ")) << busy.error().message;
  if (!saved.empty()) setenv("DATABASE_URL", saved.c_str(), 1);
}

// The transport on its own: a request in progress finishes during a graceful stop.
TEST(HttpServer, GracefulStopLetsActiveRequestsFinish) {
  http::Server server([](http::Request& req, http::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    res.headers.Set("Content-Type", "text/plain");
    res.body = "done " + req.path;
  });
  auto listener = http::Listener::Bind("127.0.0.1:0");
  ASSERT_TRUE(listener);
  std::string base = "http://127.0.0.1:" + std::to_string(listener->Port());
  std::thread serving([&] { (void)server.Serve(*listener); });

  Result<HttpResponse> slow = Fail(ErrorKind::kInternal, "not run");
  std::thread request([&] {
    HttpClient c(base);
    slow = c.Get("/slow");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(server.Shutdown(std::chrono::seconds(10)));
  request.join();
  serving.join();
  ASSERT_TRUE(slow) << slow.error().message;
  EXPECT_EQ(slow->status, 200);
  EXPECT_EQ(slow->body, "done /slow");
  HttpClient late(base);
  late.SetTimeout(std::chrono::milliseconds(1000));
  EXPECT_FALSE(late.Get("/after")) << "no new connections after the stop";
}

TEST(HttpServer, ShutdownGivesUpAfterTheGraceTime) {
  http::Server server([](http::Request&, http::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.body = "late";
  });
  auto listener = http::Listener::Bind("127.0.0.1:0");
  ASSERT_TRUE(listener);
  std::string base = "http://127.0.0.1:" + std::to_string(listener->Port());
  std::thread serving([&] { (void)server.Serve(*listener); });
  std::thread request([&] { (void)HttpClient(base).Get("/slow"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(server.Shutdown(std::chrono::milliseconds(200)));
  request.join();
  serving.join();
}

}  // namespace
}  // namespace dorvex::testing

namespace dorvex::testing {
namespace {

// Uploads of a few megabytes pass on routes that allow them; other routes keep a small limit.
TEST(HttpServer, PerRouteBodyLimitLetsUploadsThrough) {
  http::Router router;
  router.Root().POST("/upload", [](http::Context& c) {
    auto form = http::ParseMultipartForm(c.req);
    if (!form) return c.Error(400, form.error().message);
    const auto* file = form->File("photo");
    c.JSON(200, {{"bytes", file ? file->data.size() : 0}});
  }, http::RouteOptions{5 << 20 | 4096});
  router.Root().POST("/small", [](http::Context& c) { c.JSON(200, {{"ok", true}}); });
  http::ServerSettings settings;
  settings.body_limit = [&](std::string_view m, std::string_view p) {
    return router.BodyLimit(m, p);
  };
  http::Server server([&](http::Request& q, http::Response& s) { router.Serve(q, s); }, settings);
  auto listener = http::Listener::Bind("127.0.0.1:0");
  ASSERT_TRUE(listener);
  std::thread serving([&] { (void)server.Serve(*listener); });
  HttpClient c("http://127.0.0.1:" + std::to_string(listener->Port()));

  auto form = [](size_t size) {
    return "--B\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"p.jpg\"\r\n"
           "Content-Type: image/jpeg\r\n\r\n" +
           std::string(size, 'j') + "\r\n--B--\r\n";
  };
  HttpHeaders type = {{"Content-Type", "multipart/form-data; boundary=B"}};
  auto five = c.Request("POST", "/upload", form(5 << 20), type);
  ASSERT_TRUE(five) << five.error().message;
  EXPECT_EQ(five->status, 200);
  EXPECT_EQ(five->Json()["bytes"], 5 << 20);
  auto six = HttpClient(c.base_url()).Request("POST", "/upload", form(6 << 20), type);
  ASSERT_TRUE(six);
  EXPECT_EQ(six->status, 413);
  auto small = HttpClient(c.base_url()).Request("POST", "/small", form(2 << 20), type);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 413);
  server.Shutdown(std::chrono::seconds(1));
  serving.join();
}

}  // namespace
}  // namespace dorvex::testing
