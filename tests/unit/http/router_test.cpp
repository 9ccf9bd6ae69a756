/*
 * Drives a Router in memory, without a socket. serve builds a Request by hand, passes it to
 * Router::Serve and folds status and body into one string, while answer supplies handlers that
 * echo the parameters they captured, so one comparison shows both which route matched and with
 * what. Other tests record the order in which middleware and group guards run, read body limits
 * per route, clean paths, and look at what a throwing handler leaves in the response and on
 * stderr.
 */
#include <gtest/gtest.h>

#include "core/http/middleware.hpp"
#include "core/http/router.hpp"
#include "core/http/static_files.hpp"

namespace dorvex::http {
namespace {

std::string serve(const Router& r, const std::string& method, const std::string& path) {
  Request req;
  req.method = method;
  req.path = path;
  req.target = path;
  Response res;
  r.Serve(req, res);
  return std::to_string(res.status) + " " + res.BodyText();
}

HandlerFunc answer(std::string what) {
  return [what](Context& c) {
    std::string text = what;
    // A parameter that the matched route does not define is expected to read as empty and is left
    // out. The order of the text follows this list, not the path.
    for (const char* p : {"id", "code", "filepath"}) {
      if (!c.Param(p).empty()) text += " " + std::string(p) + "=" + c.Param(p);
    }
    c.Data(200, "text/plain", text);
  };
}

TEST(RouterTest, StaticSegmentsWinOverParameters) {
  Router r;
  auto g = r.Group("/api/v1");
  // The parameter route is registered before /rooms/types, so the static match expected below
  // cannot come from registration order.
  g.GET("/rooms/:id", answer("room"));
  g.GET("/rooms/types", answer("types"));
  g.PATCH("/rooms/types/:id", answer("patch-type"));
  g.GET("/inventory/locations/code/:code", answer("by-code"));
  g.GET("/inventory/locations/:id/items", answer("items"));
  r.Root().GET("/uploads/*filepath", answer("file"));

  EXPECT_EQ(serve(r, "GET", "/api/v1/rooms/types"), "200 types");
  EXPECT_EQ(serve(r, "GET", "/api/v1/rooms/42"), "200 room id=42");
  EXPECT_EQ(serve(r, "PATCH", "/api/v1/rooms/types/7"), "200 patch-type id=7");
  EXPECT_EQ(serve(r, "GET", "/api/v1/inventory/locations/code/KIT"), "200 by-code code=KIT");
  EXPECT_EQ(serve(r, "GET", "/api/v1/inventory/locations/9/items"), "200 items id=9");
  // The catch-all keeps its leading slash, unlike :id, which holds the bare segment.
  EXPECT_EQ(serve(r, "GET", "/uploads/nic-photos/a.jpg"), "200 file filepath=/nic-photos/a.jpg");
  // The path exists for GET and PATCH, yet another method is answered with 404 and not 405.
  EXPECT_EQ(serve(r, "POST", "/api/v1/rooms/types"), R"(404 {"error":"route not found"})");
  EXPECT_EQ(serve(r, "GET", "/api/v1/rooms/1/extra"), R"(404 {"error":"route not found"})");
}

TEST(RouterTest, GuardsRunInOrderAndStopTheChain) {
  Router r;
  std::vector<std::string> seen;
  r.Use([&](Context& c) {
    seen.push_back("mw-before");
    c.Next();
    seen.push_back("mw-after");
  });
  auto guard = [&](std::string name, bool pass) -> HandlerFunc {
    // name and pass are copied because they are gone once guard returns; seen belongs to the test
    // body and outlives the router's calls.
    return [&, name, pass](Context& c) {
      // A guard that passes just returns. It does not call Next, and the chain still goes on to
      // the next handler.
      seen.push_back(name);
      if (!pass) c.AbortWithError(403, "forbidden");
    };
  };
  r.Group("/a", {guard("g1", true), guard("g2", false)}).GET("/x", answer("x"));
  EXPECT_EQ(serve(r, "GET", "/a/x"), R"(403 {"error":"forbidden"})");
  // The abort in g2 keeps the route handler from running, but Next still returns to the
  // middleware, so mw-after is recorded.
  EXPECT_EQ(seen, (std::vector<std::string>{"mw-before", "g1", "g2", "mw-after"}));

  seen.clear();
  EXPECT_EQ(serve(r, "GET", "/nowhere"), R"(404 {"error":"route not found"})");
  EXPECT_EQ(seen, (std::vector<std::string>{"mw-before", "mw-after"}))
      << "unmatched routes pass the middleware too";
}

TEST(RouterTest, PerRouteBodyLimit) {
  Router r;
  r.Root().POST("/upload/:token", answer("u"), RouteOptions{5 << 20});
  r.Root().POST("/small", answer("s"));
  // The limit is looked up with a concrete path, so it has to match :token first; 5 << 20 is
  // 5242880 bytes.
  EXPECT_EQ(r.BodyLimit("POST", "/upload/abc"), size_t{5 << 20});
  EXPECT_EQ(r.BodyLimit("POST", "/small"), kDefaultBodyLimit);
  EXPECT_EQ(r.BodyLimit("POST", "/unknown"), kDefaultBodyLimit);
}

TEST(CleanPathTest, RemovesDotsAndDuplicateSlashes) {
  // The "." and the empty segment are dropped and "c/.." cancels out, which leaves a, b and d.
  EXPECT_EQ(CleanPath("/a/./b//c/../d"), "/a/b/d");
  // A ".." at the root has nothing to remove and is dropped, so the result cannot climb above "/".
  EXPECT_EQ(CleanPath("/../../etc/passwd"), "/etc/passwd");
  EXPECT_EQ(CleanPath(""), "/");
  EXPECT_EQ(CleanPath("/assets/"), "/assets");
}

}  // namespace
}  // namespace dorvex::http

namespace dorvex::http {
namespace {

TEST(RecoveryTest, FaultAnswers500WithoutBodyAndBypassesTheEnvelope) {
  Router r;
  r.Use(Recovery());
  r.Use(StandardResponse());
  r.Root().GET("/boom", [](Context& c) {
    // This body is set before the throw; the check on HasBody below demands that it is discarded.
    c.JSON(200, {{"partial", true}});
    throw std::runtime_error("handler fault");
  });
  r.Root().GET("/gone", [](Context&) { throw ClientGone(); });
  Request req;
  req.method = "GET";
  req.path = req.target = "/boom";
  req.headers.Add("Authorization", "Bearer secret-token");
  Response res;
  ::testing::internal::CaptureStderr();
  r.Serve(req, res);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(res.status, 500);
  EXPECT_FALSE(res.HasBody());
  EXPECT_NE(err.find("handler fault"), std::string::npos);
  EXPECT_NE(err.find("GET /boom"), std::string::npos);
  EXPECT_EQ(err.find("secret-token"), std::string::npos) << "credentials are not written out";

  // A fresh Response keeps the 500 of the first request out of this check.
  Response gone;
  req.path = req.target = "/gone";
  r.Serve(req, gone);
  EXPECT_TRUE(gone.suppress) << "nothing is written back to a client that left";
}

}  // namespace
}  // namespace dorvex::http
