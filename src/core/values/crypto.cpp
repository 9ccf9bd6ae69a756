/*
 * Wraps OpenSSL's random source, SHA-256, HMAC and constant-time comparison, and adds Base64 and
 * hex conversion for the raw bytes they work with. The functions share no state. Malformed text to
 * decode comes back as a kInvalidInput result, while a failing library call throws, so callers
 * never go on with a half-made digest or key.
 */
#include "core/values/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <limits>
#include <stdexcept>

namespace dorvex {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Differs from kStd only in the last two characters, which need no escaping in URLs.
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  // Four characters for each started group of three bytes; without padding the result may be a
  // little shorter.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  // The step through unsigned char matters: a byte such as 0xff in a signed char would become
  // negative and spill into its neighbours' bits.
  auto byte = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    // Three bytes make 24 bits, cut into four groups of six: "Man" gives 19, 22, 5 and 46, which
    // is "TWFu".
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  size_t rest = in.size() - i;
  // One byte left fills two characters, its missing low bits being zero: "M" becomes "TQ", or
  // "TQ==" with padding.
  if (rest == 1) {
    unsigned v = byte(i) << 16;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    // Two bytes fill three characters: "Ma" becomes "TWE", or "TWE=" with padding.
    unsigned v = byte(i) << 16 | byte(i + 1) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    if (pad) out += "=";
  }
  return out;
}

Result<std::string> decode(std::string_view in, const char* alphabet, bool pad) {
  auto bad = [] { return Fail(ErrorKind::kInvalidInput, "invalid base64"); };
  std::array<int, 256> rev;
  // -1 marks characters outside the alphabet. A '=' is one of them, so padding anywhere but at the
  // end is refused by the loop below.
  rev.fill(-1);
  for (int k = 0; k < 64; ++k) rev[static_cast<unsigned char>(alphabet[k])] = k;
  if (pad) {
    // Padded text comes in full groups of four, of which at most the last two characters are '='.
    if (in.size() % 4 != 0) return bad();
    if (!in.empty() && in.back() == '=') in.remove_suffix(1);
    if (!in.empty() && in.back() == '=') in.remove_suffix(1);
  }
  // A single character over carries 6 bits, too few for a byte, so no encoder produces such a
  // length.
  if (in.size() % 4 == 1) return bad();
  std::string out;
  out.reserve(in.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = rev[static_cast<unsigned char>(c)];
    if (v < 0) return bad();
    // Old bits shift off the top of the unsigned value without harm, since only the lowest `bits`
    // are still to be read.
    acc = acc << 6 | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xff);
    }
  }
  // Leftover bits must be zero, so each text has one decoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return bad();
  return out;
}

}  // namespace

std::string RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  // Throws when the source fails, because otherwise the zero-filled string would pass for random
  // data. The length is handed over as an int, and zero bytes need no call.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("secure random source failed");
  return out;
}

std::string Base64UrlEncode(std::string_view bytes) { return encode(bytes, kUrl, false); }
Result<std::string> Base64UrlDecode(std::string_view text) { return decode(text, kUrl, false); }
std::string Base64Encode(std::string_view bytes) { return encode(bytes, kStd, true); }
Result<std::string> Base64Decode(std::string_view text) { return decode(text, kStd, true); }

std::string HexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    s += kHex[c >> 4];
    s += kHex[c & 0xf];
  }
  return s;
}

Result<std::string> HexDecode(std::string_view text) {
  auto val = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Marks a character that is no hex digit; digits of either case are accepted.
    return -1;
  };
  // Each byte takes two digits, and this check also keeps text[i + 1] in range below.
  if (text.size() % 2 != 0) return Fail(ErrorKind::kInvalidInput, "invalid hex");
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = val(text[i]), lo = val(text[i + 1]);
    if (hi < 0 || lo < 0) return Fail(ErrorKind::kInvalidInput, "invalid hex");
    // The first digit is the high half: "4f" gives 4 * 16 + 15 = 79.
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string Sha256(std::string_view data) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len,
                 EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("sha256 failed");
  return out;
}

std::string Sha256Hex(std::string_view data) { return HexEncode(Sha256(data)); }

std::string HmacSha256(std::string_view key, std::string_view data) {
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned int len = 0;
  // HMAC takes the key length as an int, so a longer key must be stopped before the cast cuts its
  // size.
  if (key.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    throw std::length_error("hmac key too long");
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(),
           reinterpret_cast<unsigned char*>(out.data()), &len) == nullptr)
    throw std::runtime_error("hmac-sha256 failed");
  // The buffer has room for the largest digest; this trims it to the 32 bytes written, without
  // which comparisons would see trailing zeros.
  out.resize(len);
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // Different lengths return at once, so the time taken can show the length but not the content.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // Looks at each byte whatever it finds, so the time does not tell where the first difference
  // lies, as memcmp's could.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace dorvex
