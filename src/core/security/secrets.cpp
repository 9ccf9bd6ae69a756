/*
 * Makes the random secrets handed to users and the forms in which they are stored or compared.
 * Randomness comes from RandomBytes; PIN digits and recovery characters pass through uniformBelow
 * so that each value is equally likely.
 */
#include "core/security/secrets.hpp"

#include <cstdint>
#include <cstdio>

#include "core/values/crypto.hpp"

namespace dorvex::security {

namespace {

// Uniform integer in [0, bound) by rejection sampling over 32-bit draws.
uint32_t uniformBelow(uint32_t bound) {
  // The largest usable multiple of `bound`, which must not be 0. For 1000000 it is 4294000000;
  // draws from there up are repeated, as they would favour the low remainders.
  const uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
  while (true) {
    std::string b = RandomBytes(4);
    uint32_t v = (uint32_t(uint8_t(b[0])) << 24) | (uint32_t(uint8_t(b[1])) << 16) |
                 (uint32_t(uint8_t(b[2])) << 8) | uint32_t(uint8_t(b[3]));
    if (v < limit) return v % bound;
  }
}

}  // namespace

std::string GenerateRefreshToken() { return Base64UrlEncode(RandomBytes(32)); }

std::string HashRefreshToken(std::string_view token) { return Sha256Hex(token); }

std::string GenerateResetPin() {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06u", uniformBelow(1000000));
  return buf;
}

std::string HashResetPin(std::string_view key, std::string_view pin) {
  return HexEncode(HmacSha256(key, pin));
}

std::string DeriveResetPinKey(std::string_view token_secret) {
  // The fixed label keeps this key apart from other uses of the secret. Changing either one makes
  // stored PIN hashes stop matching.
  return HmacSha256(token_secret, "dorvex password-reset pin key v1");
}

std::string GenerateRecoveryKey() {
  std::string out;
  for (int i = 0; i < 24; ++i) {
    // A hyphen goes before characters 4, 8, 12, 16 and 20, giving 29 characters in all.
    if (i > 0 && i % 4 == 0) out.push_back('-');
    out.push_back(kRecoveryAlphabet[uniformBelow(uint32_t(kRecoveryAlphabet.size()))]);
  }
  return out;
}

std::string NormalizeRecoveryKey(std::string_view key) {
  std::string out;
  for (char ch : key) {
    if (ch == ' ' || ch == '\t' || ch == '-') continue;
    out.push_back((ch >= 'a' && ch <= 'z') ? char(ch - 'a' + 'A') : ch);
  }
  return out;
}

std::string GenerateTemporaryPassword() { return Base64UrlEncode(RandomBytes(12)); }

}  // namespace dorvex::security
