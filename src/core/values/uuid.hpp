#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace dorvex {

// A 128-bit UUID. The nil UUID (all zero) is the default and means "no id".
class Uuid {
 public:
  constexpr Uuid() = default;
  explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // Canonical 36-character form only (8-4-4-4-12 hex digits, either letter case).
  // Failure: kInvalidInput with the message exactly "invalid uuid".
  static Result<Uuid> Parse(std::string_view text);
  // Random version-4 UUID from the operating system's secure source.
  static Uuid NewV4();

  // Lower-case canonical form.
  std::string ToString() const;
  bool IsNil() const;
  const std::array<std::uint8_t, 16>& Bytes() const { return bytes_; }

  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace dorvex

template <>
struct std::hash<dorvex::Uuid> {
  size_t operator()(const dorvex::Uuid& u) const noexcept;
};
