// Dates in the plain request forms outside 1900-01-01 … 2200-12-31 are refused with the forms'
// own texts instead of wrapping round when they become instants (2263 was stored as 1678).
#include <gtest/gtest.h>

#include "core/values/date.hpp"
#include "modules/cashbook/rules.hpp"
#include "modules/reservations/rules.hpp"

namespace dorvex {
namespace {

// Tries both entry points, stay times and cashbook dates, against the same span of years.
TEST(PlainDates, OutsideTheirSpanAreRefusedWithTheFormatText) {
  const std::string stay_text = "invalid input: invalid check_out format (use YYYY-MM-DD or "
                                "YYYY-MM-DDTHH:MM)";
  // The list holds the days just outside each end, 1899-12-31 and 2201-01-01, as well as far-off
  // years, with and without a time of day.
  for (const char* bad : {"2263-01-01", "2263-01-01T10:00", "9999-12-31", "9999-12-31T23:59",
                          "1677-09-21", "1899-12-31", "1899-12-31T23:59", "2201-01-01",
                          "0000-01-01"}) {
    // The field name is passed in because it becomes part of the error text.
    auto t = reservations::ParseStayTime(bad, "check_out");
    ASSERT_FALSE(t) << bad;
    EXPECT_EQ(t.error().message, stay_text) << bad;
    EXPECT_FALSE(cashbook::ParseBusinessDate(bad)) << bad;
  }
  struct Case {
    const char* text;
    const char* instant;
  };
  // Both ends of the span are included. A date without a time means midnight, and the text is
  // taken as UTC with no zone shift.
  for (const auto& c : std::vector<Case>{{"1900-01-01", "1900-01-01T00:00:00Z"},
                                         {"2200-12-31T23:59", "2200-12-31T23:59:00Z"},
                                         {"2026-03-01T14:00", "2026-03-01T14:00:00Z"}}) {
    auto t = reservations::ParseStayTime(c.text, "check_in");
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(FormatRfc3339(*t), c.instant);
  }
  auto d = cashbook::ParseBusinessDate("2200-12-31");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ToString(), "2200-12-31");
  // The last permitted day must survive the conversion to an instant unchanged.
  EXPECT_EQ(FormatRfc3339(d->ToTimePoint()), "2200-12-31T00:00:00Z");
  EXPECT_TRUE(InPlainDateRange(*Date::Parse("1900-01-01")));
  EXPECT_FALSE(InPlainDateRange(*Date::Parse("2201-01-01")));
}

}  // namespace
}  // namespace dorvex
