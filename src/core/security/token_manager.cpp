/*
 * Issues and verifies signed access tokens in the JWT format and loads their settings from the
 * environment. Generate cleans the permission list, writes the payload and signs the encoded
 * header and payload with the secret. Parse goes the other way: it splits and decodes the text,
 * checks algorithm and signature, and only then reads the claims. Both take the time from now(),
 * which uses the injected clock when there is one.
 */
#include "core/security/token_manager.hpp"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/values/crypto.hpp"
#include "core/values/duration.hpp"

namespace dorvex::security {

namespace {

constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

// One error for every refusal in Parse, so the caller does not learn which check failed.
std::unexpected<Error> invalidToken() { return Fail(ErrorKind::kUnauthorized, "invalid token"); }

int64_t seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// A JSON number that is a whole number of seconds (JWT NumericDate may carry a fraction).
bool numericDate(const nlohmann::json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

}  // namespace

TokenManager::TokenManager(std::string secret, std::chrono::seconds access_ttl, Clock clock)
    : secret_(std::move(secret)), access_ttl_(access_ttl), clock_(std::move(clock)) {}

std::chrono::system_clock::time_point TokenManager::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

Result<std::string> TokenManager::Generate(uint64_t user_id, std::string_view email,
                                           bool password_change_required,
                                           std::vector<std::string> permissions) const {
  // Sorting must come before unique, which drops only neighbouring duplicates: {"b", "", "a", "b"}
  // ends as {"a", "b"}.
  std::erase(permissions, std::string());
  std::sort(permissions.begin(), permissions.end());
  permissions.erase(std::unique(permissions.begin(), permissions.end()), permissions.end());

  int64_t issued = seconds(now());
  // Whole seconds: issued at 1000 with a lifetime of 900, the token carries exp 1900.
  int64_t expires = issued + access_ttl_.count();
  nlohmann::json perms = nlohmann::json::array();
  for (auto& p : permissions) perms.push_back(std::move(p));

  // Members are written by hand to keep their documented order; the JSON library would sort them.
  std::string payload;
  payload += "{\"uid\":" + std::to_string(user_id);
  // Going through the JSON library adds the quotes and escapes characters such as " and \, which
  // would otherwise break the handwritten payload.
  payload += ",\"email\":" + nlohmann::json(std::string(email)).dump();
  payload += ",\"permissions\":" + perms.dump();
  payload +=
      std::string(",\"password_change_required\":") + (password_change_required ? "true" : "false");
  payload += ",\"exp\":" + std::to_string(expires);
  payload += ",\"nbf\":" + std::to_string(issued);
  payload += ",\"iat\":" + std::to_string(issued) + "}";

  std::string signing_input = Base64UrlEncode(kHeader) + "." + Base64UrlEncode(payload);
  // The signature covers the encoded text and not the JSON, so a verifier needs no agreement on
  // member order or spacing.
  return signing_input + "." + Base64UrlEncode(HmacSha256(secret_, signing_input));
}

Result<Claims> TokenManager::Parse(std::string_view token) const {
  size_t first = token.find('.');
  if (first == std::string_view::npos) return invalidToken();
  size_t second = token.find('.', first + 1);
  // There must be exactly two dots; a third one is refused and not taken as part of the signature.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return invalidToken();
  }
  auto header_bytes = Base64UrlDecode(token.substr(0, first));
  auto payload_bytes = Base64UrlDecode(token.substr(first + 1, second - first - 1));
  auto signature = Base64UrlDecode(token.substr(second + 1));
  if (!header_bytes || !payload_bytes || !signature) return invalidToken();

  try {
    auto header = nlohmann::json::parse(*header_bytes);
    // Only HMAC-SHA256 selects the key; "none", HS384, RS256 and the rest are refused before any
    // signature check.
    if (!header.is_object() || !header.contains("alg") || header["alg"] != "HS256") {
      return invalidToken();
    }
    // Computed over the header and payload exactly as received; encoding the parsed JSON again
    // could give different bytes.
    std::string expected = HmacSha256(secret_, token.substr(0, second));
    // The payload is parsed only after this check, so no claim is read from a token signed with
    // another secret.
    if (!ConstantTimeEqual(expected, *signature)) return invalidToken();

    auto body = nlohmann::json::parse(*payload_bytes);
    if (!body.is_object()) return invalidToken();
    Claims c;
    double t = 0;
    const double current = double(seconds(now()));
    if (body.contains("exp")) {
      // The expiry second itself is already too late: with exp 1900 the token passes at 1899 and
      // is refused at 1900. The comparison uses the value with its fraction; the stored claim
      // drops it.
      if (!numericDate(body["exp"], t) || !(current < t)) return invalidToken();
      c.exp = int64_t(t);
    }
    if (body.contains("nbf")) {
      // The start is inclusive, so a token with nbf 1000 is accepted at 1000, the very second
      // Generate issued it.
      if (!numericDate(body["nbf"], t) || current < t) return invalidToken();
      c.nbf = int64_t(t);
    }
    if (body.contains("iat")) {
      if (!numericDate(body["iat"], t)) return invalidToken();
      c.iat = int64_t(t);
    }
    if (body.contains("uid")) {
      // Refuses negative numbers and also 7.0, which the JSON library holds as a floating-point
      // value.
      if (!body["uid"].is_number_unsigned()) return invalidToken();
      c.uid = body["uid"].get<uint64_t>();
    }
    if (body.contains("email")) {
      if (!body["email"].is_string()) return invalidToken();
      c.email = body["email"].get<std::string>();
    }
    // A null list counts as no permissions; any other value that is not an array fails the token.
    if (body.contains("permissions") && !body["permissions"].is_null()) {
      if (!body["permissions"].is_array()) return invalidToken();
      for (const auto& p : body["permissions"]) {
        if (!p.is_string()) return invalidToken();
        c.permissions.push_back(p.get<std::string>());
      }
    }
    if (body.contains("password_change_required")) {
      if (!body["password_change_required"].is_boolean()) return invalidToken();
      c.password_change_required = body["password_change_required"].get<bool>();
    }
    return c;
  } catch (const nlohmann::json::exception&) {
    // Malformed JSON in the header or payload makes the parser throw; it ends here as the same
    // refusal as a bad signature.
    return invalidToken();
  }
}

// The lookup is passed in, so settings can come from somewhere other than the process environment.
// It returns an empty string for an unset name.
Result<JWTConfig> LoadJWTConfig(const std::function<std::string(const char*)>& getenv) {
  JWTConfig cfg;
  cfg.secret = getenv("JWT_SECRET");
  if (cfg.secret.empty()) return Fail(ErrorKind::kInvalidInput, "missing JWT_SECRET env");
  // Reads one lifetime into `out`, which is written only after the text has parsed and proved
  // positive.
  auto read = [&](const char* name, const char* fallback, std::chrono::seconds& out) -> Status {
    std::string text = getenv(name);
    // A variable set to an empty text counts as unset and takes the fallback.
    if (text.empty()) text = fallback;
    auto d = ParseDuration(text);
    if (!d) return Fail(d.error().Wrap(std::string("invalid ") + name));
    // Tested before the conversion to seconds, so that a short positive lifetime is not mistaken
    // for zero.
    if (d->count() <= 0) {
      return Fail(ErrorKind::kInvalidInput, std::string(name) + " must be greater than zero");
    }
    // The conversion cuts off the fraction: 1.5 seconds becomes 1.
    out = std::chrono::duration_cast<std::chrono::seconds>(*d);
    // A lifetime under one second still counts as positive; it must not round to zero.
    if (out.count() == 0) out = std::chrono::seconds(1);
    return Ok();
  };
  if (auto st = read("JWT_ACCESS_TOKEN_TTL", "15m", cfg.access_ttl); !st) {
    return Fail(st.error());
  }
  if (auto st = read("JWT_REFRESH_TOKEN_TTL", "168h", cfg.refresh_ttl); !st) {
    return Fail(st.error());
  }
  return cfg;
}

Result<JWTConfig> LoadJWTConfigFromEnv() {
  return LoadJWTConfig([](const char* name) {
    const char* v = std::getenv(name);
    // getenv gives null for an unset name, and a std::string must not be built from null.
    return std::string(v ? v : "");
  });
}

}  // namespace dorvex::security
