#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/kit/errors.hpp"
#include "core/kit/query.hpp"
#include "core/json/binding.hpp"
#include "core/openapi/doc.hpp"
#include "core/values/date.hpp"
#include "core/values/decimal.hpp"
#include "core/values/uuid.hpp"

namespace dorvex::billing {

struct BillItem {
  Uuid id;
  Uuid bill_id;
  std::string item_type;
  std::string description;
  Decimal quantity;
  Decimal unit_price;
  Decimal amount;
  std::optional<Uuid> reference_id;
  std::string notes;
  Instant created_at{};
};

struct Payment {
  Uuid id;
  Uuid bill_id;
  Decimal amount;
  std::string payment_method;
  std::string reference;
  std::string notes;
  uint64_t received_by = 0;
  std::string received_by_name;
  Instant created_at{};
};

struct Bill {
  Uuid id;
  std::string bill_number;
  std::optional<Uuid> reservation_id;
  std::optional<Uuid> guest_id;
  std::string guest_name;
  std::string guest_mobile;
  std::string bill_type = "WALK_IN";
  std::string status = "OPEN";
  Decimal sub_total, tax_amount, discount_total, grand_total, paid_amount, balance;
  std::string notes;
  uint64_t created_by = 0;
  std::string created_by_name;
  std::optional<Instant> finalized_at;
  Instant created_at{};
  Instant updated_at{};
  // Not loaded by the list: null in its answer.
  std::optional<std::vector<BillItem>> items;
  std::optional<std::vector<Payment>> payments;
};

struct UnifiedListItem {
  std::string id;
  std::string number;
  std::string source;  // BILL or POS_ORDER
  std::string customer_name;
  std::string customer_phone;
  std::string customer_type;
  std::string payment_status;
  std::string raw_status;
  Decimal grand_total, paid_amount, balance;
  std::string payment_method;
  std::string comp_reason;
  std::string notes;
  std::string created_at;  // RFC 3339
};

nlohmann::json ToJson(const BillItem& i);
nlohmann::json ToJson(const Payment& p);
nlohmann::json ToJson(const Bill& b);
nlohmann::json ToJson(const UnifiedListItem& u);
// The schemas of what the ToJson functions write, for the API document.
openapi::Schema BillSchema();
openapi::Schema UnifiedPageSchema();  // {"items", "total", "count"}

// Errors of this module. Validation failures read "invalid input: detail".
using namespace kit::errors;  // ErrConflict, ErrInvalid, ErrNotFound and their texts

inline constexpr std::string_view kBillTypes[] = {"GUEST", "WALK_IN"};
inline constexpr std::string_view kBillStatuses[] = {"OPEN", "FINALIZED", "VOIDED"};
inline constexpr std::string_view kItemTypes[] = {"ROOM", "POS", "PACKAGE", "SERVICE", "DISCOUNT"};
inline constexpr std::string_view kPaymentMethods[] = {"CASH", "CARD", "BANK_TRANSFER", "CHEQUE",
                                                       "OTHER"};

struct CreateBillRequest {
  std::optional<std::string> ReservationID;  // parsed by the service: "invalid uuid"
  std::optional<std::string> GuestID;
  std::string GuestName;
  std::string GuestMobile;
  std::string BillType;
  std::string Notes;
};

struct AddBillItemRequest {
  std::string ItemType;
  std::string Description;
  std::optional<Decimal> Quantity;
  std::optional<Decimal> UnitPrice;
  std::optional<std::string> ReferenceID;
  std::string Notes;
};

struct AddPaymentRequest {
  Decimal Amount;
  std::string PaymentMethod;
  std::string Reference;
  std::string Notes;
};

const json::Record<CreateBillRequest>& CreateBillRequestRecord();
const json::Record<AddBillItemRequest>& AddBillItemRequestRecord();
const json::Record<AddPaymentRequest>& AddPaymentRequestRecord();

// The lists' query parameters. Neither list refuses a value: a status or customer type is kept
// as its code, a source other than "direct" or "reservation", a payment status other than "open"
// or "paid" and an unreadable date are no filter. Bills: limit absent or below 1 gives 50, at most
// 200. Unified list: absent gives 100, 0 or less gives 20, at most 200. A negative or unreadable
// offset is 0.
struct BillListQuery {
  std::optional<std::string> status, source;
  kit::Paging paging;
};
struct UnifiedListQuery {
  std::optional<std::string> payment_status, customer_type;
  std::optional<Date> date_from, date_to;
  kit::Paging paging;
};
inline constexpr kit::LenientPage kBillPage{50, 50, 200};
inline constexpr kit::LenientPage kUnifiedPage{100, 20, 200};
const kit::QueryRecord<BillListQuery>& BillListQueryRecord();
const kit::QueryRecord<UnifiedListQuery>& UnifiedListQueryRecord();

// What the reservation and point-of-sale modules hand the bridges.
struct ReservationRoomLine {
  Uuid room_id;
  std::string room_number;
  Decimal nightly_rate;
};
struct ReservationForBill {
  Uuid id;
  uint64_t created_by = 0;
  std::optional<Uuid> guest_id;
  std::string guest_name;
  std::string guest_phone;
  Instant check_in{};
  Instant check_out{};
  std::vector<ReservationRoomLine> rooms;
};
struct OrderLineForBill {
  std::string name;
  Decimal quantity;
  Decimal unit_price;
  bool is_package = false;  // part of the guest's package: billed at 0.00
};
struct OrderChargeForBill {
  std::string name;
  std::string charge_type;  // DISCOUNT or SERVICE_CHARGE
  Decimal amount;           // the computed amount
};

}  // namespace dorvex::billing
