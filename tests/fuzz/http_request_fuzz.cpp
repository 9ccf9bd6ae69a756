// Bytes arriving on one connection, through the same parser set-up, limits and refusals the server
// uses. Whatever arrives, the server either dispatches requests, refuses with a status and closes,
// or waits for more; it never holds more than its bound. Run through tests/fuzz/run (make fuzz).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/http/parse_probe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first byte picks the route's body limit, so small limits (413) are reached too.
  size_t limit = size ? (size_t{1} << (data[0] % 21)) : (size_t{1} << 20);
  auto r = dorvex::http::ProbeRequestParsing(in, limit);
  bool refused = r.refusal != 0;
  if (refused && (r.refusal < 400 || r.refusal > 599)) {
    std::fprintf(stderr, "refusal with status %d\n", r.refusal);
    std::abort();
  }
  if (refused && !r.closed) {
    std::fprintf(stderr, "a refusal left the connection open\n");
    std::abort();
  }
  return 0;
}
