#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/context.hpp"

namespace dorvex::http {

// Default largest request body; routes that take uploads raise it for themselves.
inline constexpr size_t kDefaultBodyLimit = 1 << 20;

struct RouteOptions {
  size_t body_limit = kDefaultBodyLimit;
};

class Router;

// Routes under a common prefix with guards that run before each route's handler.
class RouteGroup {
 public:
  RouteGroup Group(std::string_view prefix, std::vector<HandlerFunc> guards = {}) const;

  void Handle(std::string_view method, std::string_view path, std::vector<HandlerFunc> handlers,
              RouteOptions options = {}) const;
  void GET(std::string_view path, HandlerFunc h) const { Handle("GET", path, {std::move(h)}); }
  void HEAD(std::string_view path, HandlerFunc h) const { Handle("HEAD", path, {std::move(h)}); }
  void POST(std::string_view path, HandlerFunc h, RouteOptions o = {}) const {
    Handle("POST", path, {std::move(h)}, o);
  }
  void PUT(std::string_view path, HandlerFunc h, RouteOptions o = {}) const {
    Handle("PUT", path, {std::move(h)}, o);
  }
  void PATCH(std::string_view path, HandlerFunc h) const { Handle("PATCH", path, {std::move(h)}); }
  void DELETE(std::string_view path, HandlerFunc h) const {
    Handle("DELETE", path, {std::move(h)});
  }

  const std::string& Prefix() const { return prefix_; }

 private:
  friend class Router;
  RouteGroup(Router* router, std::string prefix, std::vector<HandlerFunc> guards)
      : router_(router), prefix_(std::move(prefix)), guards_(std::move(guards)) {}
  Router* router_;
  std::string prefix_;
  std::vector<HandlerFunc> guards_;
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
  RouteGroup Group(std::string_view prefix, std::vector<HandlerFunc> guards = {}) {
    return Root().Group(prefix, std::move(guards));
  }

  void Add(std::string_view method, std::string_view path, std::vector<HandlerFunc> handlers,
           RouteOptions options);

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
};

}  // namespace dorvex::http
