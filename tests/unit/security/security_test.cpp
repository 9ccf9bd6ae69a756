#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "core/security/password.hpp"
#include "core/security/secrets.hpp"
#include "core/security/token_manager.hpp"
#include "core/values/crypto.hpp"

namespace dorvex::security {
namespace {

using Clock = std::chrono::system_clock;

std::string payloadOf(const std::string& token) {
  auto a = token.find('.');
  auto b = token.find('.', a + 1);
  return *Base64UrlDecode(token.substr(a + 1, b - a - 1));
}

// A token signed with `secret` under any header and payload.
std::string sign(std::string_view header, std::string_view payload, std::string_view secret,
                 bool hmac = true) {
  std::string input = Base64UrlEncode(header) + "." + Base64UrlEncode(payload);
  return input + "." + (hmac ? Base64UrlEncode(HmacSha256(secret, input)) : "");
}

TEST(TokenManager, PayloadMembersInOrderWithSortedPermissions) {
  Clock::time_point now = Clock::from_time_t(1'800'000'000);
  TokenManager tm("secret", std::chrono::minutes(15), [&] { return now; });
  auto token = tm.Generate(7, "a@x.lk", true, {"rooms:view", "", "billing:view", "rooms:view"});
  ASSERT_TRUE(token);
  EXPECT_EQ(payloadOf(*token),
            R"({"uid":7,"email":"a@x.lk","permissions":["billing:view","rooms:view"],)"
            R"("password_change_required":true,"exp":1800000900,"nbf":1800000000,)"
            R"("iat":1800000000})");
  auto header = *Base64UrlDecode(token->substr(0, token->find('.')));
  EXPECT_EQ(header, R"({"alg":"HS256","typ":"JWT"})");

  auto claims = tm.Parse(*token);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->uid, 7u);
  EXPECT_EQ(claims->email, "a@x.lk");
  EXPECT_EQ(claims->permissions, (std::vector<std::string>{"billing:view", "rooms:view"}));
  EXPECT_TRUE(claims->password_change_required);
  EXPECT_EQ(claims->exp - claims->iat, 900);
}

TEST(TokenManager, EmptyPermissionsAreAnEmptyList) {
  TokenManager tm("secret", std::chrono::minutes(15));
  auto token = tm.Generate(1, "a@x.lk", false, {});
  auto body = nlohmann::json::parse(payloadOf(*token));
  ASSERT_TRUE(body["permissions"].is_array());
  EXPECT_TRUE(body["permissions"].empty());
}

TEST(TokenManager, RefusesForgedAndStaleTokens) {
  Clock::time_point now = Clock::from_time_t(1'800'000'000);
  TokenManager tm("secret", std::chrono::minutes(15), [&] { return now; });
  auto good = *tm.Generate(1, "a@x.lk", false, {"rooms:view"});
  const std::string payload = payloadOf(good);
  std::string tampered_payload = payload;
  tampered_payload.replace(tampered_payload.find("rooms:view"), 10, "users:xxxx");

  const std::map<std::string, std::string> forged = {
      {"HS384", sign(R"({"alg":"HS384","typ":"JWT"})", payload, "secret")},
      {"HS512", sign(R"({"alg":"HS512","typ":"JWT"})", payload, "secret")},
      {"none", sign(R"({"alg":"none","typ":"JWT"})", payload, "secret", false)},
      {"changed payload", good.substr(0, good.find('.') + 1) + Base64UrlEncode(tampered_payload) +
                              good.substr(good.rfind('.'))},
      {"other secret", sign(R"({"alg":"HS256","typ":"JWT"})", payload, "other")},
      {"two parts", good.substr(0, good.rfind('.'))},
      {"garbage", "a.b.c"},
      {"empty", ""},
  };
  for (const auto& [name, token] : forged) {
    auto r = tm.Parse(token);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, "invalid token") << name;
  }

  EXPECT_TRUE(tm.Parse(good));
  now += std::chrono::seconds(899);
  EXPECT_TRUE(tm.Parse(good));
  now += std::chrono::seconds(1);  // at exp: no leeway
  EXPECT_FALSE(tm.Parse(good));

  now = Clock::from_time_t(1'800'000'000);
  auto early =
      sign(R"({"alg":"HS256","typ":"JWT"})",
           R"({"uid":1,"email":"a","permissions":[],"exp":1800000900,"nbf":1800000001})", "secret");
  EXPECT_FALSE(tm.Parse(early));
  now += std::chrono::seconds(1);
  EXPECT_TRUE(tm.Parse(early));
}

TEST(JWTConfig, DefaultsAndErrors) {
  auto load = [](std::map<std::string, std::string> env) {
    return LoadJWTConfig([&](const char* n) { return env.count(n) ? env[n] : std::string(); });
  };
  auto ok = load({{"JWT_SECRET", "s"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->access_ttl, std::chrono::seconds(900));
  EXPECT_EQ(ok->refresh_ttl, std::chrono::hours(168));

  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
      {{}, "missing JWT_SECRET env"},
      {{{"JWT_SECRET", "s"}, {"JWT_ACCESS_TOKEN_TTL", "0s"}},
       "JWT_ACCESS_TOKEN_TTL must be greater than zero"},
      {{{"JWT_SECRET", "s"}, {"JWT_REFRESH_TOKEN_TTL", "-1h"}},
       "JWT_REFRESH_TOKEN_TTL must be greater than zero"},
  };
  for (const auto& [env, text] : cases) {
    auto r = load(env);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, text);
  }
  auto bad = load({{"JWT_SECRET", "s"}, {"JWT_ACCESS_TOKEN_TTL", "soon"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("invalid JWT_ACCESS_TOKEN_TTL: "))
      << bad.error().message;
}

TEST(Password, BcryptRoundTripAndOtherPrefixes) {
  auto hash = HashPassword("correct horse");
  ASSERT_TRUE(hash);
  EXPECT_TRUE(hash->starts_with("$2b$10$"));
  EXPECT_TRUE(CheckPassword(*hash, "correct horse"));
  EXPECT_FALSE(CheckPassword(*hash, "correct horse "));
  EXPECT_FALSE(CheckPassword("not a hash", "x"));
  EXPECT_FALSE(CheckPassword("", ""));
  // The same hash under the $2a$ and $2y$ names verifies too.
  for (const char* prefix : {"$2a$", "$2y$"}) {
    std::string other = prefix + hash->substr(4);
    EXPECT_TRUE(CheckPassword(other, "correct horse")) << prefix;
  }
}

// Hashing is CPU-bound: however many callers hash or check at once, only the limit runs.
TEST(Password, AtMostTheLimitHashAtOnce) {
  const int before = HashConcurrency();
  SetHashConcurrency(2);
  ResetHashPeakConcurrency();
  auto hash = HashPassword("correct horse", 6);
  ASSERT_TRUE(hash);
  std::vector<std::thread> callers;
  std::atomic<int> matched{0};
  for (int i = 0; i < 16; ++i) {
    callers.emplace_back([&, i] {
      if (i % 2 == 0) {
        if (HashPassword("pw" + std::to_string(i), 6)) ++matched;
      } else if (CheckPassword(*hash, "correct horse")) {
        ++matched;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(matched.load(), 16);
  EXPECT_GE(HashPeakConcurrency(), 1);
  EXPECT_LE(HashPeakConcurrency(), 2);
  SetHashConcurrency(before);
}

TEST(Secrets, Shapes) {
  std::set<std::string> pins;
  for (int i = 0; i < 200; ++i) {
    auto pin = GenerateResetPin();
    ASSERT_TRUE(std::regex_match(pin, std::regex("[0-9]{6}"))) << pin;
    pins.insert(pin);
  }
  EXPECT_GT(pins.size(), 190u);

  auto key = GenerateRecoveryKey();
  EXPECT_TRUE(std::regex_match(key, std::regex("([A-HJKMNP-Z2-9]{4}-){5}[A-HJKMNP-Z2-9]{4}")))
      << key;
  EXPECT_EQ(NormalizeRecoveryKey(" abcd-efgh\tjkmn-2345 "), "ABCDEFGHJKMN2345");

  auto temp = GenerateTemporaryPassword();
  EXPECT_TRUE(std::regex_match(temp, std::regex("[A-Za-z0-9_-]{16}"))) << temp;

  EXPECT_EQ(GenerateRefreshToken().size(), 43u);
  EXPECT_EQ(HashRefreshToken("x"), Sha256Hex("x"));

  // The PIN hash depends on the key, so a copied table cannot be reversed without it.
  auto k1 = DeriveResetPinKey("one");
  auto k2 = DeriveResetPinKey("two");
  EXPECT_EQ(HashResetPin(k1, "012345").size(), 64u);
  EXPECT_NE(HashResetPin(k1, "012345"), HashResetPin(k2, "012345"));
  EXPECT_NE(HashResetPin(k1, "012345"), Sha256Hex("012345"));
}

}  // namespace
}  // namespace dorvex::security
