/*
 * Defines the JSON face of the billing module in three parts: ToJson writes the answers, the
 * schema functions describe those answers for the API document, and the records say how request
 * bodies and query strings are read. The handlers use the records on the way in and ToJson on the
 * way out, while route registration uses the schemas and records. Nothing here ties a ToJson to
 * its schema, so a key that is added, renamed or dropped must be changed in both by hand.
 */
#include "modules/billing/model.hpp"

#include "core/json/json.hpp"

namespace dorvex::billing {

// nlohmann::json turns a braced list into an object only when each element is a pair that starts
// with a string, so every entry must keep its key-and-value form. An absent reference_id is still
// written, as null, which is why the schema marks it nullable.
nlohmann::json ToJson(const BillItem& i) {
  return {{"id", i.id},
          {"bill_id", i.bill_id},
          {"item_type", i.item_type},
          {"description", i.description},
          {"quantity", i.quantity},
          {"unit_price", i.unit_price},
          {"amount", i.amount},
          {"reference_id", json::OptionalToJson(i.reference_id)},
          {"notes", i.notes},
          {"created_at", json::TimeToJson(i.created_at)}};
}

// Carries both the receiver's id and name, so a client can show who took the payment without
// another lookup.
nlohmann::json ToJson(const Payment& p) {
  return {{"id", p.id},
          {"bill_id", p.bill_id},
          {"amount", p.amount},
          {"payment_method", p.payment_method},
          {"reference", p.reference},
          {"notes", p.notes},
          {"received_by", p.received_by},
          {"received_by_name", p.received_by_name},
          {"created_at", json::TimeToJson(p.created_at)}};
}

nlohmann::json ToJson(const Bill& b) {
  // Both start as null and become arrays only when the bill carries them. A bill loaded with no
  // lines thus answers [], while one whose lines were not loaded answers null, and clients can
  // tell the two apart.
  nlohmann::json items = nullptr, payments = nullptr;
  if (b.items) {
    items = nlohmann::json::array();
    // Overload resolution picks the BillItem version here and the Payment version below, so nested
    // entries have the same shape as entries written on their own.
    for (const auto& i : *b.items) items.push_back(ToJson(i));
  }
  if (b.payments) {
    payments = nlohmann::json::array();
    for (const auto& p : *b.payments) payments.push_back(ToJson(p));
  }
  return {{"id", b.id},
          {"bill_number", b.bill_number},
          {"reservation_id", json::OptionalToJson(b.reservation_id)},
          {"guest_id", json::OptionalToJson(b.guest_id)},
          {"guest_name", b.guest_name},
          {"guest_mobile", b.guest_mobile},
          {"bill_type", b.bill_type},
          {"status", b.status},
          {"sub_total", b.sub_total},
          {"tax_amount", b.tax_amount},
          {"discount_total", b.discount_total},
          {"grand_total", b.grand_total},
          {"paid_amount", b.paid_amount},
          {"balance", b.balance},
          {"notes", b.notes},
          {"created_by", b.created_by},
          {"created_by_name", b.created_by_name},
          {"finalized_at", json::OptionalToJson(b.finalized_at)},
          {"created_at", json::TimeToJson(b.created_at)},
          {"updated_at", json::TimeToJson(b.updated_at)},
          {"items", std::move(items)},
          {"payments", std::move(payments)}};
}

// created_at is passed through as it stands, without the TimeToJson used for bills, lines and
// payments. That is why UnifiedPageSchema declares it as a plain string and not as a date-time.
nlohmann::json ToJson(const UnifiedListItem& u) {
  return {{"id", u.id},
          {"number", u.number},
          {"source", u.source},
          {"customer_name", u.customer_name},
          {"customer_phone", u.customer_phone},
          {"customer_type", u.customer_type},
          {"payment_status", u.payment_status},
          {"raw_status", u.raw_status},
          {"grand_total", u.grand_total},
          {"paid_amount", u.paid_amount},
          {"balance", u.balance},
          {"payment_method", u.payment_method},
          {"comp_reason", u.comp_reason},
          {"notes", u.notes},
          {"created_at", u.created_at}};
}

// Describes what ToJson(const Bill&) writes, with the same keys and with null allowed wherever
// that function can produce it. The allowed words come from shared constants such as kBillTypes,
// so a new word in one of them reaches the schema without an edit here.
openapi::Schema BillSchema() {
  using namespace openapi;
  // The line and payment schemas are built first because the bill's schema embeds them, each under
  // its own name.
  auto item = Object({{"id", UuidText()},
                      {"bill_id", UuidText()},
                      {"item_type", EnumOf(kItemTypes)},
                      {"description", String()},
                      {"quantity", Number()},
                      {"unit_price", Number()},
                      {"amount", Number()},
                      {"reference_id", Nullable(UuidText())},
                      {"notes", String()},
                      {"created_at", DateTime()}});
  // received_by is an integer, a user id like created_by on the bill, whereas the payment's own id
  // and bill_id are UUID text.
  auto payment = Object({{"id", UuidText()},
                         {"bill_id", UuidText()},
                         {"amount", Number()},
                         {"payment_method", EnumOf(kPaymentMethods)},
                         {"reference", String()},
                         {"notes", String()},
                         {"received_by", Integer()},
                         {"received_by_name", String()},
                         {"created_at", DateTime()}});
  // Lines and payments are null where a list of bills leaves them out.
  return Ref("Bill", Object({{"id", UuidText()},
                             {"bill_number", String()},
                             {"reservation_id", Nullable(UuidText())},
                             {"guest_id", Nullable(UuidText())},
                             {"guest_name", String()},
                             {"guest_mobile", String()},
                             {"bill_type", EnumOf(kBillTypes)},
                             {"status", EnumOf(kBillStatuses)},
                             {"sub_total", Number()},
                             {"tax_amount", Number()},
                             {"discount_total", Number()},
                             {"grand_total", Number()},
                             {"paid_amount", Number()},
                             {"balance", Number()},
                             {"notes", String()},
                             {"created_by", Integer()},
                             {"created_by_name", String()},
                             {"finalized_at", Nullable(DateTime())},
                             {"created_at", DateTime()},
                             {"updated_at", DateTime()},
                             {"items", Nullable(ArrayOf(Ref("BillItem", item)))},
                             {"payments", Nullable(ArrayOf(Ref("Payment", payment)))}}));
}

// Describes the whole answer of Handler::ListUnified, wrapper included, so its three outer keys
// must match the ones written there.
openapi::Schema UnifiedPageSchema() {
  using namespace openapi;
  // The id is declared as plain text, not as a UUID, and the source and status fields have no
  // fixed word list, so this schema promises less about values than BillSchema does.
  auto row = Object({{"id", String()},
                     {"number", String()},
                     {"source", String()},
                     {"customer_name", String()},
                     {"customer_phone", String()},
                     {"customer_type", String()},
                     {"payment_status", String()},
                     {"raw_status", String()},
                     {"grand_total", Number()},
                     {"paid_amount", Number()},
                     {"balance", Number()},
                     {"payment_method", String()},
                     {"comp_reason", String()},
                     {"notes", String()},
                     {"created_at", String()}});
  // Only the row gets a name of its own; the page around it is described in place.
  return Object({{"items", ArrayOf(Ref("UnifiedListItem", row))},
                 {"total", Integer()},
                 {"count", Integer()}});
}

// The record is a function-local static: it is built on the first call, C++ makes that safe under
// concurrent first calls, and the returned reference stays valid while the program runs. The other
// record functions work the same way.
const json::Record<CreateBillRequest>& CreateBillRequestRecord() {
  using R = CreateBillRequest;
  // Each field gives the JSON key, a second name, the member it fills and, where there is one, a
  // rule. No field is marked required, so this record itself does not insist on a guest, a
  // reservation or a bill type.
  static const auto r = json::Record<R>("CreateBillRequest")
                            .Field("reservation_id", "ReservationID", &R::ReservationID)
                            .Field("guest_id", "GuestID", &R::GuestID)
                            // The widths of bills.guest_name and bills.guest_mobile.
                            .Field("guest_name", "GuestName", &R::GuestName, "max=150")
                            .Field("guest_mobile", "GuestMobile", &R::GuestMobile, "max=20")
                            .Field("bill_type", "BillType", &R::BillType)
                            .Field("notes", "Notes", &R::Notes);
  return r;
}

const json::Record<AddBillItemRequest>& AddBillItemRequestRecord() {
  using R = AddBillItemRequest;
  // quantity carries no rule, so a line sent without one gets past this record and is left to the
  // service. The type, description and unit price are required.
  static const auto r =
      json::Record<R>("AddBillItemRequest")
          .Field("item_type", "ItemType", &R::ItemType, "required")
          .Field("description", "Description", &R::Description, "required,max=200")
          .Field("quantity", "Quantity", &R::Quantity)
          .Field("unit_price", "UnitPrice", &R::UnitPrice, "required")
          .Field("reference_id", "ReferenceID", &R::ReferenceID)
          .Field("notes", "Notes", &R::Notes);
  return r;
}

const json::Record<AddPaymentRequest>& AddPaymentRequestRecord() {
  using R = AddPaymentRequest;
  // Only amount and payment_method are required. Whether the method is a known one is not stated
  // in this record, although the answer's schema lists the words.
  static const auto r = json::Record<R>("AddPaymentRequest")
                            .Field("amount", "Amount", &R::Amount, "required")
                            .Field("payment_method", "PaymentMethod", &R::PaymentMethod, "required")
                            .Field("reference", "Reference", &R::Reference, "max=100")
                            .Field("notes", "Notes", &R::Notes);
  return r;
}

const kit::QueryRecord<BillListQuery>& BillListQueryRecord() {
  // source names its two words here, while status is given an empty list, so a change to the
  // status words needs no edit in this record.
  static const auto r =
      kit::QueryRecord<BillListQuery>()
          .Enum("status", &BillListQuery::status, std::vector<std::string>{})
          .Enum("source", &BillListQuery::source, std::vector<std::string>{"direct", "reservation"},
                {}, kit::Case::kLower)
          .Page(&BillListQuery::paging, kBillPage);
  return r;
}

const kit::QueryRecord<UnifiedListQuery>& UnifiedListQueryRecord() {
  using Q = UnifiedListQuery;
  // The two dates are separate optional bounds read as days. Paging takes its settings from
  // kUnifiedPage and not from kBillPage, so the limits of the two lists can be changed
  // independently.
  static const auto r =
      kit::QueryRecord<Q>()
          .Enum("payment_status", &Q::payment_status, std::vector<std::string>{"open", "paid"}, {},
                kit::Case::kLower)
          .Enum("customer_type", &Q::customer_type, std::vector<std::string>{})
          .Day("date_from", &Q::date_from, {})
          .Day("date_to", &Q::date_to, {})
          .Page(&Q::paging, kUnifiedPage);
  return r;
}

}  // namespace dorvex::billing
