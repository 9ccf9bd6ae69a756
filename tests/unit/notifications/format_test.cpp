// What the feed and the outbound messages write, without a database or a network.
#include <gtest/gtest.h>

#include "modules/notifications/model.hpp"
#include "modules/notify/notifier.hpp"

namespace dorvex {
namespace {

using namespace notifications;

// The subtitle leaves out empty parts along with their separators, and says "Room" or "Rooms" to
// suit the list.
TEST(FeedText, RoomsMoneyQuantitiesAndDates) {
  EXPECT_EQ(ReservationSubtitle("101, 102", "Ann", "05 Mar 2025", "07 Mar 2025"),
            "Rooms 101, 102 · Ann · 05 Mar 2025 → 07 Mar 2025");
  EXPECT_EQ(ReservationSubtitle("101", "Ann", "", ""), "Room 101 · Ann");
  EXPECT_EQ(ReservationSubtitle("", "", "", ""), "");
  struct Q {
    const char* in;
    const char* out;
  };
  // The sign is chosen after rounding to two places: -0.004 becomes zero and so shows a plus,
  // while 2.345 rounds its half up to 2.35.
  for (Q q : {Q{"-3", "-3.00"}, Q{"5", "+5.00"}, Q{"0", "+0.00"}, Q{"2.345", "+2.35"},
              Q{"-0.004", "+0.00"}}) {
    EXPECT_EQ(SignedQuantity(*Decimal::Parse(q.in)), q.out) << q.in;
  }
  EXPECT_EQ(DayMonthYear(*Date::Parse("2025-03-05")), "05 Mar 2025");
  EXPECT_EQ(DayMonthYear(*Date::Parse("1999-12-31")), "31 Dec 1999");
}

TEST(FeedText, MergeKeepsTheNewestThirty) {
  std::vector<NotificationItem> items;
  for (int i = 0; i < 40; ++i) {
    NotificationItem item;
    item.id = std::to_string(i);
    // 7 and 40 share no factor, so the 40 items get each second from 0 to 39 exactly once, out of
    // order and without ties.
    item.created_at = Instant(std::chrono::seconds((i * 7) % 40));
    items.push_back(item);
  }
  auto summary = Merge(items);
  // The count is taken after the cut: 30, not the 40 items passed in. The newest 30 of seconds 0
  // to 39 are 39 down to 10.
  ASSERT_EQ(summary.total_count, 30);
  ASSERT_EQ(summary.items.size(), 30u);
  EXPECT_EQ(summary.items.front().created_at, Instant(std::chrono::seconds(39)));
  EXPECT_EQ(summary.items.back().created_at, Instant(std::chrono::seconds(10)));
  // No items must give an empty array, not null.
  EXPECT_EQ(ToJson(Merge({})).dump(), R"({"items":[],"total_count":0})");
}

TEST(Outbound, PhonesAreNormalised) {
  struct P {
    const char* in;
    const char* out;
  };
  // Spaces, hyphens and the plus are dropped and a leading 0 is replaced by 94. Nine digits
  // without that 0 are left alone, since nothing marks them as a local number.
  for (P p : {P{"077 123-4567", "94771234567"}, P{"0771234567", "94771234567"},
              P{"+94 77 123 4567", "94771234567"}, P{"771234567", "771234567"},
              P{"  +94-77-1234567 ", "94771234567"}, P{"", ""}}) {
    EXPECT_EQ(notify::NormalizePhone(p.in), p.out) << p.in;
  }
}

TEST(Outbound, ReplyCodesSenderAndEscaping) {
  EXPECT_EQ(notify::SmsReplyMeaning("2008"), "insufficient wallet balance or package messages");
  EXPECT_EQ(notify::SmsReplyMeaning("2001"), "error during campaign creation");
  EXPECT_EQ(notify::SmsReplyMeaning("2011"), "transactional error");
  // A code outside the known ones still gets a text.
  EXPECT_EQ(notify::SmsReplyMeaning("9999"), "unknown error");
  notify::Config c;
  c.resend_from_email = "desk@hotel.test";
  // With only the address set, the display name falls back to "Hotel".
  EXPECT_EQ(notify::Sender(c), "Hotel <desk@hotel.test>");
  // Escaping works on bytes: é is two bytes in UTF-8 and gives %C3%A9. A space becomes a plus and
  // the tilde stays.
  EXPECT_EQ(notify::QueryEscape("a b&c=d/é~"), "a+b%26c%3Dd%2F%C3%A9~");
  std::string html = notify::NewRequisitionEmailHTML("<Inn>", "REQ-<1>", 3);
  // Both halves matter: the raw name must be gone and its escaped form present.
  EXPECT_EQ(html.find("<Inn>"), std::string::npos);
  EXPECT_NE(html.find("&lt;Inn&gt; — This is an automated message, please do not reply."),
            std::string::npos);
  EXPECT_NE(html.find("REQ-&lt;1&gt;"), std::string::npos);
  std::string adj = notify::NewAdjustmentTicketEmailHTML("Inn", "item-1", "DAMAGE",
                                                         *Decimal::Parse("-2.5"));
  // The minus sign is turned into the word "decrease", and the amount is shown unsigned with three
  // decimals.
  EXPECT_NE(adj.find("2.500 (decrease)"), std::string::npos);
}

}  // namespace
}  // namespace dorvex
