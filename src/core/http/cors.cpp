/*
 * Builds a handler that adds cross-origin headers and answers OPTIONS requests itself. The origin
 * list is parsed once and moved into the handler, which then compares it with each request's
 * Origin. Other methods go on down the chain, even when their origin is not listed; such an answer
 * just lacks the allow-origin header.
 */
#include "core/http/middleware.hpp"

#include <cstdlib>
#include <vector>

namespace dorvex::http {

HandlerFunc CORS() {
  const char* env = std::getenv("CORS_ALLOWED_ORIGINS");
  return CORS(env ? env : "");
}

HandlerFunc CORS(std::string_view allowed_origins) {
  // The list is read once, when the chain is built; each request only compares.
  const bool any = allowed_origins.empty() || allowed_origins == "*";
  std::vector<std::string> allowed;
  size_t pos = 0;
  while (!any && pos <= allowed_origins.size()) {
    size_t comma = allowed_origins.find(',', pos);
    // The last entry ends at the text's end, so pos becomes size + 1 and the loop stops. "x, y"
    // has size 4: pos goes 0, 2, 5 and yields "x" and "y".
    if (comma == std::string_view::npos) comma = allowed_origins.size();
    std::string_view entry = allowed_origins.substr(pos, comma - pos);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (!entry.empty()) allowed.emplace_back(entry);
    pos = comma + 1;
  }
  return [any, allowed = std::move(allowed)](Context& c) {
    std::string origin = c.req.headers.Get("Origin");
    bool credentials = false;
    if (any) {
      if (!origin.empty()) {
        // Browsers refuse "*" on credentialed requests, so the origin is echoed; Vary keeps caches
        // from reusing the answer for another origin.
        c.res.headers.Set("Access-Control-Allow-Origin", origin);
        c.res.headers.Set("Vary", "Origin");
        credentials = true;
      } else {
        c.res.headers.Set("Access-Control-Allow-Origin", "*");
      }
    } else if (!origin.empty()) {
      for (const auto& entry : allowed) {
        // The match is exact, including case, scheme and port.
        if (entry != origin) continue;
        c.res.headers.Set("Access-Control-Allow-Origin", origin);
        c.res.headers.Set("Vary", "Origin");
        credentials = true;
        break;
      }
    }
    c.res.headers.Set("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    c.res.headers.Set("Access-Control-Allow-Headers",
                      "Origin, Content-Type, Accept, Authorization, X-Request-ID");
    c.res.headers.Set("Access-Control-Expose-Headers", "X-Request-ID");
    c.res.headers.Set("Access-Control-Max-Age", "86400");
    if (credentials) c.res.headers.Set("Access-Control-Allow-Credentials", "true");
    if (c.req.method == "OPTIONS") {
      c.res.status = 204;
      c.res.ClearBody();
      // Later handlers, the route's included, do not run for OPTIONS.
      c.Abort();
    }
  };
}

}  // namespace dorvex::http
