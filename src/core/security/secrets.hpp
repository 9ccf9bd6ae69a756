#pragma once

#include <string>
#include <string_view>

namespace dorvex::security {

// Opaque refresh token: 32 random bytes, unpadded URL-safe Base64 (43 characters).
std::string GenerateRefreshToken();
// Stored form of a refresh token: SHA-256, 64 lower-case hex digits.
std::string HashRefreshToken(std::string_view token);

// Six digits with leading zeros, drawn uniformly from 000000..999999.
std::string GenerateResetPin();
// Stored form of a reset PIN: HMAC-SHA256 under `key`, 64 lower-case hex digits. A plain hash
// of a six-digit number is reversed by trying all million of them; the key keeps a copy of the
// table useless without the server's secret.
std::string HashResetPin(std::string_view key, std::string_view pin);
// Key for HashResetPin derived from the token secret, so no second secret must be configured.
std::string DeriveResetPinKey(std::string_view token_secret);

inline constexpr std::string_view kRecoveryAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
// 24 characters from kRecoveryAlphabet in six groups of four joined by "-".
std::string GenerateRecoveryKey();
// Upper case, without spaces, tabs and hyphens: the form that is hashed and compared.
std::string NormalizeRecoveryKey(std::string_view key);

// 12 random bytes in unpadded URL-safe Base64: 16 characters of A-Z a-z 0-9 - _.
std::string GenerateTemporaryPassword();

}  // namespace dorvex::security
