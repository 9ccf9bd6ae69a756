// Request framing as the server applies it, fed through the probe (no sockets).
#include "core/http/parse_probe.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dorvex::http {
namespace {

// Each trailer field must bring its own line end, and the one added here is the empty line that
// closes the message. A trailer given without one is therefore ended as a field while the message
// stays open.
std::string chunked(std::string_view trailer) {
  return "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\nabc\r\n0\r\n" +
         std::string(trailer) + "\r\n";
}

TEST(ParseProbeTest, FramingAndRefusals) {
  const std::string big(70'000, 'v');
  struct {
    const char* name;
    std::string bytes;
    // The number of complete requests parsed before the input ended or was refused.
    int requests;
    // The HTTP status of the refusal, or 0 when nothing was refused.
    int refusal;
  } cases[] = {
      {"one request", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", 1, 0},
      {"pipelined", "GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n", 2, 0},
      {"chunked with a trailer", chunked("X-Sum: 1\r\n"), 1, 0},
      {"chunked, lower case", "POST / HTTP/1.1\r\nTransfer-Encoding: CHUNKED\r\n\r\n0\r\n\r\n", 1,
       0},
      // Only one framing is understood: a single final "chunked".
      {"gzip alone",
       "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n", 0, 400},
      {"chunked then identity",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n", 0, 400},
      {"gzip then chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       0, 400},
      {"split over two fields",
       "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       0, 400},
      {"on HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 0, 400},
      {"beside a length",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 0,
       400},
      {"length beside it first",
       "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 0,
       400},
      // A trailer field too large for the parser's containers is refused, not thrown.
      {"huge trailer field", chunked("X-T: " + std::string(65'534, 't') + "\r\n"), 0, 400},
      {"endless trailer", chunked("X-T: " + std::string(1 << 20, 't')), 0, 400},
      {"endless chunk extension",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;" + std::string(1 << 20, 'e'), 0,
       400},
      {"header too large", "GET / HTTP/1.1\r\nX-Big: " + big + "\r\n\r\n", 0, 431},
      {"endless header", "GET / HTTP/1.1\r\nX-Big: " + std::string(1 << 20, 'h'), 0, 431},
      {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 2000\r\n\r\n", 0, 413},
      {"chunks over the limit", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n", 0,
       413},
      {"not HTTP", "NOT-HTTP\r\n\r\n", 0, 400},
      {"bad target", "GET http://[bad HTTP/1.1\r\n\r\n", 0, 400},
      {"refused after a good one",
       "GET / HTTP/1.1\r\n\r\nPOST / HTTP/1.1\r\nTransfer-Encoding: x\r\n\r\n", 1, 400},
  };
  for (const auto& c : cases) {
    // The second argument limits the body to 1024 bytes. A Content-Length of 2000 is refused
    // before any body arrives, and so is the chunk size 800, which is hexadecimal for 2048.
    auto r = ProbeRequestParsing(c.bytes, 1024);
    // Bytes after a refused request must not count as a new one: in "gzip alone" the GET that
    // follows leaves the count at 0.
    EXPECT_EQ(r.requests, c.requests) << c.name;
    EXPECT_EQ(r.refusal, c.refusal) << c.name;
    // Every refusal closes the connection, since after bad framing there is no telling where the
    // next request would start.
    EXPECT_EQ(r.closed, c.refusal != 0) << c.name;
    // Nothing a client sends is held beyond the header limit and one read.
    EXPECT_LE(r.waiting, 80u * 1024) << c.name;
  }
}

TEST(ParseProbeTest, ContinueCloseAndUnfinished) {
  // No limit is passed, so the probe's default applies.
  auto r = ProbeRequestParsing(
      "POST /u HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\nhello");
  // The interim answer was asked for by the Expect header, and the body then completes the one
  // request.
  EXPECT_TRUE(r.continued);
  EXPECT_EQ(r.requests, 1);

  r = ProbeRequestParsing("GET / HTTP/1.1\r\nConnection: close\r\n\r\nGET /next HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.requests, 1);
  EXPECT_TRUE(r.closed) << "nothing after a request that closes the connection";

  // The empty line that ends the headers is absent, so the parser waits for more: nothing is
  // counted, and the connection stays open because nothing is wrong yet.
  r = ProbeRequestParsing("GET / HTTP/1.1\r\nHost: h\r\n");
  EXPECT_EQ(r.requests, 0);
  EXPECT_TRUE(r.incomplete);
  EXPECT_FALSE(r.closed);
}

}  // namespace
}  // namespace dorvex::http
