/*
 * Data shapes for moving stock between two locations on request: the stored requisition with its
 * lines, the bodies that create and fulfil one, and the raw list query. A requisition's status
 * holds one of the four texts below, and its lines point back to it by requisition_id. Reading a
 * row fills the plain columns; lines, items and locations are attached in a later step, so code
 * that uses them depends on that step having run.
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/binding.hpp"
#include "core/openapi/doc.hpp"
#include "core/values/date.hpp"
#include "core/values/decimal.hpp"
#include "core/values/uuid.hpp"
#include "modules/inventory/model.hpp"

namespace dorvex::requisitions {

// PENDING moves to APPROVED or REJECTED, and APPROVED moves to FULFILLED. The repository's UPDATE
// statements spell these texts out, so change both together.
inline constexpr std::string_view kPending = "PENDING";
inline constexpr std::string_view kApproved = "APPROVED";
inline constexpr std::string_view kRejected = "REJECTED";
inline constexpr std::string_view kFulfilled = "FULFILLED";

struct RequisitionLine {
  Uuid id;
  Uuid requisition_id;
  Uuid item_id;
  Decimal requested_qty;
  Decimal fulfilled_qty;
  Instant created_at{};
  Instant updated_at{};
  inventory::Item item;  // zero-valued when not loaded
};

struct InternalRequisition {
  Uuid id;
  std::string requisition_no;
  Uuid from_location_id;
  Uuid to_location_id;
  std::string status{kPending};
  uint64_t requested_by = 0;
  // Set together with approved_at; a rejection leaves both empty.
  std::optional<uint64_t> approved_by;
  std::optional<uint64_t> fulfilled_by;
  std::string notes;
  Instant created_at{};
  std::optional<Instant> approved_at;
  std::optional<Instant> fulfilled_at;
  std::vector<RequisitionLine> lines;
  inventory::Location from_location;  // zero-valued when not loaded
  inventory::Location to_location;
};

nlohmann::json ToJson(const RequisitionLine& l);
nlohmann::json ToJson(const InternalRequisition& r);
openapi::Schema RequisitionSchema();

struct CreateRequisitionLineRequest {
  Uuid ItemID;
  Decimal RequestedQty;
};
struct CreateRequisitionRequest {
  Uuid FromLocationID;
  Uuid ToLocationID;
  std::string Notes;
  std::vector<CreateRequisitionLineRequest> Lines;
};
struct FulfilRequisitionLineRequest {
  // Names a RequisitionLine by its id, not by its item.
  Uuid LineID;
  Decimal FulfilledQty;
};
struct FulfilRequisitionRequest {
  std::vector<FulfilRequisitionLineRequest> Lines;
};

const json::Record<CreateRequisitionRequest>& CreateRequisitionRequestRecord();
const json::Record<FulfilRequisitionRequest>& FulfilRequisitionRequestRecord();

// The list query as it arrives; the service checks it.
struct RequisitionListQuery {
  std::string status, location_id, limit, offset;
};

}  // namespace dorvex::requisitions
