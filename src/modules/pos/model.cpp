/*
 * Writes the module's records as JSON, describes those answers as schemas, and maps request bodies
 * onto their structs. Each answer's member names stand twice, in ToJson and in the matching
 * schema, and nothing here ties the two together, so a change to one has to be made in the other.
 * A request record joins a JSON name to a struct member and its rules; the handler gives the same
 * record to the route description and to Bind. The records are function-local statics, built on
 * the first call and shared by later requests.
 */
#include "modules/pos/model.hpp"

#include "core/json/json.hpp"

namespace dorvex::pos {

namespace {

using namespace openapi;

// An unset id becomes an explicit null, so the member is present in every answer and fits the
// Nullable schemas below.
nlohmann::json optionalId(const std::optional<Uuid>& id) {
  if (!id) return nullptr;
  return id->ToString();
}

}  // namespace

// The braces become a JSON object because each inner list is a pair that starts with a string; an
// entry of another shape would turn the whole into an array.
nlohmann::json ToJson(const MenuItemCategory& c) {
  return {{"id", c.id}, {"name", c.name}, {"created_at", json::TimeToJson(c.created_at)}};
}

// The member is_available has three states: null when it was not worked out, otherwise true or
// false. Wrapping the bool in a json value gives both branches of the conditional one type, so
// that nullptr can stand in the other.
nlohmann::json ToJson(const MenuItem& i) {
  return {{"id", i.id},
          {"name", i.name},
          {"code", i.code},
          {"category", i.category},
          {"price", i.price},
          {"recipe_id", optionalId(i.recipe_id)},
          {"inventory_location_id", optionalId(i.inventory_location_id)},
          {"description", i.description},
          {"is_active", i.is_active},
          {"sort_order", i.sort_order},
          {"is_available", i.is_available ? nlohmann::json(*i.is_available) : nullptr},
          {"created_at", json::TimeToJson(i.created_at)},
          {"updated_at", json::TimeToJson(i.updated_at)}};
}

// Quantity, unit price and amount are written as the line holds them; nothing is multiplied or
// rounded here.
nlohmann::json ToJson(const POSOrderItem& i) {
  return {{"id", i.id},
          {"order_id", i.order_id},
          {"menu_item_id", i.menu_item_id},
          {"name", i.name},
          {"quantity", i.quantity},
          {"unit_price", i.unit_price},
          {"amount", i.amount},
          {"is_package", i.is_package},
          {"notes", i.notes},
          {"created_at", json::TimeToJson(i.created_at)}};
}

// Writes both the rate and the amount, so a reader gets the resulting charge without having to
// apply amount_type to the rate.
nlohmann::json ToJson(const POSAppliedCharge& c) {
  return {{"id", c.id},
          {"order_id", c.order_id},
          {"charge_config_id", c.charge_config_id},
          {"name", c.name},
          {"charge_type", c.charge_type},
          {"amount_type", c.amount_type},
          {"rate", c.rate},
          {"amount", c.amount},
          {"created_at", json::TimeToJson(c.created_at)}};
}

// Builds the two nested lists first and then the order around them. The totals are copied from the
// record, not summed from the lines.
nlohmann::json ToJson(const POSOrder& o) {
  // Null means the charges were not loaded, as in the order list, while an empty array means they
  // were loaded and there are none. Clients can tell the two apart only while this stays null.
  nlohmann::json charges = nullptr;
  if (o.applied_charges) {
    // Needed for a loaded but empty list: push_back turns null into an array only when there is an
    // element to add, so without this line an order with no charges would look as if they had not
    // been loaded.
    charges = nlohmann::json::array();
    for (const auto& c : *o.applied_charges) charges.push_back(ToJson(c));
  }
  // Starts as an array for the same reason, but without a null case: an order with no lines gives
  // [], as the schema does not allow null for items.
  nlohmann::json items = nlohmann::json::array();
  for (const auto& i : o.items) items.push_back(ToJson(i));
  // The lists are moved into the result to spare a copy of every line and charge, so neither
  // variable may be used after this.
  return {{"id", o.id},
          {"order_number", o.order_number},
          {"order_type", o.order_type},
          {"status", o.status},
          {"reservation_id", optionalId(o.reservation_id)},
          {"guest_name", o.guest_name},
          {"bill_id", optionalId(o.bill_id)},
          {"sub_total", o.sub_total},
          {"discount_total", o.discount_total},
          {"charge_total", o.charge_total},
          {"tax_amount", o.tax_amount},
          {"grand_total", o.grand_total},
          {"pay_later", o.pay_later},
          {"location_id", optionalId(o.location_id)},
          {"payment_method", o.payment_method},
          {"tender_amount", o.tender_amount},
          {"change_amount", o.change_amount},
          {"is_complimentary", o.is_complimentary},
          {"comp_reason", o.comp_reason},
          {"booking_type", o.booking_type},
          {"notes", o.notes},
          {"created_by", o.created_by},
          {"created_at", json::TimeToJson(o.created_at)},
          {"updated_at", json::TimeToJson(o.updated_at)},
          {"items", std::move(items)},
          {"applied_charges", std::move(charges)}};
}

// Ref gives the object the name under which the API document knows it; the routes for categories
// all take their answer shape from here.
Schema CategorySchema() {
  return Ref("MenuItemCategory",
             Object({{"id", UuidText()}, {"name", String()}, {"created_at", DateTime()}}));
}

// Nullable stands on just the three members that ToJson can write as null: the two optional ids
// and is_available.
Schema MenuItemSchema() {
  return Ref("MenuItem", Object({{"id", UuidText()},
                                 {"name", String()},
                                 {"code", String()},
                                 {"category", String()},
                                 {"price", Number()},
                                 {"recipe_id", Nullable(UuidText())},
                                 {"inventory_location_id", Nullable(UuidText())},
                                 {"description", String()},
                                 {"is_active", Boolean()},
                                 {"sort_order", Integer()},
                                 {"is_available", Nullable(Boolean())},
                                 {"created_at", DateTime()},
                                 {"updated_at", DateTime()}}));
}

// The line and charge schemas are named on their own and then used inside the order, in the same
// nesting as ToJson builds.
Schema OrderSchema() {
  auto item = Ref("POSOrderItem", Object({{"id", UuidText()},
                                          {"order_id", UuidText()},
                                          {"menu_item_id", UuidText()},
                                          {"name", String()},
                                          {"quantity", Number()},
                                          {"unit_price", Number()},
                                          {"amount", Number()},
                                          {"is_package", Boolean()},
                                          {"notes", String()},
                                          {"created_at", DateTime()}}));
  auto charge = Ref("POSAppliedCharge", Object({{"id", UuidText()},
                                                {"order_id", UuidText()},
                                                {"charge_config_id", UuidText()},
                                                {"name", String()},
                                                {"charge_type", String()},
                                                {"amount_type", String()},
                                                {"rate", Number()},
                                                {"amount", Number()},
                                                {"created_at", DateTime()}}));
  // Type and status list their values from kOrderTypes and kOrderStatuses, the arrays the list
  // route uses for its filters, so a new value reaches both at once. Four members can be null: the
  // three optional ids and applied_charges. An order without a payment method has an empty string
  // there, hence the plain String.
  return Ref("POSOrder", Object({{"id", UuidText()},
                                 {"order_number", String()},
                                 {"order_type", EnumOf(kOrderTypes)},
                                 {"status", EnumOf(kOrderStatuses)},
                                 {"reservation_id", Nullable(UuidText())},
                                 {"guest_name", String()},
                                 {"bill_id", Nullable(UuidText())},
                                 {"sub_total", Number()},
                                 {"discount_total", Number()},
                                 {"charge_total", Number()},
                                 {"tax_amount", Number()},
                                 {"grand_total", Number()},
                                 {"pay_later", Boolean()},
                                 {"location_id", Nullable(UuidText())},
                                 {"payment_method", String()},
                                 {"tender_amount", Number()},
                                 {"change_amount", Number()},
                                 {"is_complimentary", Boolean()},
                                 {"comp_reason", String()},
                                 {"booking_type", String()},
                                 {"notes", String()},
                                 {"created_by", Integer()},
                                 {"created_at", DateTime()},
                                 {"updated_at", DateTime()},
                                 {"items", ArrayOf(item)},
                                 {"applied_charges", Nullable(ArrayOf(charge))}}));
}

// Returns a reference to the static, which lives until the program ends, so callers may hold on to
// it. The language guarantees that only one thread builds it, even when the first requests arrive
// together.
const json::Record<CreateMenuCategoryRequest>& CreateMenuCategoryRequestRecord() {
  using R = CreateMenuCategoryRequest;
  // Field takes the JSON name, the member's name, the member itself and, where there are any, its
  // rules, separated by commas.
  static const auto r = json::Record<R>("CreateMenuCategoryRequest")
                            .Field("name", "Name", &R::Name, "required,max=60");
  return r;
}

// Fills the same struct as the create record but under its own name, so the document shows two
// request types. The limit of 60 is written in both and has to be changed in both.
const json::Record<CreateMenuCategoryRequest>& UpdateMenuCategoryRequestRecord() {
  using R = CreateMenuCategoryRequest;
  static const auto r = json::Record<R>("UpdateMenuCategoryRequest")
                            .Field("name", "Name", &R::Name, "required,max=60");
  return r;
}

// The recipe, stock location and description carry no rules, so an item can be created without
// them.
const json::Record<CreateMenuItemRequest>& CreateMenuItemRequestRecord() {
  using R = CreateMenuItemRequest;
  static const auto r =
      json::Record<R>("CreateMenuItemRequest")
          .Field("name", "Name", &R::Name, "required,max=120")
          .Field("code", "Code", &R::Code, "required,max=40")
          .Field("category", "Category", &R::Category, "required")
          .Field("price", "Price", &R::Price, "required")
          .Field("recipe_id", "RecipeID", &R::RecipeID)
          .Field("inventory_location_id", "InventoryLocationID", &R::InventoryLocationID)
          .Field("description", "Description", &R::Description);
  return r;
}

// No field is marked required, because a member that is left out means "keep the value". A body of
// {"price": 12.5} sets Price and leaves the other nine unset. As a missing recipe_id already means
// no change, taking the recipe off an item has its own member, clear_recipe_id.
const json::Record<UpdateMenuItemRequest>& UpdateMenuItemRequestRecord() {
  using R = UpdateMenuItemRequest;
  static const auto r =
      json::Record<R>("UpdateMenuItemRequest")
          .Field("name", "Name", &R::Name)
          .Field("code", "Code", &R::Code)
          .Field("category", "Category", &R::Category)
          .Field("price", "Price", &R::Price)
          .Field("recipe_id", "RecipeID", &R::RecipeID)
          .Field("clear_recipe_id", "ClearRecipeID", &R::ClearRecipeID)
          .Field("inventory_location_id", "InventoryLocationID", &R::InventoryLocationID)
          .Field("description", "Description", &R::Description)
          .Field("is_active", "IsActive", &R::IsActive)
          .Field("sort_order", "SortOrder", &R::SortOrder);
  return r;
}

// With min=1 an empty list is refused, so a reorder names at least one item.
const json::Record<ReorderMenuItemsRequest>& ReorderMenuItemsRequestRecord() {
  using R = ReorderMenuItemsRequest;
  static const auto r = json::Record<R>("ReorderMenuItemsRequest")
                            .Field("order", "Order", &R::Order, "required,min=1");
  return r;
}

namespace {

// Used only inside the order record. Its fields have no rules, so diving into a charge maps the
// members and adds no demands.
const json::Record<AppliedChargeInput>& appliedChargeRecord() {
  using R = AppliedChargeInput;
  static const auto r = json::Record<R>("AppliedChargeInput")
                            .Field("charge_config_id", "ChargeConfigID", &R::ChargeConfigID)
                            .Field("name", "Name", &R::Name)
                            .Field("charge_type", "ChargeType", &R::ChargeType)
                            .Field("amount_type", "AmountType", &R::AmountType)
                            .Field("rate", "Rate", &R::Rate)
                            .Field("amount", "Amount", &R::Amount);
  return r;
}

// Only the menu item is required. A line has no member for a name or price, so a client cannot
// send its own; the order is priced from the menu.
const json::Record<CreatePOSOrderItemRequest>& orderItemRecord() {
  using R = CreatePOSOrderItemRequest;
  static const auto r = json::Record<R>("CreatePOSOrderItemRequest")
                            .Field("menu_item_id", "MenuItemID", &R::MenuItemID, "required")
                            .Field("quantity", "Quantity", &R::Quantity)
                            .Field("is_package", "IsPackage", &R::IsPackage)
                            .Field("notes", "Notes", &R::Notes);
  return r;
}

}  // namespace

// The smallest body that meets these rules has an order_type and one line with a menu_item_id.
// Here order_type only has to be present; its value is not compared with kOrderTypes by this
// record. Subtotal, grand total, status and order number have no field, so they cannot be set
// through the body. The word dive applies the record given last to each element: applied_charges
// may be left out altogether, whereas items must hold at least one line.
const json::Record<CreatePOSOrderRequest>& CreatePOSOrderRequestRecord() {
  using R = CreatePOSOrderRequest;
  static const auto r =
      json::Record<R>("CreatePOSOrderRequest")
          .Field("order_type", "OrderType", &R::OrderType, "required")
          .Field("reservation_id", "ReservationID", &R::ReservationID)
          .Field("guest_name", "GuestName", &R::GuestName)
          .Field("location_id", "LocationID", &R::LocationID)
          .Field("pay_later", "PayLater", &R::PayLater)
          .Field("payment_method", "PaymentMethod", &R::PaymentMethod)
          .Field("discount_total", "DiscountTotal", &R::DiscountTotal)
          .Field("charge_total", "ChargeTotal", &R::ChargeTotal)
          .Field("tax_amount", "TaxAmount", &R::TaxAmount)
          .Field("tender_amount", "TenderAmount", &R::TenderAmount)
          .Field("change_amount", "ChangeAmount", &R::ChangeAmount)
          .Field("is_complimentary", "IsComplimentary", &R::IsComplimentary)
          .Field("comp_reason", "CompReason", &R::CompReason)
          .Field("comp_override", "CompOverride", &R::CompOverride)
          .Field("notes", "Notes", &R::Notes)
          .Field("applied_charges", "AppliedCharges", &R::AppliedCharges, "dive",
                 appliedChargeRecord())
          .Field("items", "Items", &R::Items, "required,min=1,dive", orderItemRecord());
  return r;
}

}  // namespace dorvex::pos
