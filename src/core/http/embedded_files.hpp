#pragma once

#include <span>
#include <string_view>

namespace dorvex::http {

// One file of the web client, carried inside the executable.
struct EmbeddedFile {
  std::string_view path;  // relative, with forward slashes, e.g. "assets/index-1a2b.js"
  std::string_view data;
};

// The built web client (or a placeholder page when it was not built).
std::span<const EmbeddedFile> WebClientFiles();

}  // namespace dorvex::http
