#pragma once

#include <cstddef>
#include <string_view>

namespace dorvex::http {

// What the server makes of bytes arriving on one connection, without sockets or handlers: the
// same parser set-up, limits and refusal rules, fed one read's worth at a time. For fuzzing and
// for tests of the request framing.
struct ProbeResult {
  int requests = 0;         // complete requests that would reach the handler, in order
  int refusal = 0;          // status of the refusal that ends the connection; 0 when none
  bool continued = false;   // a "100 Continue" would have been sent
  bool closed = false;      // the connection ends (a refusal, or a request without keep-alive)
  bool incomplete = false;  // bytes of an unfinished request wait for more
  size_t waiting = 0;       // bytes held, not yet taken by the parser
};

// `body_limit` stands for the route's limit on the request body.
ProbeResult ProbeRequestParsing(std::string_view bytes, size_t body_limit = 1 << 20);

}  // namespace dorvex::http
