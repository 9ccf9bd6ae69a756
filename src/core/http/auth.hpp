#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/http/context.hpp"
#include "core/http/router.hpp"

namespace dorvex::http {

// The signed-in caller, placed in the request under "authUser" by the access-token check.
struct AuthUser {
  uint64_t UserID = 0;
  std::string Email;
  std::set<std::string> Permissions;
  bool PasswordChangeRequired = false;

  bool Has(std::string_view code) const { return Permissions.contains(std::string(code)); }
};

inline constexpr const char* kAuthUserKey = "authUser";
inline constexpr const char* kRequestIdKey = "requestID";

// Verifies an access token (signature and expiry) and reads the caller from its claims.
class TokenVerifier {
 public:
  virtual ~TokenVerifier() = default;
  virtual Result<AuthUser> VerifyAccessToken(std::string_view token) const = 0;
};

// Route guards; each states what it checks for the API document.
Guard AuthRequired(const TokenVerifier& tokens);
Guard PermissionRequired(std::string code);
Guard PermissionRequiredAny(std::vector<std::string> codes);
Guard InternalSecretRequired(std::string secret);

std::optional<AuthUser> GetAuthUser(const Context& c);

// Which inventory locations the caller may see.
struct LocationScope {
  bool all = false;                 // holds inventory:items:manage: no restriction
  std::vector<std::string> codes;   // otherwise the location codes, upper case
  bool Allows(std::string_view code) const;
};
LocationScope GetInventoryLocationCodes(const Context& c);

}  // namespace dorvex::http
