/*
 * Defines the JSON shape of suppliers and purchase orders in both directions. The ToJson functions
 * write the answers, the Schema functions describe those same answers for the API document, and
 * the Record functions list the fields and rules by which request bodies are bound. The handler
 * uses a request record twice, once to describe the route and once to bind the body, so both
 * follow one definition. ToJson and its schema are separate lists, however, and a field added to
 * one must be added to the other by hand.
 */
#include "modules/purchasing/model.hpp"

#include "core/json/json.hpp"

namespace dorvex::purchasing {

// Also used for the supplier nested in an order, so a new field here shows up in both answers.
nlohmann::json ToJson(const Supplier& s) {
  // nlohmann::json reads a braced list of pairs that each start with a string as an object, so
  // every entry must keep its key first.
  return {{"id", s.id},
          {"name", s.name},
          {"contact_name", s.contact_name},
          {"contact_email", s.contact_email},
          {"contact_phone", s.contact_phone},
          {"address", s.address},
          {"is_active", s.is_active},
          {"created_at", json::TimeToJson(s.created_at)},
          {"updated_at", json::TimeToJson(s.updated_at)}};
}

// Optional dates go out as null when unset, which is why the schema marks them Nullable. The item
// is different: with none attached, a default Item is written, so the client finds an object there
// and the schema needs no null. A blank item therefore means that none was attached.
nlohmann::json ToJson(const PurchaseOrderLine& l) {
  return {{"id", l.id},
          {"purchase_order_id", l.purchase_order_id},
          {"item_id", l.item_id},
          {"ordered_qty", l.ordered_qty},
          {"received_qty", l.received_qty},
          {"unit_cost", l.unit_cost},
          {"expiry_date", json::OptionalToJson(l.expiry_date)},
          {"batch_no", l.batch_no},
          {"manufacture_date", json::OptionalToJson(l.manufacture_date)},
          {"pkg_qty", l.pkg_qty},
          {"pkg_size", l.pkg_size},
          {"pkg_unit_cost", l.pkg_unit_cost},
          {"created_at", json::TimeToJson(l.created_at)},
          {"updated_at", json::TimeToJson(l.updated_at)},
          {"item", inventory::ToJson(l.item.value_or(inventory::Item{}))}};
}

// Builds on the other two overloads for the supplier and the lines. An order without an attached
// supplier gets a default one, for the same reason as the item of a line, while the fields sent
// through OptionalToJson, such as approved_by or linked_bill_number, become null when they are
// unset.
nlohmann::json ToJson(const PurchaseOrder& o) {
  // Started as an array on purpose: a default json value is null, so an order without lines would
  // otherwise answer null where the schema promises a list.
  nlohmann::json lines = nlohmann::json::array();
  for (const auto& l : o.lines) lines.push_back(ToJson(l));
  return {{"id", o.id},
          {"order_number", o.order_number},
          {"grn_number", json::OptionalToJson(o.grn_number)},
          {"supplier_invoice", o.supplier_invoice},
          {"supplier_id", o.supplier_id},
          {"destination_id", o.destination_id},
          {"status", o.status},
          {"requested_by", o.requested_by},
          {"approved_by", json::OptionalToJson(o.approved_by)},
          {"rejected_by", json::OptionalToJson(o.rejected_by)},
          {"notes", o.notes},
          {"requested_at", json::OptionalToJson(o.requested_at)},
          {"approved_at", json::OptionalToJson(o.approved_at)},
          {"rejected_at", json::OptionalToJson(o.rejected_at)},
          {"received_at", json::OptionalToJson(o.received_at)},
          {"created_at", json::TimeToJson(o.created_at)},
          {"updated_at", json::TimeToJson(o.updated_at)},
          {"supplier", ToJson(o.supplier.value_or(Supplier{}))},
          {"lines", lines},
          {"requested_by_name", o.requested_by_name},
          {"approved_by_name", json::OptionalToJson(o.approved_by_name)},
          {"rejected_by_name", json::OptionalToJson(o.rejected_by_name)},
          {"linked_bill_number", json::OptionalToJson(o.linked_bill_number)},
          {"linked_bill_status", json::OptionalToJson(o.linked_bill_status)}};
}

using namespace openapi;

// Ref gives the schema a name. PurchaseOrderSchema includes this same function's result, so the
// supplier is described in one place.
Schema SupplierSchema() {
  return Ref("Supplier", Object({{"id", UuidText()},
                                 {"name", String()},
                                 {"contact_name", String()},
                                 {"contact_email", String()},
                                 {"contact_phone", String()},
                                 {"address", String()},
                                 {"is_active", Boolean()},
                                 {"created_at", DateTime()},
                                 {"updated_at", DateTime()}}));
}

// The Nullable entries match the fields that ToJson passes through OptionalToJson; making a field
// optional in the model means changing both.
Schema PurchaseOrderLineSchema() {
  return Ref("PurchaseOrderLine", Object({{"id", UuidText()},
                                          {"purchase_order_id", UuidText()},
                                          {"item_id", UuidText()},
                                          {"ordered_qty", Number()},
                                          {"received_qty", Number()},
                                          {"unit_cost", Number()},
                                          {"expiry_date", Nullable(DateTime())},
                                          {"batch_no", String()},
                                          {"manufacture_date", Nullable(DateTime())},
                                          {"pkg_qty", Number()},
                                          {"pkg_size", Number()},
                                          {"pkg_unit_cost", Number()},
                                          {"created_at", DateTime()},
                                          {"updated_at", DateTime()},
                                          {"item", inventory::ItemSchema()}}));
}

// Lists the five states an order can show. ToJson writes the status text as it stands without
// checking it against this list, so a new state has to be added here as well or the answers will
// no longer fit their description.
Schema PurchaseOrderSchema() {
  return Ref("PurchaseOrder", Object({{"id", UuidText()},
                                      {"order_number", String()},
                                      {"grn_number", Nullable(String())},
                                      {"supplier_invoice", String()},
                                      {"supplier_id", UuidText()},
                                      {"destination_id", UuidText()},
                                      {"status", Enum({"REQUESTED", "APPROVED", "REJECTED",
                                                       "PARTIAL_RECEIVED", "RECEIVED"})},
                                      {"requested_by", Integer()},
                                      {"approved_by", Nullable(Integer())},
                                      {"rejected_by", Nullable(Integer())},
                                      {"notes", String()},
                                      {"requested_at", Nullable(DateTime())},
                                      {"approved_at", Nullable(DateTime())},
                                      {"rejected_at", Nullable(DateTime())},
                                      {"received_at", Nullable(DateTime())},
                                      {"created_at", DateTime()},
                                      {"updated_at", DateTime()},
                                      {"supplier", SupplierSchema()},
                                      {"lines", ArrayOf(PurchaseOrderLineSchema())},
                                      {"requested_by_name", String()},
                                      {"approved_by_name", Nullable(String())},
                                      {"rejected_by_name", Nullable(String())},
                                      {"linked_bill_number", Nullable(String())},
                                      {"linked_bill_status", Nullable(String())}}));
}

// Texts are refused by the binder when their column cannot hold them, and so are figures beyond
// NUMERIC(10,3) quantities and NUMERIC(12,4) costs, instead of failing the write.
constexpr std::string_view kQtyRule = "gte=-9999999.999,lte=9999999.999";
// Twelve digits with four after the point leave eight before it, hence 99999999.9999; the quantity
// rule follows in the same way from ten digits with three decimals, giving seven before the point.
// The bounds come from the column on both sides of zero, so the rule by itself lets a negative
// figure through.
constexpr std::string_view kCostRule = "gte=-99999999.9999,lte=99999999.9999";

// The name is the one field a new supplier must have. The lengths repeat in
// UpdateSupplierRequestRecord, and the two should change together, since both requests describe
// the same supplier.
const json::Record<CreateSupplierRequest>& CreateSupplierRequestRecord() {
  using R = CreateSupplierRequest;
  // A function-local static is built on the first call, once even when several threads arrive
  // together, and lives until the program ends, so the returned reference stays good.
  static const auto r = json::Record<R>("CreateSupplierRequest")
                            .Field("name", "Name", &R::Name, "required,max=120")
                            .Field("contact_name", "ContactName", &R::ContactName, "max=100")
                            .Field("contact_email", "ContactEmail", &R::ContactEmail, "max=100")
                            .Field("contact_phone", "ContactPhone", &R::ContactPhone, "max=40")
                            .Field("address", "Address", &R::Address);
  return r;
}

// Nothing is required here, unlike on creation, so a body may carry just the fields it wants to
// change. A name that is sent is still held to 120 characters.
const json::Record<UpdateSupplierRequest>& UpdateSupplierRequestRecord() {
  using R = UpdateSupplierRequest;
  static const auto r = json::Record<R>("UpdateSupplierRequest")
                            .Field("name", "Name", &R::Name, "max=120")
                            .Field("contact_name", "ContactName", &R::ContactName, "max=100")
                            .Field("contact_email", "ContactEmail", &R::ContactEmail, "max=100")
                            .Field("contact_phone", "ContactPhone", &R::ContactPhone, "max=40")
                            .Field("address", "Address", &R::Address);
  return r;
}

namespace {

// Describes one line inside a create request and is kept local because
// CreatePurchaseOrderRequestRecord is its one user. Batch, dates and package figures are not
// marked required, so a line can be ordered by item and quantity alone.
const json::Record<CreatePurchaseOrderLineRequest>& createLineRecord() {
  using R = CreatePurchaseOrderLineRequest;
  // The quantity rule is turned into a std::string before joining, because adding a string_view to
  // a string does not compile under the usual standards. The result reads
  // required,gte=-9999999.999,lte=9999999.999.
  static const auto r =
      json::Record<R>("CreatePurchaseOrderLineRequest")
          .Field("item_id", "ItemID", &R::ItemID, "required")
          .Field("ordered_qty", "OrderedQty", &R::OrderedQty,
                 std::string("required,") + std::string(kQtyRule))
          .Field("unit_cost", "UnitCost", &R::UnitCost, kCostRule)
          .Field("batch_no", "BatchNo", &R::BatchNo, "max=80")
          .Field("expiry_date", "ExpiryDate", &R::ExpiryDate)
          .Field("manufacture_date", "ManufactureDate", &R::ManufactureDate)
          .Field("pkg_qty", "PkgQty", &R::PkgQty, kQtyRule)
          .Field("pkg_size", "PkgSize", &R::PkgSize, kQtyRule)
          .Field("pkg_unit_cost", "PkgUnitCost", &R::PkgUnitCost, kCostRule);
  return r;
}

// A received line points at the order's line by line_id and not at an item, so two lines for the
// same item can be told apart. Cost, batch and dates can be given again at this point, when the
// delivered goods are at hand.
const json::Record<ReceivePurchaseOrderLineRequest>& receiveLineRecord() {
  using R = ReceivePurchaseOrderLineRequest;
  static const auto r =
      json::Record<R>("ReceivePurchaseOrderLineRequest")
          .Field("line_id", "LineID", &R::LineID, "required")
          .Field("received_qty", "ReceivedQty", &R::ReceivedQty,
                 std::string("required,") + std::string(kQtyRule))
          .Field("unit_cost", "UnitCost", &R::UnitCost, kCostRule)
          .Field("batch_no", "BatchNo", &R::BatchNo, "max=80")
          .Field("expiry_date", "ExpiryDate", &R::ExpiryDate)
          .Field("manufacture_date", "ManufactureDate", &R::ManufactureDate)
          .Field("received_note", "ReceivedNote", &R::ReceivedNote);
  return r;
}

}  // namespace

// The order number may be left out, in which case one is generated, as the route's description
// says; the supplier and the destination may not.
const json::Record<CreatePurchaseOrderRequest>& CreatePurchaseOrderRequestRecord() {
  using R = CreatePurchaseOrderRequest;
  // The rule on lines asks for at least one entry, and dive carries the checking into the entries,
  // using the nested record for each. An order with an empty list is thus refused at binding,
  // before the service is called.
  static const auto r =
      json::Record<R>("CreatePurchaseOrderRequest")
          .Field("order_number", "OrderNumber", &R::OrderNumber, "max=40")
          .Field("supplier_id", "SupplierID", &R::SupplierID, "required")
          .Field("destination_id", "DestinationID", &R::DestinationID, "required")
          .Field("notes", "Notes", &R::Notes)
          .Field("lines", "Lines", &R::Lines, "required,min=1,dive", createLineRecord());
  return r;
}

// Takes the delivered lines and how they are paid. Like a new order, a receipt needs at least one
// line.
const json::Record<ReceivePurchaseOrderRequest>& ReceivePurchaseOrderRequestRecord() {
  using R = ReceivePurchaseOrderRequest;
  // For payment_type the length is the one rule here, so a text of up to 20 characters passes the
  // binding whatever it says; which types are accepted is not decided by this record.
  static const auto r =
      json::Record<R>("ReceivePurchaseOrderRequest")
          .Field("lines", "Lines", &R::Lines, "required,min=1,dive", receiveLineRecord())
          .Field("payment_type", "PaymentType", &R::PaymentType, "max=20");
  return r;
}

}  // namespace dorvex::purchasing
