#include "modules/reservations/rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/reservations/messages.hpp"

namespace dorvex::reservations {
namespace {

Instant At(std::string_view rfc3339) { return *ParseRfc3339(rfc3339); }

TEST(StayTime, AcceptsTheThreeFormsAsUtc) {
  struct Case {
    std::string text;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {"2030-03-01T14:30", "2030-03-01T14:30:00Z"},
           {"  2030-03-01T14:30\t", "2030-03-01T14:30:00Z"},
           {"2030-03-01T14:30:00+05:30", "2030-03-01T09:00:00Z"},
           {"2030-03-01T14:30:15.5Z", "2030-03-01T14:30:15.5Z"},
           {"2030-03-01", "2030-03-01T00:00:00Z"},
       }) {
    auto t = ParseStayTime(c.text, "check_in");
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(FormatRfc3339Nano(*t), c.want) << c.text;
  }
  for (std::string bad : {"", "2030-3-1", "2030-02-30", "2030-03-01T24:00", "2030-03-01 14:30",
                          "2030-03-01T14:30:00", "01/03/2030"}) {
    auto t = ParseStayTime(bad, "check_out");
    ASSERT_FALSE(t) << bad;
    EXPECT_EQ(t.error().message,
              "invalid input: invalid check_out format (use YYYY-MM-DD or YYYY-MM-DDTHH:MM)");
  }
}

TEST(StayNights, RoundsAnyPartOfADayUpAndCountsAtLeastOne) {
  EXPECT_EQ(StayNights(At("2030-03-01T14:00:00Z"), At("2030-03-03T12:00:00Z")), 2);  // 46 h
  EXPECT_EQ(StayNights(At("2030-03-01T11:00:00Z"), At("2030-03-03T12:00:00Z")), 3);  // 49 h
  EXPECT_EQ(StayNights(At("2030-03-01T00:00:00Z"), At("2030-03-03T00:00:00Z")), 2);
  EXPECT_EQ(StayNights(At("2030-03-01T00:00:00Z"), At("2030-03-03T00:00:01Z")), 3);
  EXPECT_EQ(StayNights(At("2030-03-01T10:00:00Z"), At("2030-03-01T11:00:00Z")), 1);
  EXPECT_EQ(StayNights(At("2030-03-01T10:00:00Z"), At("2030-03-01T10:00:00Z")), 1);
}

TEST(RoomLines, RoundHalvesAwayFromZeroAndFillDefaults) {
  const Uuid a = *Uuid::Parse("11111111-1111-4111-8111-111111111111");
  const Uuid b = *Uuid::Parse("22222222-2222-4222-8222-222222222222");
  auto built =
      BuildReservationRooms({{a, Decimal("4500.555"), 0, -2}, {b, Decimal("0.005"), 3, 1}}, 2);
  ASSERT_TRUE(built);
  ASSERT_EQ(built->lines.size(), 2u);
  EXPECT_EQ(built->lines[0].room_rate, Decimal("4500.56"));
  EXPECT_EQ(built->lines[0].total_amount, Decimal("9001.11"));  // 2 × the rate as sent
  EXPECT_EQ(built->lines[0].adults, 1);
  EXPECT_EQ(built->lines[0].children, 0);
  EXPECT_EQ(built->lines[1].room_rate, Decimal("0.01"));
  EXPECT_EQ(built->lines[1].total_amount, Decimal("0.01"));
  EXPECT_EQ(built->lines[1].adults, 3);
  EXPECT_EQ(built->total, Decimal("9001.12"));

  struct Bad {
    std::vector<ReservationRoomInput> in;
    std::string text;
  };
  for (const auto& c : std::vector<Bad>{
           {{}, "invalid input: at least one room is required"},
           {{{Uuid(), Decimal(1), 1, 0}}, "invalid input: room_id is required for every room"},
           {{{a, Decimal(1), 1, 0}, {a, Decimal(2), 1, 0}},
            "invalid input: the same room was selected more than once"},
           {{{a, Decimal("-0.01"), 1, 0}}, "invalid input: room_rate cannot be negative"},
           {{{a, Decimal("10000000000"), 1, 0}},
            "invalid input: room_rate cannot exceed 9999999999.99"},
       }) {
    auto r = BuildReservationRooms(c.in, 1);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.text);
  }
}

TEST(Texts, ClashesDatesAndPaging) {
  EXPECT_EQ(ClashDetail({"101"}), "room 101 is already booked for the selected dates");
  EXPECT_EQ(ClashDetail({"101", "102"}),
            "rooms 101, 102 are already booked for the selected dates");
  EXPECT_EQ(LongDate(At("2026-03-01T23:59:00Z")), "Sun, 01 Mar 2026");
  EXPECT_EQ(ShortDate(At("2026-12-31T00:00:00Z")), "31 Dec 2026");
  EXPECT_EQ(*NormalizeBookingType(" fb "), "FB");
  EXPECT_EQ(NormalizeBookingType("AI").error().message,
            "invalid input: unsupported booking_type (use FB, HB, BB, RO)");
  auto p = kit::ReadPage("0", "-5", kReservationPage);
  EXPECT_EQ(p.limit, 50);
  EXPECT_EQ(p.offset, 0);
  EXPECT_EQ(kit::ReadPage("500", "x", kReservationPage).limit, 200);
  EXPECT_EQ(kit::ReadPage(" 20 ", "40", kReservationPage).offset, 40);
}

// Whatever staff or guests typed shows as text in a message, never as markup.
TEST(Messages, InsertedValuesAreEscaped) {
  const std::string evil = "<script>alert('x')</script> & \"Co\"";
  std::vector<std::string> pages = {
      ReservationReceivedEmailHTML("Hotel <Sea>", evil, "101, <b>102</b>", "Sun, 01 Mar 2026",
                                   Decimal("9001.1"), "Tue, 03 Mar 2026", "BB"),
      NewReservationPendingApprovalEmailHTML("Hotel <Sea>", evil, "101", "Sun, 01 Mar 2026",
                                             Decimal(0), "Tue, 03 Mar 2026"),
      CheckInEmailHTML("Hotel <Sea>", evil, "<i>101</i>", "Tue, 03 Mar 2026"),
      CheckOutEmailHTML("Hotel <Sea>", evil),
  };
  for (const auto& html : pages) {
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find("<Sea>"), std::string::npos);
    EXPECT_EQ(html.find("<b>102"), std::string::npos);
    EXPECT_EQ(html.find("<i>101"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &#34;Co&#34;"),
              std::string::npos);
    EXPECT_NE(html.find("Hotel &lt;Sea&gt; — This is an automated message, please do not reply."),
              std::string::npos);
  }
  EXPECT_NE(pages[0].find("LKR 9001.10"), std::string::npos);
  EXPECT_NE(pages[0].find("<h2 style=\"font-size:22px;margin-top:0\">Booking Successful</h2>"),
            std::string::npos);
  EXPECT_NE(pages[2].find("Welcome! Check-In Confirmed"), std::string::npos);
}

}  // namespace
}  // namespace dorvex::reservations
