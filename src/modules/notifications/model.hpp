#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/openapi/doc.hpp"
#include "core/values/date.hpp"
#include "core/values/decimal.hpp"

// The staff feed: what waits for the caller's approval, computed from the source tables on
// request. There is no notification table and nothing is marked read.
namespace dorvex::notifications {

inline constexpr std::string_view kReservationsApprove = "reservations:approve";
inline constexpr std::string_view kPurchaseOrdersApprove = "inventory:purchase_orders:approve";
inline constexpr std::string_view kRequisitionsApprove = "inventory:requisitions:approve";
inline constexpr std::string_view kItemsManage = "inventory:items:manage";
inline constexpr std::string_view kStockApprove = "inventory:stock:approve";

// Each source gives at most this many of its newest records; the merged feed keeps this many.
inline constexpr int kPerSource = 20;
inline constexpr size_t kFeedSize = 30;

struct NotificationItem {
  std::string id;
  std::string type;
  std::string title;
  std::string subtitle;
  std::string reference_id;
  Instant created_at{};
  std::string link_path;
};

struct NotificationSummary {
  int64_t total_count = 0;
  std::vector<NotificationItem> items;
};

using Permissions = std::set<std::string, std::less<>>;

nlohmann::json ToJson(const NotificationItem& item);
nlohmann::json ToJson(const NotificationSummary& summary);
openapi::Schema NotificationSummarySchema();

// Sorted newest first, then cut to the feed's size.
NotificationSummary Merge(std::vector<NotificationItem> items);

// "Room 101" or "Rooms 101, 102" from the distinct room numbers joined by ", " in order.
std::string RoomsLabel(std::string_view rooms_joined);
// Rooms · guest · check-in → check-out, each part only when known (dates as the database wrote
// them, "DD Mon YYYY").
std::string ReservationSubtitle(std::string_view rooms_joined, std::string_view guest,
                                std::string_view check_in, std::string_view check_out);
// "+5.00" / "-3.00": two decimals, a plus sign unless negative.
std::string SignedQuantity(const Decimal& quantity);
// "05 Mar 2025", with English month names whatever the locale.
std::string DayMonthYear(const Date& date);

}  // namespace dorvex::notifications
