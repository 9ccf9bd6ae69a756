#include "core/values/uuid.hpp"

#include "core/values/crypto.hpp"

namespace dorvex {
namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

Result<Uuid> Uuid::Parse(std::string_view text) {
  if (text.size() != 36) return Fail(ErrorKind::kInvalidInput, "invalid uuid");
  std::array<std::uint8_t, 16> b{};
  size_t n = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return Fail(ErrorKind::kInvalidInput, "invalid uuid");
      ++i;
      continue;
    }
    int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return Fail(ErrorKind::kInvalidInput, "invalid uuid");
    b[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return Uuid(b);
}

Uuid Uuid::NewV4() {
  // Every request gets a new id: draw them from a per-thread block of CSPRNG output rather than
  // asking the generator (and its fork check) sixteen bytes at a time. The program only forks to
  // exec another program, so no two processes continue from the same block.
  constexpr size_t kBlock = 4096;
  thread_local std::string block;
  thread_local size_t used = kBlock;
  if (used + 16 > block.size()) {
    block = RandomBytes(kBlock);
    used = 0;
  }
  std::array<std::uint8_t, 16> b{};
  for (size_t i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(block[used + i]);
  used += 16;
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  return Uuid(b);
}

std::string Uuid::ToString() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[bytes_[i] >> 4]);
    s.push_back(kHex[bytes_[i] & 0xf]);
  }
  return s;
}

bool Uuid::IsNil() const {
  for (auto x : bytes_)
    if (x != 0) return false;
  return true;
}

}  // namespace dorvex

size_t std::hash<dorvex::Uuid>::operator()(const dorvex::Uuid& u) const noexcept {
  size_t h = 1469598103934665603ULL;
  for (auto x : u.Bytes()) h = (h ^ x) * 1099511628211ULL;
  return h;
}
