#pragma once

#include <optional>
#include <string_view>

namespace dorvex {

// The file extension of an uploaded picture whose declared type and first bytes agree on JPEG
// (".jpg") or PNG (".png"); nothing for any other type, or when the bytes say otherwise (a GIF
// renamed to .png). Uploads are judged by their content, never by their name or declared type.
std::optional<std::string_view> ImageExtension(std::string_view declared_type,
                                               std::string_view bytes);

}  // namespace dorvex
