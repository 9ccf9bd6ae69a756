/*
 * Exercises the value types and codecs through tables of inputs paired with exact expected text or
 * values. Parsers hand back a result that tests false on bad input and then carries an error with
 * a kind and a message. The loops therefore use ASSERT on the result before reading its value or
 * error, which ends the test at the first wrong outcome instead of reading the wrong side.
 * Formatters are checked against literal text, so a change in rounding, padding or letter case
 * shows up here. Tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/json/json.hpp"
#include "core/values/crypto.hpp"
#include "core/values/date.hpp"
#include "core/values/decimal.hpp"
#include "core/values/duration.hpp"
#include "core/values/uuid.hpp"

namespace dorvex {

// GoogleTest finds this by argument-dependent lookup, so it must sit in the same namespace as
// Decimal. Inside the unnamed namespace below it would not be found, and failures would not print
// the decimal text.
void PrintTo(const Decimal& d, std::ostream* os) { *os << d.ToString(); }

namespace {

using namespace std::chrono_literals;

TEST(Decimal, ParseAndShortestText) {
  struct Case {
    const char* in;
    const char* shortest;
  } cases[] = {
      {"12.5", "12.5"},
      {"-0.005", "-0.005"},
      {"12.30", "12.3"},
      {"100", "100"},
      {"0", "0"},
      {"-0", "0"},
      {".5", "0.5"},
      {"+3", "3"},
      {"1e2", "100"},
      {"1.5E-3", "0.0015"},
      {"0.0000005", "0.000001"},
      {"-0.0000005", "-0.000001"},
      {"9999999999.99", "9999999999.99"},
  };
  // Parsing keeps six decimal places and rounds half away from zero: 0.0000005 lies halfway
  // between 0 and 0.000001 and becomes 0.000001. The shortest text drops trailing zeros, and
  // negative zero loses its sign.
  for (const auto& c : cases) {
    auto d = Decimal::Parse(c.in);
    ASSERT_TRUE(d) << c.in;
    EXPECT_EQ(d->ToString(), c.shortest) << c.in;
  }
  // Surrounding spaces are refused, not trimmed, and an exponent needs digits after it. 1e30 is
  // well formed but still refused, with the same error kind as malformed text.
  for (const char* bad : {"", "-", ".", "1.2.3", "abc", "1e", "1e+", " 1", "1 ", "0x10", "1e30"}) {
    auto d = Decimal::Parse(bad);
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error().kind, ErrorKind::kInvalidInput);
  }
}

TEST(Decimal, RoundsHalfAwayFromZero) {
  struct Case {
    const char* in;
    int places;
    const char* out;
  } cases[] = {
      {"2.345", 2, "2.35"},     {"-2.345", 2, "-2.35"},  {"0.005", 2, "0.01"},
      {"-0.005", 2, "-0.01"},   {"2.344999", 2, "2.34"}, {"1.0005", 3, "1.001"},
      {"0.00005", 4, "0.0001"}, {"2.5", 0, "3"},         {"-2.5", 0, "-3"},
      {"-0.004", 2, "0.00"},    {"12.5", 2, "12.50"},    {"7", 3, "7.000"},
  };
  // With a place count, ToString pads as well as rounds, so 7 at three places is 7.000. A negative
  // value that rounds to zero prints without a sign: -0.004 at two places is 0.00.
  for (const auto& c : cases) {
    EXPECT_EQ(Decimal(c.in).ToString(c.places), c.out) << c.in << " @" << c.places;
  }
  // These three fix the scales: Money rounds to two places, Qty to three and UnitCost to four, so
  // 1.23456 gives 1.235 as a quantity and 1.2346 as a unit cost.
  EXPECT_EQ(Decimal("2.345").Money(), Decimal("2.35"));
  EXPECT_EQ(Decimal("1.23456").Qty(), Decimal("1.235"));
  EXPECT_EQ(Decimal("1.23456").UnitCost(), Decimal("1.2346"));
}

TEST(Decimal, ArithmeticIsExact) {
  EXPECT_EQ(Decimal("0.1") + Decimal("0.2"), Decimal("0.3"));
  EXPECT_EQ(Decimal("1.10") * Decimal("3"), Decimal("3.3"));
  // Quotients are rounded to six places, not truncated: 2 / 3 ends in 7, while 10 / 3 stays at
  // 3.333333.
  EXPECT_EQ(Decimal("10") / Decimal("3"), Decimal("3.333333"));
  EXPECT_EQ(Decimal("-10") / Decimal("3"), Decimal("-3.333333"));
  EXPECT_EQ(Decimal("2") / Decimal("3"), Decimal("0.666667"));
  // 2.009999 * 0.5 = 1.0049995 exactly: rounded once it is 1.00; through six places it
  // would become 1.005 and then 1.01.
  EXPECT_EQ(Decimal("2.009999").MulRound(Decimal("0.5"), 2), Decimal("1.00"));
  EXPECT_EQ((Decimal("2.009999") * Decimal("0.5")).Money(), Decimal("1.01"));
  EXPECT_EQ(Decimal("100").DivRound(Decimal("3"), 2), Decimal("33.33"));
  // The product is 18759.375, and dividing by 100 gives 187.59375. Both fit in six places, so
  // chaining the operators loses nothing here.
  EXPECT_EQ(Decimal("1500.75") * Decimal("12.5") / Decimal("100"), Decimal("187.59375"));
  EXPECT_TRUE(Decimal("0.01") > 0);
  EXPECT_TRUE(Decimal("-0.01") < 0);
  EXPECT_EQ(Decimal(5) - Decimal("5.5"), Decimal("-0.5"));
  EXPECT_THROW((void)(Decimal(1) / Decimal(0)), std::domain_error);
  // The constructor from text throws on bad input, whereas Decimal::Parse reports the same failure
  // through its result.
  EXPECT_THROW(Decimal("x"), std::invalid_argument);
}

TEST(Json, NumbersReadExactly) {
  auto j = json::ParseJson(R"({"a":0.1,"b":0.2,"c":1234.5,"d":100,"e":-0.005,"f":1e2})");
  ASSERT_TRUE(j) << j.error().message;
  auto dec = [&](const char* k) { return *json::DecimalFromJson((*j)[k]); };
  EXPECT_EQ(dec("a") + dec("b"), Decimal("0.3"));
  EXPECT_EQ(dec("c"), Decimal("1234.5"));
  EXPECT_EQ(dec("d"), Decimal(100));
  EXPECT_EQ(dec("e"), Decimal("-0.005"));
  EXPECT_EQ(dec("f"), Decimal(100));
  // A JSON string is refused even though Decimal::Parse accepts the same characters; only JSON
  // numbers convert.
  EXPECT_FALSE(json::DecimalFromJson(nlohmann::json("12.5")));
}

TEST(Json, DecimalsWrittenAsPlainNumbers) {
  nlohmann::json j = {{"amount", Decimal("12.30")},
                      {"total", Decimal("1234.50")},
                      {"count", Decimal(100)},
                      {"neg", Decimal("-0.1")},
                      {"qty", Decimal("0.125")}};
  // Keys come out in alphabetical order because nlohmann::json keeps objects sorted by default,
  // not in the order they were inserted.
  EXPECT_EQ(j.dump(), R"({"amount":12.3,"count":100,"neg":-0.1,"qty":0.125,"total":1234.5})");
  EXPECT_EQ(j["amount"].get<Decimal>(), Decimal("12.3"));
  // Whole numbers past the signed range stay integers instead of rounding through a double.
  EXPECT_EQ(json::DecimalToJson(Decimal(UINT64_MAX)).dump(), "18446744073709551615");
  // Past that range a number is written as a double, whose text is not always the shortest; what
  // is written must still read back as the same value.
  for (const char* big : {"90000002000000000000", "123456789012345000000000"}) {
    auto written = json::DecimalToJson(Decimal(big)).dump();
    auto back = json::ParseJson(written);
    ASSERT_TRUE(back) << written << ": " << back.error().message;
    // The check compares the value read back, not the written text, since a double this large may
    // be printed with an exponent.
    EXPECT_EQ(json::DecimalFromJson(*back)->ToString(), big) << written;
  }
}

TEST(Json, ParseFailures) {
  for (const char* bad : {"", "   ", "{", "[1,", "{\"a\":}", "nul"}) {
    auto r = json::ParseJson(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, ErrorKind::kInvalidInput);
    EXPECT_FALSE(r.error().message.empty());
  }
  EXPECT_EQ(json::ParseJson("").error().message, "request body is empty");
  // More precision than a double carries would change the amount silently.
  EXPECT_FALSE(json::ParseJson(R"({"a":123456789012.1234567})"));
}

TEST(Uuid, ParseAndFormat) {
  auto u = Uuid::Parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->ToString(), "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
  EXPECT_FALSE(u->IsNil());
  EXPECT_TRUE(Uuid().IsNil());
  // Only the 36-character hyphenated form is accepted: no bare hex, no braces, no extra character,
  // and nothing but a hyphen at the separator positions. Upper-case input is allowed but is
  // written back in lower case.
  for (const char* bad :
       {"", "3f2504e04f8911d39a0c0305e82c3301", "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}",
        "3f2504e0-4f89-11d3-9a0c-0305e82c330g", "3f2504e0-4f89-11d3-9a0c-0305e82c33011",
        "3f2504e0+4f89-11d3-9a0c-0305e82c3301"}) {
    auto r = Uuid::Parse(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "invalid uuid");
    EXPECT_EQ(r.error().kind, ErrorKind::kInvalidInput);
  }
  Uuid a = Uuid::NewV4(), b = Uuid::NewV4();
  EXPECT_NE(a, b);
  std::string s = a.ToString();
  // Character 14 of the text is the version digit. Character 19 holds the variant, whose top two
  // bits are 10, which leaves 8, 9, a or b.
  EXPECT_EQ(s[14], '4');
  EXPECT_TRUE(s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b');
  EXPECT_EQ(*Uuid::Parse(s), a);
}

TEST(Date, ParseValidatesCalendar) {
  // Leap years follow the Gregorian rule: 2028 divides by 4, and 2000 by 400, but 1900 divides by
  // 100 and not by 400, so it has no 29 February.
  EXPECT_FALSE(Date::Parse("2026-02-29"));
  EXPECT_TRUE(Date::Parse("2028-02-29"));
  EXPECT_TRUE(Date::Parse("2000-02-29"));
  EXPECT_FALSE(Date::Parse("1900-02-29"));
  for (const char* bad : {"2026-04-31", "2026-13-01", "2026-00-10", "2026-1-01", "2026/01/01",
                          "2026-01-01T00:00:00Z", "", "20260101"}) {
    EXPECT_FALSE(Date::Parse(bad)) << bad;
  }
  Date d = *Date::Parse("2026-12-31");
  EXPECT_EQ(d.AddDays(1).ToString(), "2027-01-01");
  EXPECT_EQ(d.AddDays(-365).ToString(), "2025-12-31");
  // 2028 is a leap year, so the count passes through 29 February and gives 2 instead of 1.
  EXPECT_EQ(Date::DaysBetween(*Date::Parse("2028-02-28"), *Date::Parse("2028-03-01")), 2);
  EXPECT_EQ(d.Year(), 2026);
  EXPECT_EQ(d.Month(), 12);
  EXPECT_EQ(d.Day(), 31);
  EXPECT_EQ(Date::Parse("1970-01-01")->Weekday(), 4);
}

TEST(Instant, Rfc3339RoundTrips) {
  auto t = ParseRfc3339("2026-03-01T09:30:00Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(FormatRfc3339(*t), "2026-03-01T09:30:00Z");
  EXPECT_EQ(Date::FromTimePoint(*t).ToString(), "2026-03-01");
  // The offset is subtracted to reach UTC: 15:00 less 5:30 is 09:30. The nanosecond format keeps
  // the fraction but drops its trailing zeros.
  auto off = ParseRfc3339("2026-03-01T15:00:00.25+05:30");
  ASSERT_TRUE(off);
  EXPECT_EQ(FormatRfc3339Nano(*off), "2026-03-01T09:30:00.25Z");
  EXPECT_EQ(FormatRfc3339(*ParseRfc3339("2026-01-01T01:00:00-02:00")), "2026-01-01T03:00:00Z");
  // A time and an offset are both required, the separator must be T, hour 24 is refused, a dot
  // needs digits after it, and a numeric offset needs its colon.
  for (const char* bad :
       {"2026-03-01", "2026-03-01T09:30:00", "2026-03-01 09:30:00Z", "2026-03-01T24:00:00Z",
        "2026-03-01T09:30:00.Z", "2026-03-01T09:30:00+0530"}) {
    EXPECT_FALSE(ParseRfc3339(bad)) << bad;
  }
  EXPECT_EQ(Date::Parse("2026-03-01")->ToTimePoint(), *ParseRfc3339("2026-03-01T00:00:00Z"));
}

// An instant holds 64-bit nanoseconds; texts outside that span are refused, never wrapped.
TEST(Instant, OutsideWhatAnInstantHoldsIsRefused) {
  // Signed 64-bit nanoseconds reach about 9223372036.85 seconds either side of 1970. The second
  // and third texts lie exactly one nanosecond beyond each end, and the last falls outside only
  // once its offset is applied.
  for (const char* bad : {"1600-01-01T00:00:00Z", "1677-09-21T00:12:43.145224191Z",
                          "2262-04-11T23:47:16.854775808Z", "2262-04-12T00:00:00Z",
                          "9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z",
                          "2262-04-11T23:47:17+00:00", "1677-09-21T00:12:43+00:01"}) {
    auto t = ParseRfc3339(bad);
    ASSERT_FALSE(t) << bad;
    EXPECT_EQ(t.error().message, std::string("invalid timestamp: ") + bad);
  }
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1677-09-21T00:12:43.145224192Z", "1677-09-21T00:12:43.145224192Z"},
      {"2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775807Z"},
      {"2262-04-12T01:00:00+02:00", "2262-04-11T23:00:00Z"},  // the offset brings it inside
      {"1700-01-01T00:00:00Z", "1700-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto t = ParseRfc3339(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(FormatRfc3339Nano(*t), c.out);
  }
}

TEST(Duration, Parse) {
  struct Case {
    const char* in;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"15m", 15min},      {"168h", 168h},     {"1h30m", 90min},
      {"1.5h", 90min},     {"300ms", 300ms},   {"2h45m30s", 2h + 45min + 30s},
      {"0", 0ns},          {"-1.5s", -1500ms}, {"10us", 10us},
      {"10\u00b5s", 10us}, {".5s", 500ms},     {"12ns", 12ns},
  };
  // Terms add up, and a fraction applies to its own unit, so 1.5h is 90 minutes. Zero is the one
  // value accepted here without a unit; a bare 1 is refused below.
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in);
    ASSERT_TRUE(d) << c.in;
    EXPECT_EQ(*d, c.want) << c.in;
  }
  // A sign may only lead the whole text, so 1h-2m fails. A count too large for the nanosecond
  // range is an error too, not a wrapped value.
  for (const char* bad : {"", "1", "h", "1x", "1.h.", "-", "1h-2m", "99999999999999999999h"}) {
    auto d = ParseDuration(bad);
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error().kind, ErrorKind::kInvalidInput);
  }
  EXPECT_EQ(ParseDuration("5x").error().message, "time: unknown unit \"x\" in duration \"5x\"");
}

TEST(Duration, FormatLikeTheLogLine) {
  struct Case {
    std::chrono::nanoseconds in;
    const char* out;
  } cases[] = {
      {0ns, "0s"},
      {12ns, "12ns"},
      {850us, "850\u00b5s"},
      {1234us, "1.234ms"},
      {1234567ns, "1.234567ms"},
      {2500ms, "2.5s"},
      {90s, "1m30s"},
      {2h, "2h0m0s"},
      {2h + 45min + 30s + 1ms, "2h45m30.001s"},
      {-1500ms, "-1.5s"},
      {std::chrono::duration_cast<std::chrono::seconds>(61s + 234ms), "1m1s"},
  };
  // Below one second a single unit is chosen, as in 1.234ms for 1234us. From a minute up, smaller
  // parts are kept even when zero, so two hours is 2h0m0s. The cast in the last case cuts 61.234
  // seconds to 61, giving 1m1s.
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.in), c.out) << c.in.count();
}

TEST(Encoding, Base64AndHex) {
  // Lengths 0 to 3 cover each remainder of base64's three-byte groups. The explicit length keeps
  // all three raw bytes, and the random input adds arbitrary byte values.
  for (std::string s : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                        std::string("\xfb\xff\xfe", 3), RandomBytes(33)}) {
    EXPECT_EQ(*Base64UrlDecode(Base64UrlEncode(s)), s);
    EXPECT_EQ(*Base64Decode(Base64Encode(s)), s);
    EXPECT_EQ(*HexDecode(HexEncode(s)), s);
  }
  // These bytes split into the six-bit values 62, 63, 63, 62, the two places where the URL-safe
  // and standard alphabets differ.
  EXPECT_EQ(Base64UrlEncode("\xfb\xff\xfe"), "-__-");
  EXPECT_EQ(Base64Encode("\xfb\xff\xfe"), "+//+");
  EXPECT_EQ(Base64UrlEncode("fo"), "Zm8");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_FALSE(Base64UrlDecode("Zm8="));  // padding is not part of the URL-safe form
  EXPECT_FALSE(Base64UrlDecode("+//+"));
  // One character carries six bits, too few for a byte.
  EXPECT_FALSE(Base64UrlDecode("Z"));
  // The standard decoder insists on padding, the reverse of the URL-safe one.
  EXPECT_FALSE(Base64Decode("Zm8"));
  EXPECT_FALSE(HexDecode("abc"));
  EXPECT_FALSE(HexDecode("zz"));
  EXPECT_EQ(RandomBytes(32).size(), 32u);
}

TEST(Crypto, KnownVectors) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test case 2.
  EXPECT_EQ(HexEncode(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_TRUE(ConstantTimeEqual("secret", "secret"));
  EXPECT_FALSE(ConstantTimeEqual("secret", "secreT"));
  // Inputs of different length compare unequal even when one is a prefix of the other.
  EXPECT_FALSE(ConstantTimeEqual("secret", "secret2"));
  EXPECT_TRUE(ConstantTimeEqual("", ""));
}

}  // namespace
}  // namespace dorvex
