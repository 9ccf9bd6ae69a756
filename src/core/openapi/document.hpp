#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/http/router.hpp"
#include "core/openapi/doc.hpp"

namespace dorvex::openapi {

struct Info {
  std::string title = "Dorvex Hotel API";
  std::string version = "1.0.0";
};

// Whether a route belongs in the document: the JSON API under /api/, /health, the public
// upload page and the internal routes of the AI assistant service. Files (/uploads/...) and the web client are not part of it.
bool Documented(std::string_view pattern);
// The document's form of a route pattern: ":id" becomes "{id}".
std::string PathOf(std::string_view pattern);
// Statuses any documented route may answer, whatever its handler does: rate limit, a failure,
// server busy.
inline constexpr int kEveryRoute[] = {429, 500, 503};

// The OpenAPI 3.1 document of the routes, in the order given.
Json BuildDocument(const std::vector<http::RouteEntry>& routes, const Info& info = {});

}  // namespace dorvex::openapi
