#include "modules/rooms/rules.hpp"

#include <gtest/gtest.h>

namespace dorvex::rooms {
namespace {

RoomTypeRateInput rate(std::string plan, int p1 = 0, int p2 = 0, int p3 = 0, int p4 = 0) {
  RoomTypeRateInput in;
  in.BookingType = std::move(plan);
  in.Price1 = Decimal(p1);
  in.Price2 = Decimal(p2);
  in.Price3 = Decimal(p3);
  in.Price4Plus = Decimal(p4);
  return in;
}

TEST(RoomRules, RateGridNormalisesPlansAndKeepsInputOrder) {
  auto in = rate(" hb ", 1, 2, 3, 4);
  in.Enabled = true;
  in.Price2 = Decimal("2.005");
  auto grid = BuildRoomTypeRates({in, rate("ro")});
  ASSERT_TRUE(grid) << grid.error().message;
  ASSERT_EQ(grid->size(), 2u);
  EXPECT_EQ((*grid)[0].booking_type, "HB");
  EXPECT_TRUE((*grid)[0].enabled);
  EXPECT_EQ((*grid)[0].price_2, Decimal("2.01"));  // to the cent, half away from zero
  EXPECT_EQ((*grid)[0].price_4_plus, Decimal(4));
  EXPECT_EQ((*grid)[1].booking_type, "RO");
  EXPECT_TRUE(BuildRoomTypeRates({})->empty());
}

TEST(RoomRules, RateGridRefusesWithTheFirstFailure) {
  struct Case {
    std::vector<RoomTypeRateInput> grid;
    std::string text;
  };
  // A price the NUMERIC(12,2) column cannot hold is refused before the database sees it.
  auto huge = rate("BB");
  huge.Price3 = Decimal("9999999999.995");
  const std::vector<Case> cases = {
      {{rate("bb"), rate("BB ")}, "invalid input: duplicate booking_type \"BB\""},
      {{rate("xx")}, "invalid input: invalid booking_type \"xx\""},
      {{rate("a\"b\n")}, "invalid input: invalid booking_type \"a\\\"b\\n\""},
      {{rate("FB", 0, 0, 0, -1)}, "invalid input: rate prices cannot be negative"},
      {{rate("FB", 0, -1), rate("zz")}, "invalid input: rate prices cannot be negative"},
      {{rate("zz"), rate("FB", -1)}, "invalid input: invalid booking_type \"zz\""},
      {{huge}, "invalid input: rate prices cannot exceed 9999999999.99"},
  };
  for (const auto& c : cases) {
    auto grid = BuildRoomTypeRates(c.grid);
    ASSERT_FALSE(grid) << c.text;
    EXPECT_EQ(grid.error().kind, ErrorKind::kInvalidInput);
    EXPECT_EQ(grid.error().message, c.text);
  }
}

TEST(RoomRules, CalendarRangeAllowsNinetyDaysAndNoMore) {
  auto ninety = ParseCalendarRange("2026-01-01", "2026-04-01");
  ASSERT_TRUE(ninety);
  EXPECT_EQ(Date::DaysBetween(ninety->start, ninety->end), 90);
  EXPECT_TRUE(ParseCalendarRange("2024-02-28", "2024-02-29"));  // leap day
  struct Case {
    std::string start, end, text;
  };
  const std::vector<Case> cases = {
      {"", "2026-01-02", "start_date and end_date are required (YYYY-MM-DD)"},
      {"2026-1-01", "2026-01-02", "invalid start_date format (use YYYY-MM-DD)"},
      {"2026-01-01", "2026-02-29", "invalid end_date format (use YYYY-MM-DD)"},
      {"2026-01-01", "2026-01-01", "end_date must be after start_date"},
      {"2026-01-01", "2026-04-02", "date range cannot exceed 90 days"},
  };
  for (const auto& c : cases) {
    auto r = ParseCalendarRange(c.start, c.end);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.text);
  }
  auto board = [](std::string date) {
    return BoardQueryRecord().Read([&](std::string_view) { return date; });
  };
  EXPECT_FALSE(board("")->date.has_value());
  EXPECT_EQ(board("2026-13-01").error().message, "invalid date format (use YYYY-MM-DD)");
}

}  // namespace
}  // namespace dorvex::rooms
