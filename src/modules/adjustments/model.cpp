#include "modules/adjustments/model.hpp"

#include "core/json/json.hpp"

namespace dorvex::adjustments {

using namespace openapi;

std::string_view MovementTypeOf(std::string_view reason) {
  for (const auto& r : kReasons) {
    if (r.reason == reason) return r.movement_type;
  }
  return {};
}

nlohmann::json ToJson(const StockAdjustmentTicket& t) {
  return {{"id", t.id},
          {"item_id", t.item_id},
          {"location_id", json::OptionalToJson(t.location_id)},
          {"quantity_change", t.quantity_change},
          {"reason", t.reason},
          {"reason_note", t.reason_note},
          {"status", t.status},
          {"requested_by", t.requested_by},
          {"approved_by", json::OptionalToJson(t.approved_by)},
          {"approval_comment", t.approval_comment},
          {"approved_at", json::OptionalToJson(t.approved_at)},
          {"applied_at", json::OptionalToJson(t.applied_at)},
          {"created_at", json::TimeToJson(t.created_at)},
          {"updated_at", json::TimeToJson(t.updated_at)},
          {"requested_by_name", t.requested_by_name},
          {"approved_by_name", json::OptionalToJson(t.approved_by_name)},
          {"item_name", t.item_name},
          {"item_unit_type", t.item_unit_type}};
}

Schema TicketSchema() {
  std::vector<std::string_view> reasons;
  for (const auto& r : kReasons) reasons.push_back(r.reason);
  return Ref("StockAdjustmentTicket", Object({{"id", UuidText()},
                                              {"item_id", UuidText()},
                                              {"location_id", Nullable(UuidText())},
                                              {"quantity_change", Number()},
                                              {"reason", EnumOf(reasons)},
                                              {"reason_note", String()},
                                              {"status", Enum({kPending, kApplied, kRejected})},
                                              {"requested_by", Integer()},
                                              {"approved_by", Nullable(Integer())},
                                              {"approval_comment", String()},
                                              {"approved_at", Nullable(DateTime())},
                                              {"applied_at", Nullable(DateTime())},
                                              {"created_at", DateTime()},
                                              {"updated_at", DateTime()},
                                              {"requested_by_name", String()},
                                              {"approved_by_name", Nullable(String())},
                                              {"item_name", String()},
                                              {"item_unit_type", String()}}));
}

const json::Record<CreateAdjustmentTicketRequest>& CreateAdjustmentTicketRequestRecord() {
  using R = CreateAdjustmentTicketRequest;
  static const auto r = json::Record<R>("CreateAdjustmentTicketRequest")
                            .Field("item_id", "ItemID", &R::ItemID, "required")
                            .Field("location_id", "LocationID", &R::LocationID)
                            .Field("quantity_change", "QuantityChange", &R::QuantityChange,
                                   "required,gte=-9999999.999,lte=9999999.999")
                            .Field("reason", "Reason", &R::Reason, "required")
                            .Field("reason_note", "ReasonNote", &R::ReasonNote);
  return r;
}

const json::Record<ReviewAdjustmentTicketRequest>& ReviewAdjustmentTicketRequestRecord() {
  using R = ReviewAdjustmentTicketRequest;
  static const auto r = json::Record<R>("ReviewAdjustmentTicketRequest")
                            .Field("approve", "Approve", &R::Approve, "required")
                            .Field("approval_comment", "ApprovalComment", &R::ApprovalComment);
  return r;
}

}  // namespace dorvex::adjustments
