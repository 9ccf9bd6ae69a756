/*
 * Defines how supplier bills and their payments look in JSON, in both directions. The ToJson
 * overloads write replies, nesting the purchase order and the payments inside the bill; the schema
 * functions describe those same objects for the API documentation; and the record functions map
 * request keys to struct members together with the rules the binder applies. The three are tied
 * together only by matching key names, so a field added to one has to be added to its counterpart
 * by hand.
 */
#include "modules/payables/model.hpp"

#include "core/json/json.hpp"

namespace dorvex::payables {

namespace {

// Business dates are written as timestamps at midnight.
nlohmann::json dateJson(const Date& d) { return d.ToString() + "T00:00:00Z"; }

}  // namespace

// The payment date is a plain date and goes through dateJson, while created_at is a real point in
// time and goes through TimeToJson. Both reach the client as timestamps, so the midnight in the
// first carries no meaning. The two cashbook keys are always written, even when they hold no
// value.
nlohmann::json ToJson(const SupplierPayment& p) {
  return {{"id", p.id},
          {"bill_id", p.bill_id},
          {"amount", p.amount},
          {"payment_method", p.payment_method},
          {"reference", p.reference},
          {"payment_date", dateJson(p.payment_date)},
          {"notes", p.notes},
          {"cashbook_entry_id", json::OptionalToJson(p.cashbook_entry_id)},
          {"cashbook_entry_number", json::OptionalToJson(p.cashbook_entry_number)},
          {"recorded_by", p.recorded_by},
          {"created_at", json::TimeToJson(p.created_at)}};
}

// The order as it is embedded in a bill; its keys have to match billOrderSchema.
nlohmann::json ToJson(const BillPurchaseOrder& o) {
  return {{"id", o.id},
          {"order_number", o.order_number},
          {"grn_number", json::OptionalToJson(o.grn_number)},
          {"supplier_invoice", o.supplier_invoice},
          {"supplier_id", o.supplier_id},
          {"destination_id", o.destination_id},
          {"status", o.status},
          {"received_at", json::OptionalToJson(o.received_at)},
          {"created_at", json::TimeToJson(o.created_at)}};
}

nlohmann::json ToJson(const SupplierBill& b) {
  // Absent values are handled in two ways. Keys in this list are always present: a missing due
  // date is written as null, and the explicit json(nullptr) is needed to give both arms of the
  // conditional one type. A missing supplier is written as a default-constructed Supplier, so the
  // client always finds an object there.
  nlohmann::json j = {
      {"id", b.id},
      {"bill_number", b.bill_number},
      {"supplier_id", b.supplier_id},
      {"purchase_order_id", json::OptionalToJson(b.purchase_order_id)},
      {"supplier_invoice", b.supplier_invoice},
      {"bill_date", dateJson(b.bill_date)},
      {"due_date", b.due_date ? dateJson(*b.due_date) : nlohmann::json(nullptr)},
      {"total_amount", b.total_amount},
      {"paid_amount", b.paid_amount},
      {"balance", b.balance},
      {"status", b.status},
      {"payment_type", b.payment_type},
      {"notes", b.notes},
      {"created_by", b.created_by},
      {"created_at", json::TimeToJson(b.created_at)},
      {"updated_at", json::TimeToJson(b.updated_at)},
      {"supplier", purchasing::ToJson(b.supplier.value_or(Supplier{}))}};
  // Left out altogether when the bill carries no order, not written as null; SupplierBillSchema
  // names the key as optional for this reason.
  if (b.purchase_order) j["purchase_order"] = ToJson(*b.purchase_order);
  // A bill without payments gets no "payments" key, not an empty array. A client has to read the
  // missing key as no payments given.
  if (!b.payments.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : b.payments) list.push_back(ToJson(p));
    j["payments"] = list;
  }
  return j;
}

using namespace openapi;

// Registered under a name of its own because it is used twice: as the reply to a payment and as
// the element of a bill's "payments".
Schema SupplierPaymentSchema() {
  return Ref("SupplierPayment",
             Object({{"id", UuidText()},
                     {"bill_id", UuidText()},
                     {"amount", Number()},
                     {"payment_method", Enum({"CASH", "BANK_TRANSFER", "CHEQUE"})},
                     {"reference", String()},
                     {"payment_date", DateTime()},
                     {"notes", String()},
                     {"cashbook_entry_id", Nullable(UuidText())},
                     {"cashbook_entry_number", Nullable(String())},
                     {"recorded_by", Integer()},
                     {"created_at", DateTime()}}));
}

namespace {

// Private to this source, since the order is only ever described as a part of a bill.
Schema billOrderSchema() {
  return Ref("SupplierBillPurchaseOrder", Object({{"id", UuidText()},
                                                  {"order_number", String()},
                                                  {"grn_number", Nullable(String())},
                                                  {"supplier_invoice", String()},
                                                  {"supplier_id", UuidText()},
                                                  {"destination_id", UuidText()},
                                                  {"status", String()},
                                                  {"received_at", Nullable(DateTime())},
                                                  {"created_at", DateTime()}}));
}

}  // namespace

// The second list names the keys that may be missing, the same two that ToJson adds conditionally.
// This is different from Nullable, which marks keys that are always there but may hold null, such
// as "due_date".
Schema SupplierBillSchema() {
  return Ref("SupplierBill",
             Object({{"id", UuidText()},
                     {"bill_number", String()},
                     {"supplier_id", UuidText()},
                     {"purchase_order_id", Nullable(UuidText())},
                     {"supplier_invoice", String()},
                     {"bill_date", DateTime()},
                     {"due_date", Nullable(DateTime())},
                     {"total_amount", Number()},
                     {"paid_amount", Number()},
                     {"balance", Number()},
                     {"status", Enum({"OPEN", "PARTIAL", "PAID", "VOIDED"})},
                     {"payment_type", Enum({"CASH", "BANK_TRANSFER", "CHEQUE", "CREDIT"})},
                     {"notes", String()},
                     {"created_by", Integer()},
                     {"created_at", DateTime()},
                     {"updated_at", DateTime()},
                     {"supplier", purchasing::SupplierSchema()},
                     {"purchase_order", billOrderSchema()},
                     {"payments", ArrayOf(SupplierPaymentSchema())}},
                    {"purchase_order", "payments"}));
}

// Money columns are NUMERIC(12,2): the binder refuses what they cannot hold.
constexpr std::string_view kMoneyRule = "gte=-9999999999.99,lte=9999999999.99";

// The record is a function-local static: it is built on the first call, safely even if several
// threads arrive together, and the same object is returned from then on, so callers may keep the
// reference.
const json::Record<CreateSupplierBillRequest>& CreateSupplierBillRequestRecord() {
  using R = CreateSupplierBillRequest;
  // Each field gives the JSON key, a second name, the member to fill and its rules. For
  // total_amount the rules join to "required,gte=-9999999999.99,lte=9999999999.99"; the
  // conversions to std::string are there for the "+". The range covers only what the column can
  // hold, so it lets negative amounts through. For payment_type only "required" is asked here, not
  // one of the values in the schema.
  static const auto r =
      json::Record<R>("CreateSupplierBillRequest")
          .Field("supplier_id", "SupplierID", &R::SupplierID, "required")
          .Field("purchase_order_id", "PurchaseOrderID", &R::PurchaseOrderID)
          .Field("supplier_invoice", "SupplierInvoice", &R::SupplierInvoice, "max=100")
          .Field("bill_date", "BillDate", &R::BillDate, "required")
          .Field("due_date", "DueDate", &R::DueDate)
          .Field("total_amount", "TotalAmount", &R::TotalAmount,
                 std::string("required,") + std::string(kMoneyRule))
          .Field("payment_type", "PaymentType", &R::PaymentType, "required")
          .Field("notes", "Notes", &R::Notes);
  return r;
}

const json::Record<PaySupplierBillRequest>& PaySupplierBillRequestRecord() {
  using R = PaySupplierBillRequest;
  // The amount gets the same range as a bill total, and here too nothing compares it with the open
  // balance; this record sees the request alone. A supplier invoice can be sent along with the
  // payment and has the same limit of 100 as in the other two requests.
  static const auto r =
      json::Record<R>("PaySupplierBillRequest")
          .Field("amount", "Amount", &R::Amount,
                 std::string("required,") + std::string(kMoneyRule))
          .Field("payment_method", "PaymentMethod", &R::PaymentMethod, "required")
          .Field("supplier_invoice", "SupplierInvoice", &R::SupplierInvoice, "max=100")
          .Field("reference", "Reference", &R::Reference, "max=100")
          .Field("payment_date", "PaymentDate", &R::PaymentDate, "required")
          .Field("notes", "Notes", &R::Notes);
  return r;
}

const json::Record<UpdateSupplierBillRequest>& UpdateSupplierBillRequestRecord() {
  using R = UpdateSupplierBillRequest;
  // No field is required, so a request may carry just the ones to change. The supplier, the bill
  // date and the amount have no field here and so cannot be changed through this request.
  static const auto r =
      json::Record<R>("UpdateSupplierBillRequest")
          .Field("supplier_invoice", "SupplierInvoice", &R::SupplierInvoice, "max=100")
          .Field("payment_type", "PaymentType", &R::PaymentType)
          .Field("due_date", "DueDate", &R::DueDate)
          .Field("notes", "Notes", &R::Notes);
  return r;
}

}  // namespace dorvex::payables
