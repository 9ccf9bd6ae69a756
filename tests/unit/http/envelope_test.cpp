/*
 * Tests what surrounds a handler: the JSON envelope put around its response, the masking of tokens
 * in logged paths, the format of the request log line and the rate limiter. ApplyEnvelope rewrites
 * a finished Response in place, and the tests compare the exact bytes that BodyText then gives.
 * FormatRequestLine masks its path the way RedactPath does, so a change to the masking shows in
 * both tests. The limiter runs on a clock that the test moves by hand, so no test has to wait.
 */
#include <gtest/gtest.h>

#include "core/http/middleware.hpp"

namespace dorvex::http {
namespace {

struct EnvelopeCase {
  const char* name;
  int status;
  // Empty means that no Content-Type header is set at all.
  const char* content_type;
  const char* body;
  const char* want;  // exact bytes sent
};

// The cases below run as Rules/EnvelopeTest, so the plain tests named EnvelopeTest form a suite of
// their own and do not clash with this fixture.
class EnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeTest, WrapsHandlerBody) {
  const auto& tc = GetParam();
  Response res;
  res.status = tc.status;
  if (*tc.content_type) res.headers.Set("Content-Type", tc.content_type);
  res.body = tc.body;
  ApplyEnvelope(res);
  EXPECT_EQ(res.status, tc.status) << "the envelope never changes the status";
  EXPECT_EQ(res.BodyText(), tc.want);
}

constexpr const char* kJson = "application/json; charset=utf-8";

// A body with an "error" member fails even at status 200 and loses its other members; a body
// without one succeeds or fails by its status, as the array sent with 409 shows. A body that
// already has the four envelope members is sent byte for byte, whatever the types of their values.
// Bodies that are not JSON, by header or by content, also pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rules, EnvelopeTest,
    ::testing::Values(
        EnvelopeCase{"created", 201, kJson, R"({"id":"x"})",
                     R"({"data":{"id":"x"},"errors":null,"message":"","success":true})"},
        EnvelopeCase{"error_drops_other_members", 400, kJson, R"({"error":"bad","field":"x"})",
                     R"({"data":{},"errors":["bad"],"message":"bad","success":false})"},
        EnvelopeCase{"error_object_as_compact_text", 200, kJson, R"({"error":{"code":1}})",
                     R"({"data":{},"errors":["{\"code\":1}"],"message":"{\"code\":1}","success":false})"},
        EnvelopeCase{"array_on_conflict", 409, kJson, "[1,2]",
                     R"({"data":[1,2],"errors":null,"message":"","success":false})"},
        EnvelopeCase{"message_member_is_data", 200, kJson, R"({"message":"saved"})",
                     R"({"data":{"message":"saved"},"errors":null,"message":"","success":true})"},
        EnvelopeCase{"null_body", 200, kJson, "null",
                     R"({"data":null,"errors":null,"message":"","success":true})"},
        EnvelopeCase{"already_an_envelope", 200, kJson,
                     R"({"success": 1, "message": 2, "data": 3, "errors": 4, "x": 5})",
                     R"({"success": 1, "message": 2, "data": 3, "errors": 4, "x": 5})"},
        EnvelopeCase{"not_json_content_type", 200, "application/pdf", "%PDF-1.4",
                     "%PDF-1.4"},
        EnvelopeCase{"unparsable_json", 500, kJson, "{oops", "{oops"},
        EnvelopeCase{"content_type_case_insensitive", 200, "Application/JSON", "[]",
                     R"({"data":[],"errors":null,"message":"","success":true})"},
        EnvelopeCase{"empty_body_no_content", 204, "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnvelopeTest, KeepsMemberOrderSortedAtEveryLevel) {
  Response res;
  res.headers.Set("Content-Type", "application/json");
  // Here the handler's value sits in res.json and not in the body text. nlohmann::json keeps
  // object members sorted by key, which is why "a" comes before "b" in the output.
  res.json = nlohmann::json::parse(R"({"b":{"z":1,"a":2},"a":[{"y":1,"x":2}]})");
  ApplyEnvelope(res);
  EXPECT_EQ(res.BodyText(),
            R"({"data":{"a":[{"x":2,"y":1}],"b":{"a":2,"z":1}},"errors":null,"message":"","success":true})");
  // The charset is added to a Content-Type that was set without one.
  EXPECT_EQ(res.headers.Get("Content-Type"), "application/json; charset=utf-8");
}

// Data a handler wrote as text is wrapped as it stands, even when it looks like an envelope or
// an error body.
TEST(EnvelopeTest, DataWrittenAsTextIsWrappedUnread) {
  Response res;
  Context c(*std::make_unique<Request>(), res);
  // The text has an "error" member and all four envelope members, so reading it would trigger
  // either rule tested above.
  c.JSONText(200, R"({"error":"not an error","success":true,"message":"","data":1,"errors":null})");
  ApplyEnvelope(res);
  // The members keep the order they were written in, unlike a value from res.json, because the
  // text is never parsed.
  EXPECT_EQ(res.BodyText(),
            R"({"data":{"error":"not an error","success":true,"message":"","data":1,"errors":null},)"
            R"("errors":null,"message":"","success":true})");
}

TEST(RedactPathTest, MasksTokens) {
  struct {
    // A std::string and not a C string, because one row holds NUL bytes. That row passes its
    // lengths explicitly, 16 and 21, as the text would otherwise end at the first NUL.
    std::string in;
    std::string want;
  } cases[] = {
      {"/public/upload/abc123?x=1&token=zzz", "/public/upload/REDACTED?x=1&token=REDACTED"},
      {"/api/v1/x?access_token=a&refresh_token=b&device_token=c&other=d",
       "/api/v1/x?access_token=REDACTED&refresh_token=REDACTED&device_token=REDACTED&other=d"},
      {"/api/v1/x?mytoken=a", "/api/v1/x?mytoken=a"},
      {"/api/v1/x?xaccess_token=a&access_tokens=b", "/api/v1/x?xaccess_token=a&access_tokens=b"},
      {"/api/v1/x?TOKEN=a&access_=b", "/api/v1/x?TOKEN=a&access_=b"},
      {"/api/v1/notifications/ws?token=", "/api/v1/notifications/ws?token=REDACTED"},
      // A value runs to the next '&', whatever it holds; each parameter is masked on its own.
      {"/x?token=a?token=b&token=c", "/x?token=REDACTED&token=REDACTED"},
      {"/x?a=1&&token=b#frag", "/x?a=1&&token=REDACTED"},
      {"/x/token=a", "/x/token=a"},
      {"/public/upload/", "/public/upload/"},
      {"/public/upload/abc/def?y=2", "/public/upload/REDACTED/def?y=2"},
      {"/public/upload/?token=1", "/public/upload/?token=REDACTED"},
      {"/public/upload//x", "/public/upload//x"},
      // The upload segment is masked after the parameters: it may begin with one.
      {"/public/upload/&token=x", "/public/upload/REDACTED"},
      {"/public/uploads/abc", "/public/uploads/abc"},
      {"/api/public/upload/abc", "/api/public/upload/abc"},
      {std::string("/x?token=a\0b&c=\0", 16), std::string("/x?token=REDACTED&c=\0", 21)},
      {"/health", "/health"},
      {"", ""},
  };
  // Parameter names must match whole and in lower case, so mytoken, access_tokens and TOKEN stay
  // as they are. In the upload path only the one segment after the prefix is masked, and only when
  // it is not empty.
  for (const auto& c : cases) EXPECT_EQ(RedactPath(c.in), c.want) << c.in;
}

// Paths of any length are masked in one pass (a client chooses the length).
TEST(RedactPathTest, LongInputs) {
  std::string token(200'000, 'a');
  EXPECT_EQ(RedactPath("/api/v1/notifications/ws?token=" + token + "&x=1"),
            "/api/v1/notifications/ws?token=REDACTED&x=1");
  EXPECT_EQ(RedactPath("/public/upload/" + token), "/public/upload/REDACTED");
  std::string many;
  // Each parameter begins with '&', the first one included, so every one of the 20'000 becomes the
  // same 15 characters and the size can be worked out: 3 + 20'000 × 15 = 300'003.
  for (int i = 0; i < 20'000; ++i) many += "&token=" + std::to_string(i);
  std::string masked = RedactPath("/x?" + many);
  EXPECT_EQ(masked.size(), 3 + 20'000 * std::string("&token=REDACTED").size());
}

TEST(RequestLineTest, Format) {
  using namespace std::chrono;
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  // Months count from zero, so 11 is December.
  tm.tm_mon = 11;
  tm.tm_mday = 15;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 7;
  // A negative value lets mktime decide whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  // mktime reads the fields as local time, which is also what the log line prints, so the expected
  // text holds in any time zone.
  auto start = system_clock::from_time_t(std::mktime(&tm));
  // The latency is right-aligned to 13 places, the address to 15, and the method is padded on the
  // right to 7.
  EXPECT_EQ(FormatRequestLine(start, microseconds(1234), 200, "127.0.0.1", "GET",
                              "/public/upload/abc?token=1", ""),
            "[HTTP] 2026/12/15 - 09:05:07 | 200 |       1.234ms |       127.0.0.1 | GET     "
            "\"/public/upload/REDACTED?token=REDACTED\"\n");
  // Over a minute the latency is cut to whole seconds; errors follow the line.
  EXPECT_EQ(FormatRequestLine(start, milliseconds(61'500), 404, "10.0.0.7", "OPTIONS",
                              "/a\"b", "Error #1: boom\n"),
            "[HTTP] 2026/12/15 - 09:05:07 | 404 |          1m1s |        10.0.0.7 | OPTIONS "
            "\"/a\\\"b\"\nError #1: boom\n");
  // Columns are counted in characters: "µs" takes two places, not three bytes' worth.
  EXPECT_EQ(FormatRequestLine(start, nanoseconds(1500), 200, "::1", "GET", "/health", ""),
            "[HTTP] 2026/12/15 - 09:05:07 | 200 |         1.5µs |             ::1 | GET     "
            "\"/health\"\n");
}

// Time stands still until a test changes now. The starting value does not matter, since only
// differences between instants are checked.
class ManualClock final : public Clock {
 public:
  Instant Now() const override { return now; }
  Instant now = std::chrono::system_clock::now();
};

TEST(RateLimiterTest, FixedWindowPerAddress) {
  using namespace std::chrono;
  ManualClock clock;
  // The limiter works from this same clock, so moving the reference forward moves the limiter's
  // time too.
  auto& now = clock.now;
  RateLimiter limiter(50, seconds(10), clock, false);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(limiter.Allow("1.1.1.1")) << i;
  EXPECT_FALSE(limiter.Allow("1.1.1.1")) << "the 51st request in the window";
  EXPECT_TRUE(limiter.Allow("2.2.2.2")) << "another address has its own window";
  now += milliseconds(9'999);
  // One millisecond before the window ends the address is still refused; at exactly 10 s it is let
  // in. Refused requests do not extend the window.
  EXPECT_FALSE(limiter.Allow("1.1.1.1"));
  now += milliseconds(1);
  EXPECT_TRUE(limiter.Allow("1.1.1.1")) << "10 s after the window began a new one starts";
  // These 49 and the request just allowed make up the 50 of the new window.
  for (int i = 0; i < 49; ++i) ASSERT_TRUE(limiter.Allow("1.1.1.1"));
  EXPECT_FALSE(limiter.Allow("1.1.1.1"));

  // Clean-up drops entries whose window lies more than the window in the past.
  now += seconds(10);
  limiter.Cleanup();
  EXPECT_EQ(limiter.Size(), 1u) << "2.2.2.2 began 20 s ago and goes; 1.1.1.1 exactly 10 s ago stays";
  // At 10.001 s the age of the window exceeds its length, so the last entry goes too.
  now += milliseconds(1);
  limiter.Cleanup();
  EXPECT_EQ(limiter.Size(), 0u);
}

}  // namespace
}  // namespace dorvex::http
