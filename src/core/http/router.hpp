#pragma once

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/http/context.hpp"
#include "core/openapi/doc.hpp"

namespace dorvex::http {

// The non-empty segments of a path or a route pattern: "/rooms//:id/" → {"rooms", ":id"}.
std::vector<std::string_view> SplitPath(std::string_view path);

// Default largest request body; routes that take uploads raise it for themselves.
inline constexpr size_t kDefaultBodyLimit = 1 << 20;

struct RouteOptions {
  size_t body_limit = kDefaultBodyLimit;
};

class Router;

// A handler that runs before a route's own and may stop the request, together with what it
// checks (for the API document). A plain handler converts to a guard that documents nothing.
struct Guard {
  HandlerFunc run;
  openapi::Access access;

  template <class F, std::enable_if_t<std::is_convertible_v<F, HandlerFunc> &&
                                          !std::is_same_v<std::decay_t<F>, Guard>,
                                      int> = 0>
  Guard(F&& f, openapi::Access a = {}) : run(std::forward<F>(f)), access(std::move(a)) {}
};

// One registered route as the route table lists it.
struct RouteEntry {
  std::string method;
  std::string pattern;                  // "/api/v1/rooms/:id"
  std::vector<openapi::Access> guards;  // in the order they run
  std::optional<openapi::RouteDoc> doc;
};

// Routes under a common prefix with guards that run before each route's handler. The last
// argument of GET/POST/... documents the route (core/openapi/doc.hpp).
class RouteGroup {
 public:
  RouteGroup Group(std::string_view prefix, std::vector<Guard> guards = {}) const;

  void Handle(std::string_view method, std::string_view path, std::vector<HandlerFunc> handlers,
              RouteOptions options = {}, std::optional<openapi::RouteDoc> doc = {}) const;
  void GET(std::string_view path, HandlerFunc h, std::optional<openapi::RouteDoc> d = {}) const {
    Handle("GET", path, {std::move(h)}, {}, std::move(d));
  }
  void HEAD(std::string_view path, HandlerFunc h, std::optional<openapi::RouteDoc> d = {}) const {
    Handle("HEAD", path, {std::move(h)}, {}, std::move(d));
  }
  void POST(std::string_view path, HandlerFunc h, RouteOptions o = {}) const {
    Handle("POST", path, {std::move(h)}, o);
  }
  void POST(std::string_view path, HandlerFunc h, openapi::RouteDoc d, RouteOptions o = {}) const {
    Handle("POST", path, {std::move(h)}, o, std::move(d));
  }
  void PUT(std::string_view path, HandlerFunc h, RouteOptions o = {}) const {
    Handle("PUT", path, {std::move(h)}, o);
  }
  void PUT(std::string_view path, HandlerFunc h, openapi::RouteDoc d, RouteOptions o = {}) const {
    Handle("PUT", path, {std::move(h)}, o, std::move(d));
  }
  void PATCH(std::string_view path, HandlerFunc h, std::optional<openapi::RouteDoc> d = {}) const {
    Handle("PATCH", path, {std::move(h)}, {}, std::move(d));
  }
  void DELETE(std::string_view path, HandlerFunc h, std::optional<openapi::RouteDoc> d = {}) const {
    Handle("DELETE", path, {std::move(h)}, {}, std::move(d));
  }

  const std::string& Prefix() const { return prefix_; }

 private:
  friend class Router;
  RouteGroup(Router* router, std::string prefix, std::vector<Guard> guards)
      : router_(router), prefix_(std::move(prefix)), guards_(std::move(guards)) {}
  Router* router_;
  std::string prefix_;
  std::vector<Guard> guards_;
};

// Matches method and path to a route. Path parameters are written ":name"; a last segment
// "*name" takes the rest of the path. A static segment wins over a parameter, a parameter over
// a rest-of-path segment. Unmatched requests run the no-route handler behind the same
// middleware chain.
class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Middleware for every request, matched or not, in the order added.
  void Use(HandlerFunc middleware);
  void NoRoute(HandlerFunc handler);
  RouteGroup Root() { return RouteGroup(this, "", {}); }
  RouteGroup Group(std::string_view prefix, std::vector<Guard> guards = {}) {
    return Root().Group(prefix, std::move(guards));
  }

  void Add(std::string_view method, std::string_view path, std::vector<HandlerFunc> handlers,
           RouteOptions options, std::vector<openapi::Access> guards = {},
           std::optional<openapi::RouteDoc> doc = {});

  // Every route in the order registered.
  const std::vector<RouteEntry>& Routes() const { return table_; }

  // Largest body the matched route accepts (the default when nothing matches).
  size_t BodyLimit(std::string_view method, std::string_view path) const;

  // Runs the middleware chain and the matched route (or the no-route handler).
  void Serve(Request& req, Response& res) const;

 private:
  struct Node;
  struct Match;
  bool Find(std::string_view method, std::string_view path, Match& out) const;

  std::unique_ptr<Node> root_;
  std::vector<HandlerFunc> middleware_;
  std::vector<HandlerFunc> no_route_;  // one handler
  std::vector<RouteEntry> table_;
};

}  // namespace dorvex::http
