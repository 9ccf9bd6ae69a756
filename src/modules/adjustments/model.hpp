#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/binding.hpp"
#include "core/openapi/doc.hpp"
#include "core/values/date.hpp"
#include "core/values/decimal.hpp"
#include "core/values/uuid.hpp"

namespace dorvex::adjustments {

inline constexpr std::string_view kPending = "PENDING";
inline constexpr std::string_view kApplied = "APPLIED";
inline constexpr std::string_view kApprovedFilter = "APPROVED";  // accepted by the list only
inline constexpr std::string_view kRejected = "REJECTED";

// The reasons and the movement type an approval records for each.
struct ReasonType {
  std::string_view reason;
  std::string_view movement_type;
};
inline constexpr ReasonType kReasons[] = {
    {"THEFT", "THEFT"},       {"WASTE", "WASTE"},       {"DAMAGE", "DAMAGE"},
    {"BREAKAGE", "BREAKAGE"}, {"SPOILAGE", "SPOILAGE"}, {"RECOUNT", "MANUAL_COUNT"},
};
// The movement type of a reason; empty for an unknown one.
std::string_view MovementTypeOf(std::string_view reason);

struct StockAdjustmentTicket {
  Uuid id;
  Uuid item_id;
  std::optional<Uuid> location_id;
  Decimal quantity_change;
  std::string reason;
  std::string reason_note;
  std::string status{kPending};
  uint64_t requested_by = 0;
  std::optional<uint64_t> approved_by;
  std::string approval_comment;
  std::optional<Instant> approved_at;
  std::optional<Instant> applied_at;
  Instant created_at{};
  Instant updated_at{};
  // Computed for answers, never stored.
  std::string requested_by_name;
  std::optional<std::string> approved_by_name;
  std::string item_name;
  std::string item_unit_type;
};

nlohmann::json ToJson(const StockAdjustmentTicket& t);
openapi::Schema TicketSchema();

struct CreateAdjustmentTicketRequest {
  Uuid ItemID;
  std::optional<Uuid> LocationID;
  Decimal QuantityChange;
  std::string Reason;
  std::string ReasonNote;
};
struct ReviewAdjustmentTicketRequest {
  std::optional<bool> Approve;  // required: a missing answer must not reject the ticket
  std::string ApprovalComment;
};

const json::Record<CreateAdjustmentTicketRequest>& CreateAdjustmentTicketRequestRecord();
const json::Record<ReviewAdjustmentTicketRequest>& ReviewAdjustmentTicketRequestRecord();

struct TicketListQuery {
  std::string status, location_id, limit, offset;
};

}  // namespace dorvex::adjustments
