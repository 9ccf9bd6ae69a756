/*
 * Stores routes as a tree with one level per path segment and finds the handlers for a request by
 * walking it. RouteGroup joins prefixes and guards and passes the result to Router::Add, which
 * extends the tree and the route table. Serve looks up the request with Find and hands the
 * middleware and the route's handlers to a Context, which runs them. Nothing here locks, so
 * registration must not overlap with serving.
 */
#include "core/http/router.hpp"

#include <map>
#include <stdexcept>

namespace dorvex::http {

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    // The segments are views into `path`, which must outlive them; findIn also relies on their
    // addresses.
    out.push_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

namespace {

// Puts a single slash at the join: "/api/" and "/rooms" give "/api/rooms", "/api" and "" stay
// "/api", and two empty parts give "/".
std::string joinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() == '/') out.pop_back();
  if (!b.empty() && b.front() != '/') out.push_back('/');
  out.append(b);
  if (out.empty()) out = "/";
  return out;
}

}  // namespace

// One position in the tree, reached by a static segment, a parameter or a rest segment. A node has
// at most one parameter child, so patterns that share a position must share the parameter's name.
struct Router::Node {
  struct Route {
    std::vector<HandlerFunc> handlers;
    std::string pattern;
    RouteOptions options;
  };
  // std::less<> allows lookups by string_view without building a string.
  std::map<std::string, std::unique_ptr<Node>, std::less<>> statics;
  std::unique_ptr<Node> param;
  std::string param_name;
  std::unique_ptr<Node> rest;  // "*name": matches the remaining path
  std::string rest_name;
  std::map<std::string, Route, std::less<>> routes;  // by method
};

// `route` points into the router's tree, so a Match must not outlive the router.
struct Router::Match {
  const Node::Route* route = nullptr;
  std::vector<std::pair<std::string, std::string>> params;
};

Router::Router() : root_(std::make_unique<Node>()) {
  no_route_ = {[](Context& c) { c.Error(404, "route not found"); }};
}
Router::~Router() = default;

void Router::Use(HandlerFunc middleware) { middleware_.push_back(std::move(middleware)); }
// Replaces the whole list, so the last handler set is the one used.
void Router::NoRoute(HandlerFunc handler) { no_route_ = {std::move(handler)}; }

// Throws std::logic_error for a pattern that clashes with an earlier one: "/rooms/:id" followed by
// "/rooms/:room/x" fails on the name. Empty segments are dropped, so "/rooms" and "/rooms/" are
// the same route.
void Router::Add(std::string_view method, std::string_view path, std::vector<HandlerFunc> handlers,
                 RouteOptions options, std::vector<openapi::Access> guards,
                 std::optional<openapi::RouteDoc> doc) {
  Node* node = root_.get();
  auto parts = SplitPath(path);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    if (part.front() == ':') {
      std::string name(part.substr(1));
      if (!node->param) {
        node->param = std::make_unique<Node>();
        node->param_name = name;
      } else if (node->param_name != name) {
        throw std::logic_error("conflicting parameter names at " + std::string(path));
      }
      node = node->param.get();
    } else if (part.front() == '*') {
      if (i + 1 != parts.size()) throw std::logic_error("'*' must end the path " + std::string(path));
      if (!node->rest) node->rest = std::make_unique<Node>();
      node->rest_name = std::string(part.substr(1));
      node = node->rest.get();
    } else {
      auto it = node->statics.find(part);
      if (it == node->statics.end()) {
        it = node->statics.emplace(std::string(part), std::make_unique<Node>()).first;
      }
      node = it->second.get();
    }
  }
  auto [it, inserted] = node->routes.try_emplace(
      std::string(method), Node::Route{std::move(handlers), std::string(path), options});
  if (!inserted) throw std::logic_error("route registered twice: " + std::string(path));
  table_.push_back({std::string(method), std::string(path), std::move(guards), std::move(doc)});
}

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Depth-first search with backtracking. With "/rooms/new/a" and "/rooms/:id/b", the path
// "/rooms/new/b" fails under "new", then matches the second route with id = "new". The method is
// part of the match, so a node without it counts as a miss and the search goes on. On failure
// `params` is left as it was on entry.
template <class NodeT, class RouteT>
const RouteT* findIn(const NodeT* node, const std::vector<std::string_view>& parts, size_t i,
                     std::string_view method, std::string_view full, Params& params) {
  if (i == parts.size()) {
    auto it = node->routes.find(method);
    if (it != node->routes.end()) return &it->second;
    // A rest-of-path route also matches its bare prefix with an empty rest.
    if (node->rest) {
      auto r = node->rest->routes.find(method);
      if (r != node->rest->routes.end()) {
        params.emplace_back(node->rest_name, "/");
        return &r->second;
      }
    }
    return nullptr;
  }
  if (auto it = node->statics.find(parts[i]); it != node->statics.end()) {
    if (auto* r = findIn<NodeT, RouteT>(it->second.get(), parts, i + 1, method, full, params)) {
      return r;
    }
  }
  if (node->param) {
    params.emplace_back(node->param_name, std::string(parts[i]));
    if (auto* r = findIn<NodeT, RouteT>(node->param.get(), parts, i + 1, method, full, params)) {
      return r;
    }
    // Takes back the value added for the failed branch, so it can't show up in a later match.
    params.pop_back();
  }
  if (node->rest) {
    auto it = node->rest->routes.find(method);
    if (it != node->rest->routes.end()) {
      // The rest keeps its leading slash, as in "/photos/a.jpg".
      size_t offset = static_cast<size_t>(parts[i].data() - full.data());
      params.emplace_back(node->rest_name, std::string(full.substr(offset - 1)));
      return &it->second;
    }
  }
  return nullptr;
}

}  // namespace

bool Router::Find(std::string_view method, std::string_view path, Match& out) const {
  auto parts = SplitPath(path);
  out.route = findIn<Node, Node::Route>(root_.get(), parts, 0, method, path, out.params);
  return out.route != nullptr;
}

size_t Router::BodyLimit(std::string_view method, std::string_view path) const {
  Match m;
  return Find(method, path, m) ? m.route->options.body_limit : kDefaultBodyLimit;
}

void Router::Serve(Request& req, Response& res) const {
  Context c(req, res);
  Match m;
  if (Find(req.method, req.path, m)) {
    c.SetParams(std::move(m.params));
    c.SetFullPath(m.route->pattern);
    // The chain is passed by address: both lists belong to the router, which must stay alive and
    // unchanged until Next returns.
    c.SetChain(&middleware_, &m.route->handlers);
  } else {
    c.SetChain(&middleware_, &no_route_);
  }
  c.Next();
}

// Outer guards come before the new ones. The group gets its own copy, so the parent group is
// unaffected.
RouteGroup RouteGroup::Group(std::string_view prefix, std::vector<Guard> guards) const {
  std::vector<Guard> all = guards_;
  all.insert(all.end(), guards.begin(), guards.end());
  return RouteGroup(router_, joinPath(prefix_, prefix), std::move(all));
}

void RouteGroup::Handle(std::string_view method, std::string_view path,
                        std::vector<HandlerFunc> handlers, RouteOptions options,
                        std::optional<openapi::RouteDoc> doc) const {
  std::vector<HandlerFunc> all;
  std::vector<openapi::Access> access;
  // Guards go in front of the route's handlers in one list, while their access entries go to the
  // route table in the same order.
  for (const auto& g : guards_) {
    all.push_back(g.run);
    access.push_back(g.access);
  }
  all.insert(all.end(), handlers.begin(), handlers.end());
  router_->Add(method, joinPath(prefix_, path), std::move(all), options, std::move(access),
               std::move(doc));
}

}  // namespace dorvex::http
