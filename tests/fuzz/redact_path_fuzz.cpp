// Request paths as the request log masks them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/http/middleware.hpp"

// The masking is a linear scan: paths of any length, including the long ones that once overflowed
// the stack, go through it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  std::string out = dorvex::http::RedactPath(path);
  // Masking only ever replaces a value by REDACTED, so what is left never grows past that.
  if (out.size() > path.size() + 8 * (path.size() / 7 + 2)) {
    std::fprintf(stderr, "masked path grew from %zu to %zu bytes\n", path.size(), out.size());
    std::abort();
  }
  // Masking a masked path changes nothing.
  if (dorvex::http::RedactPath(out) != out) {
    std::fprintf(stderr, "masking is not idempotent\n");
    std::abort();
  }
  return 0;
}
