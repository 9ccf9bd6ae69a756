/*
 * Defines the JSON form of requisitions in both directions. ToJson writes the answers and
 * RequisitionSchema describes those same answers for the API documentation; both list the members
 * by hand, so a change to one needs the same change in the other. The records go the other way:
 * they name the members of a request body, the fields they fill and the rules the values must
 * meet. A line's record is nested in the record of the request that holds it.
 */
#include "modules/requisitions/model.hpp"

#include "core/json/json.hpp"

namespace dorvex::requisitions {

using namespace openapi;

// The full item is embedded next to its item_id, so a client can show the line without a second
// request.
nlohmann::json ToJson(const RequisitionLine& l) {
  return {{"id", l.id},
          {"requisition_id", l.requisition_id},
          {"item_id", l.item_id},
          {"requested_qty", l.requested_qty},
          {"fulfilled_qty", l.fulfilled_qty},
          {"created_at", json::TimeToJson(l.created_at)},
          {"updated_at", json::TimeToJson(l.updated_at)},
          {"item", inventory::ToJson(l.item)}};
}

nlohmann::json ToJson(const InternalRequisition& r) {
  // Starts as an explicit array, so a requisition without lines gives [] and not null.
  nlohmann::json lines = nlohmann::json::array();
  for (const auto& l : r.lines) lines.push_back(ToJson(l));
  // The approval and fulfilment members are optional and keep their keys even when empty; the
  // schema marks the same four as nullable.
  return {{"id", r.id},
          {"requisition_no", r.requisition_no},
          {"from_location_id", r.from_location_id},
          {"to_location_id", r.to_location_id},
          {"status", r.status},
          {"requested_by", r.requested_by},
          {"approved_by", json::OptionalToJson(r.approved_by)},
          {"fulfilled_by", json::OptionalToJson(r.fulfilled_by)},
          {"notes", r.notes},
          {"created_at", json::TimeToJson(r.created_at)},
          {"approved_at", json::OptionalToJson(r.approved_at)},
          {"fulfilled_at", json::OptionalToJson(r.fulfilled_at)},
          {"lines", std::move(lines)},
          {"from_location", inventory::ToJson(r.from_location)},
          {"to_location", inventory::ToJson(r.to_location)}};
}

Schema RequisitionSchema() {
  // Built first because the requisition's schema below contains it as the element type of `lines`.
  Schema line = Ref("RequisitionLine", Object({{"id", UuidText()},
                                               {"requisition_id", UuidText()},
                                               {"item_id", UuidText()},
                                               {"requested_qty", Number()},
                                               {"fulfilled_qty", Number()},
                                               {"created_at", DateTime()},
                                               {"updated_at", DateTime()},
                                               {"item", inventory::ItemSchema()}}));
  // The status values come from the shared constants, so a new status must be added to this list
  // too.
  return Ref("InternalRequisition",
             Object({{"id", UuidText()},
                     {"requisition_no", String()},
                     {"from_location_id", UuidText()},
                     {"to_location_id", UuidText()},
                     {"status", Enum({kPending, kApproved, kRejected, kFulfilled})},
                     {"requested_by", Integer()},
                     {"approved_by", Nullable(Integer())},
                     {"fulfilled_by", Nullable(Integer())},
                     {"notes", String()},
                     {"created_at", DateTime()},
                     {"approved_at", Nullable(DateTime())},
                     {"fulfilled_at", Nullable(DateTime())},
                     {"lines", ArrayOf(line)},
                     {"from_location", inventory::LocationSchema()},
                     {"to_location", inventory::LocationSchema()}}));
}

namespace {

// Quantities must fit numeric(10,3).
constexpr std::string_view kQtyRules = "required,gte=-9999999.999,lte=9999999.999";

// The quantity rules bound the size and not the sign: -1 lies within the range, 10000000 does not.
const json::Record<CreateRequisitionLineRequest>& createLineRecord() {
  using R = CreateRequisitionLineRequest;
  // The record is built on the first call and lives until the program ends, so the reference
  // handed out stays valid. Building it inside the function also means it is ready whenever the
  // request record asks for it.
  static const auto r = json::Record<R>("CreateRequisitionLineRequest")
                            .Field("item_id", "ItemID", &R::ItemID, "required")
                            .Field("requested_qty", "RequestedQty", &R::RequestedQty, kQtyRules);
  return r;
}

const json::Record<FulfilRequisitionLineRequest>& fulfilLineRecord() {
  using R = FulfilRequisitionLineRequest;
  static const auto r = json::Record<R>("FulfilRequisitionLineRequest")
                            .Field("line_id", "LineID", &R::LineID, "required")
                            .Field("fulfilled_qty", "FulfilledQty", &R::FulfilledQty, kQtyRules);
  return r;
}

}  // namespace

const json::Record<CreateRequisitionRequest>& CreateRequisitionRequestRecord() {
  using R = CreateRequisitionRequest;
  // An empty `lines` is refused by min=1, and dive applies the line record's rules to each entry.
  // The notes carry no rule, so they may be left out.
  static const auto r =
      json::Record<R>("CreateRequisitionRequest")
          .Field("from_location_id", "FromLocationID", &R::FromLocationID, "required")
          .Field("to_location_id", "ToLocationID", &R::ToLocationID, "required")
          .Field("notes", "Notes", &R::Notes)
          .Field("lines", "Lines", &R::Lines, "required,min=1,dive", createLineRecord());
  return r;
}

// The body names requisition lines by line_id rather than by item; the requisition itself comes
// from the route's path.
const json::Record<FulfilRequisitionRequest>& FulfilRequisitionRequestRecord() {
  using R = FulfilRequisitionRequest;
  static const auto r =
      json::Record<R>("FulfilRequisitionRequest")
          .Field("lines", "Lines", &R::Lines, "required,min=1,dive", fulfilLineRecord());
  return r;
}

}  // namespace dorvex::requisitions
