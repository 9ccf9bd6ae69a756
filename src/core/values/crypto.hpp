#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"

// Byte strings are std::string holding raw bytes.
namespace dorvex {

// Bytes from OpenSSL's secure generator. Throws std::runtime_error if the generator fails,
// which leaves nothing safe to continue with.
std::string RandomBytes(std::size_t n);

// Unpadded URL-safe Base64 (RFC 4648 §5 without '='). Decoding rejects padding and other
// alphabets: kInvalidInput "invalid base64".
std::string Base64UrlEncode(std::string_view bytes);
Result<std::string> Base64UrlDecode(std::string_view text);
// Standard padded Base64.
std::string Base64Encode(std::string_view bytes);
Result<std::string> Base64Decode(std::string_view text);

// Lower-case hex; decoding accepts either case: kInvalidInput "invalid hex".
std::string HexEncode(std::string_view bytes);
Result<std::string> HexDecode(std::string_view text);

// 32 raw bytes, and their lower-case hex form.
std::string Sha256(std::string_view data);
std::string Sha256Hex(std::string_view data);
// 32 raw bytes.
std::string HmacSha256(std::string_view key, std::string_view data);

// Equal lengths and bytes, compared without an early exit on the first difference.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace dorvex
