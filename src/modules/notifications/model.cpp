/*
 * Turns source records into what a client of the staff feed sees: JSON, the schema describing it,
 * the sorted and capped list, and the short texts inside each item. The repository builds its
 * subtitles with the label helpers here, the service passes the collected items through Merge, and
 * ToJson encodes the result. The functions share no state, so they can run on several threads at
 * once.
 */
#include "modules/notifications/model.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/json/json.hpp"

namespace dorvex::notifications {

nlohmann::json ToJson(const NotificationItem& item) {
  return {{"id", item.id},
          {"type", item.type},
          {"title", item.title},
          {"subtitle", item.subtitle},
          {"reference_id", item.reference_id},
          {"created_at", json::TimeToJson(item.created_at)},
          {"link_path", item.link_path}};
}

nlohmann::json ToJson(const NotificationSummary& summary) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& item : summary.items) items.push_back(ToJson(item));
  return {{"total_count", summary.total_count}, {"items", std::move(items)}};
}

openapi::Schema NotificationSummarySchema() {
  using namespace openapi;
  // The keys repeat those ToJson writes and the enum repeats the type strings set in the
  // repository, so a new source or field has to be added in both places.
  Schema item = Object({{"id", String()},
                        {"type", Enum({"reservation_approval", "purchase_order", "requisition",
                                       "supplier_bill", "stock_adjustment"})},
                        {"title", String()},
                        {"subtitle", String()},
                        {"reference_id", String()},
                        {"created_at", DateTime()},
                        {"link_path", String()}});
  return Ref("NotificationSummary",
             Object({{"total_count", Integer()}, {"items", ArrayOf(Ref("NotificationItem", item))}}));
}

NotificationSummary Merge(std::vector<NotificationItem> items) {
  // Stable, so items with the same instant keep the order in which the caller appended them.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return a.created_at > b.created_at;
  });
  if (items.size() > kFeedSize) items.resize(kFeedSize);
  NotificationSummary summary;
  // Counted after the cut: 45 items in give a total_count of 30, the length of the list.
  summary.total_count = static_cast<int64_t>(items.size());
  summary.items = std::move(items);
  return summary;
}

std::string RoomsLabel(std::string_view rooms_joined) {
  if (rooms_joined.empty()) return {};
  bool several = rooms_joined.find(',') != std::string_view::npos;
  return (several ? "Rooms " : "Room ") + std::string(rooms_joined);
}

std::string ReservationSubtitle(std::string_view rooms_joined, std::string_view guest,
                                std::string_view check_in, std::string_view check_out) {
  std::string out = rooms_joined.empty() ? std::string(guest)
                                         : RoomsLabel(rooms_joined) + " · " + std::string(guest);
  // check_in alone decides whether the dates appear; check_out isn't tested.
  if (!check_in.empty()) {
    out += " · " + std::string(check_in) + " → " + std::string(check_out);
  }
  return out;
}

std::string SignedQuantity(const Decimal& quantity) {
  std::string text = quantity.ToString(2);
  // The sign follows what is written: a change that rounds to zero reads "+0.00".
  return text.starts_with('-') ? text : "+" + text;
}

std::string DayMonthYear(const Date& date) {
  static constexpr std::array<const char*, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char out[32];
  // Month() must be 1 to 12, as it indexes the table directly.
  std::snprintf(out, sizeof out, "%02d %s %04d", date.Day(), kMonths[date.Month() - 1],
                date.Year());
  return out;
}

}  // namespace dorvex::notifications
