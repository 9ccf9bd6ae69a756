/*
 * Builds the route guards and works out which inventory locations a caller may see. AuthRequired
 * verifies the bearer token and stores the AuthUser under kAuthUserKey; the permission guards,
 * GetAuthUser and GetInventoryLocationCodes read it from there, so AuthRequired has to run first.
 * InternalSecretRequired stands apart and looks only at its own header. Each guard pairs its check
 * with the openapi::Access that describes it.
 */
#include "core/http/auth.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "core/values/crypto.hpp"

namespace dorvex::http {

namespace {
constexpr std::string_view kLocationPrefix = "inventory:location:";
}

Guard AuthRequired(const TokenVerifier& tokens) {
  // The verifier is captured by reference, so it must outlive the guard.
  HandlerFunc check = [&tokens](Context& c) {
    std::string header = c.req.headers.Get("Authorization");
    size_t space = header.find(' ');
    if (space == std::string::npos || !EqualsIgnoreCase(header.substr(0, space), "Bearer")) {
      c.AbortWithError(401, "missing or invalid authorization header");
      return;
    }
    // Everything after the first space is the token, so a second space makes it invalid.
    auto user = tokens.VerifyAccessToken(std::string_view(header).substr(space + 1));
    if (!user) {
      c.AbortWithError(401, "invalid or expired token");
      return;
    }
    user->Permissions.erase("");
    c.Set(kAuthUserKey, std::move(*user));
  };
  return Guard(std::move(check), openapi::Access{.bearer = true});
}

std::optional<AuthUser> GetAuthUser(const Context& c) {
  if (const auto* u = c.Get<AuthUser>(kAuthUserKey)) return *u;
  return std::nullopt;
}

Guard PermissionRequired(std::string code) {
  // Copies the code before the capture below moves it away; in the other order the description
  // could lose it.
  openapi::Access access{.all_of = {code}};
  HandlerFunc check = [code = std::move(code)](Context& c) {
    const auto* user = c.Get<AuthUser>(kAuthUserKey);
    if (!user) return c.AbortWithError(401, "unauthorized");
    if (!user->Has(code)) return c.AbortWithError(403, "forbidden");
  };
  return Guard(std::move(check), std::move(access));
}

Guard PermissionRequiredAny(std::vector<std::string> codes) {
  openapi::Access access{.any_of = codes};
  HandlerFunc check = [codes = std::move(codes)](Context& c) {
    const auto* user = c.Get<AuthUser>(kAuthUserKey);
    if (!user) return c.AbortWithError(401, "unauthorized");
    // One match is enough. An empty list refuses each signed-in caller with 403.
    for (const auto& code : codes) {
      if (user->Has(code)) return;
    }
    c.AbortWithError(403, "forbidden");
  };
  return Guard(std::move(check), std::move(access));
}

Guard InternalSecretRequired(std::string secret) {
  // Only the digest is kept: the secret itself stays nowhere in this process's guards.
  const bool configured = !secret.empty();
  std::string digest = Sha256(secret);
  HandlerFunc check = [configured, digest = std::move(digest)](Context& c) {
    // Digests of equal length are compared, so neither the time taken nor an early length
    // check tells a caller how long the secret is or how much of it matched.
    std::string given = Sha256(c.req.headers.Get("X-Internal-Secret"));
    // An empty secret also has a digest, which an empty header value would match, so configured
    // makes the guard refuse all requests then.
    bool ok = configured && CRYPTO_memcmp(given.data(), digest.data(), digest.size()) == 0;
    if (!ok) c.AbortWithError(401, "unauthorized");
  };
  return Guard(std::move(check), openapi::Access{.secret_header = "X-Internal-Secret"});
}

bool LocationScope::Allows(std::string_view code) const {
  // The comparison is exact and the collected codes are upper case: with "WH1" in the list, "wh1"
  // is refused unless all is set.
  return all || std::find(codes.begin(), codes.end(), code) != codes.end();
}

LocationScope GetInventoryLocationCodes(const Context& c) {
  // Starts with no access, so a request without a user gets a scope that allows nothing.
  LocationScope scope;
  const auto* user = c.Get<AuthUser>(kAuthUserKey);
  if (!user) return scope;
  if (user->Has("inventory:items:manage")) {
    scope.all = true;
    return scope;
  }
  for (const auto& p : user->Permissions) {
    if (p.starts_with(kLocationPrefix)) {
      // "inventory:location:wh1" yields "WH1".
      std::string code = p.substr(kLocationPrefix.size());
      std::transform(code.begin(), code.end(), code.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
      scope.codes.push_back(std::move(code));
    }
  }
  return scope;
}

}  // namespace dorvex::http
