/*
 * Picks a file extension when the declared type's prefix and the leading signature bytes match;
 * data shorter than the signature yields nothing, and the returned views refer to string literals.
 */
#include "core/values/image.hpp"

namespace dorvex {

std::optional<std::string_view> ImageExtension(std::string_view declared_type,
                                               std::string_view bytes) {
  static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
  static constexpr std::string_view kJpeg = "\xFF\xD8\xFF";
  if (declared_type.starts_with("image/png") && bytes.starts_with(kPng)) return ".png";
  if (declared_type.starts_with("image/jpeg") && bytes.starts_with(kJpeg)) return ".jpg";
  return std::nullopt;
}

}  // namespace dorvex
