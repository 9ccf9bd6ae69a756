/*
 * Defines how inventory data crosses the HTTP boundary, in three sets of functions. The ToJson
 * overloads write replies, the Schema functions describe those same replies for the API
 * documentation, and the Record functions name the fields of request bodies, map them to struct
 * members and set their limits. Nothing here ties a ToJson to its Schema, so a field added to,
 * renamed in or dropped from one must be changed in the other by hand. Records are built once and
 * shared by reference, while schemas are built anew on each call.
 */
#include "modules/inventory/model.hpp"

#include "core/json/json.hpp"

namespace dorvex::inventory {

// The inner pairs all start with a string, which is what makes nlohmann build an object from the
// braces instead of an array. An entry of another shape would change the type of the whole value.
nlohmann::json ToJson(const ItemCategory& c) {
  return {{"id", c.id},
          {"name", c.name},
          {"description", c.description},
          {"sort_order", c.sort_order},
          {"is_active", c.is_active},
          {"created_at", json::TimeToJson(c.created_at)},
          {"updated_at", json::TimeToJson(c.updated_at)}};
}

// Absence shows in two ways. An item without a SKU still has the key, as "sku": null, and the same
// goes for last_supplier_id and category_id. An item whose category is unset has no "category" key
// at all. ItemSchema states the same difference with Nullable and with its list of optional
// fields.
nlohmann::json ToJson(const Item& i) {
  nlohmann::json j = {{"id", i.id},
                      {"name", i.name},
                      {"sku", json::OptionalToJson(i.sku)},
                      {"unit_type", i.unit_type},
                      {"current_stock", i.current_stock},
                      {"reorder_level", i.reorder_level},
                      {"moving_average_cost", i.moving_average_cost},
                      {"last_purchase_cost", i.last_purchase_cost},
                      {"last_supplier_id", json::OptionalToJson(i.last_supplier_id)},
                      {"category_id", json::OptionalToJson(i.category_id)},
                      {"cost_method", i.cost_method},
                      {"is_active", i.is_active},
                      {"created_at", json::TimeToJson(i.created_at)},
                      {"updated_at", json::TimeToJson(i.updated_at)}};
  // Added after the object is built, because a key inside the braces could not be left out.
  // category_id is written independently of this, so a client may get the id without the nested
  // category and should not rely on the two coming together.
  if (i.category) j["category"] = ToJson(*i.category);
  return j;
}

// All of these keys are written for any location, which is why LocationSchema marks none of them
// nullable or optional.
nlohmann::json ToJson(const Location& l) {
  return {{"id", l.id},
          {"code", l.code},
          {"name", l.name},
          {"type", l.type},
          {"description", l.description},
          {"is_active", l.is_active},
          {"created_at", json::TimeToJson(l.created_at)},
          {"updated_at", json::TimeToJson(l.updated_at)}};
}

// The stock row itself, with its own id and the user in updated_by. LocationStockResponse is the
// reading form: it leaves out those two and created_at, and nests the item instead.
nlohmann::json ToJson(const ItemLocationStock& s) {
  return {{"id", s.id},
          {"item_id", s.item_id},
          {"location_id", s.location_id},
          {"current_stock", s.current_stock},
          {"par_level", s.par_level},
          {"reorder_level", s.reorder_level},
          {"updated_by", s.updated_by},
          {"updated_at", json::TimeToJson(s.updated_at)},
          {"created_at", json::TimeToJson(s.created_at)}};
}

// item_id and location_id are plain values, so a batch must name both. The supplier, the purchase
// order and the three dates around receipt, manufacture and expiry can be unset, and are then sent
// as null rather than dropped.
nlohmann::json ToJson(const InventoryBatch& b) {
  return {{"id", b.id},
          {"item_id", b.item_id},
          {"location_id", b.location_id},
          {"supplier_id", json::OptionalToJson(b.supplier_id)},
          {"purchase_order_id", json::OptionalToJson(b.purchase_order_id)},
          {"batch_no", b.batch_no},
          {"quantity_on_hand", b.quantity_on_hand},
          {"unit_cost", b.unit_cost},
          {"received_at", json::OptionalToJson(b.received_at)},
          {"expiry_date", json::OptionalToJson(b.expiry_date)},
          {"manufacture_date", json::OptionalToJson(b.manufacture_date)},
          {"notes", b.notes},
          {"created_at", json::TimeToJson(b.created_at)},
          {"updated_at", json::TimeToJson(b.updated_at)}};
}

// Here location_id may be null, unlike in a batch: a movement can be recorded without a location.
// This agrees with StockAdjustmentRequestRecord, which does not require one.
nlohmann::json ToJson(const StockMovement& m) {
  return {{"id", m.id},
          {"item_id", m.item_id},
          {"location_id", json::OptionalToJson(m.location_id)},
          {"quantity_change", m.quantity_change},
          {"unit_cost", m.unit_cost},
          {"movement_type", m.movement_type},
          {"reference_id", json::OptionalToJson(m.reference_id)},
          {"remarks", m.remarks},
          {"logged_by", m.logged_by},
          {"created_at", json::TimeToJson(m.created_at)}};
}

// The nested item goes through the Item overload, so it follows the same rules for null fields and
// for a left-out category. A change to that overload shows up in this reply as well.
nlohmann::json ToJson(const LocationStockResponse& r) {
  return {{"item_id", r.item_id},
          {"location_id", r.location_id},
          {"current_stock", r.current_stock},
          {"par_level", r.par_level},
          {"reorder_level", r.reorder_level},
          {"updated_at", json::TimeToJson(r.updated_at)},
          {"item", ToJson(r.item)}};
}

// suggested_qty is copied as it stands. It is not worked out here from par_level and
// current_stock, so a change to the formula does not belong in this function.
nlohmann::json ToJson(const ReplenishmentSuggestion& s) {
  return {{"item_id", s.item_id},
          {"item_name", s.item_name},
          {"location_id", s.location_id},
          {"location_code", s.location_code},
          {"current_stock", s.current_stock},
          {"par_level", s.par_level},
          {"reorder_level", s.reorder_level},
          {"suggested_qty", s.suggested_qty}};
}

// Stock figures are NUMERIC(10,3) and unit costs NUMERIC(12,4): a value the column cannot hold is
// refused by the binder instead of failing the write.
constexpr const char* kStockRule = "lte=9999999.999";

using namespace openapi;

// Ref gives the object a name. The category appears on its own and inside ItemSchema, and both
// uses carry the name ItemCategory, so the shape has to be kept in one place only.
Schema CategorySchema() {
  return Ref("ItemCategory", Object({{"id", UuidText()},
                                     {"name", String()},
                                     {"description", String()},
                                     {"sort_order", Integer()},
                                     {"is_active", Boolean()},
                                     {"created_at", DateTime()},
                                     {"updated_at", DateTime()}}));
}

// The second argument to Object lists the keys that may be missing, here just "category". Nullable
// is for keys that are present but may hold null. Mixing up the two would misdescribe what ToJson
// sends.
Schema ItemSchema() {
  return Ref("Item", Object({{"id", UuidText()},
                             {"name", String()},
                             {"sku", Nullable(String())},
                             {"unit_type", String()},
                             {"current_stock", Number()},
                             {"reorder_level", Number()},
                             {"moving_average_cost", Number()},
                             {"last_purchase_cost", Number()},
                             {"last_supplier_id", Nullable(UuidText())},
                             {"category_id", Nullable(UuidText())},
                             {"cost_method", String()},
                             {"is_active", Boolean()},
                             {"created_at", DateTime()},
                             {"updated_at", DateTime()},
                             {"category", CategorySchema()}},
                            {"category"}));
}

// Serves both the single location and, through ListAnswer, the entries of the location list.
Schema LocationSchema() {
  return Ref("Location", Object({{"id", UuidText()},
                                 {"code", String()},
                                 {"name", String()},
                                 {"type", String()},
                                 {"description", String()},
                                 {"is_active", Boolean()},
                                 {"created_at", DateTime()},
                                 {"updated_at", DateTime()}}));
}

// updated_by is an integer because users have numeric ids, whereas the inventory records are
// identified by uuids.
Schema ItemLocationStockSchema() {
  return Ref("ItemLocationStock", Object({{"id", UuidText()},
                                          {"item_id", UuidText()},
                                          {"location_id", UuidText()},
                                          {"current_stock", Number()},
                                          {"par_level", Number()},
                                          {"reorder_level", Number()},
                                          {"updated_by", Integer()},
                                          {"updated_at", DateTime()},
                                          {"created_at", DateTime()}}));
}

// The Nullable entries match the fields that ToJson writes through OptionalToJson, five in all. If
// one of these struct members stops being optional, both places have to follow.
Schema BatchSchema() {
  return Ref("InventoryBatch", Object({{"id", UuidText()},
                                       {"item_id", UuidText()},
                                       {"location_id", UuidText()},
                                       {"supplier_id", Nullable(UuidText())},
                                       {"purchase_order_id", Nullable(UuidText())},
                                       {"batch_no", String()},
                                       {"quantity_on_hand", Number()},
                                       {"unit_cost", Number()},
                                       {"received_at", Nullable(DateTime())},
                                       {"expiry_date", Nullable(DateTime())},
                                       {"manufacture_date", Nullable(DateTime())},
                                       {"notes", String()},
                                       {"created_at", DateTime()},
                                       {"updated_at", DateTime()}}));
}

// Shared by the movement list of an item, the one of a location, and the reply to an adjustment,
// so a change here alters the description of all three.
Schema MovementSchema() {
  return Ref("StockMovement", Object({{"id", UuidText()},
                                      {"item_id", UuidText()},
                                      {"location_id", Nullable(UuidText())},
                                      {"quantity_change", Number()},
                                      {"unit_cost", Number()},
                                      {"movement_type", String()},
                                      {"reference_id", Nullable(UuidText())},
                                      {"remarks", String()},
                                      {"logged_by", Integer()},
                                      {"created_at", DateTime()}}));
}

// Embeds the whole ItemSchema, including its optional category, as ToJson does for
// LocationStockResponse.
Schema LocationStockSchema() {
  return Ref("LocationStock", Object({{"item_id", UuidText()},
                                      {"location_id", UuidText()},
                                      {"current_stock", Number()},
                                      {"par_level", Number()},
                                      {"reorder_level", Number()},
                                      {"updated_at", DateTime()},
                                      {"item", ItemSchema()}}));
}

// Has no id field, since ToJson writes none for a suggestion: item_id and location_id together say
// what it is about.
Schema SuggestionSchema() {
  return Ref("ReplenishmentSuggestion", Object({{"item_id", UuidText()},
                                                {"item_name", String()},
                                                {"location_id", UuidText()},
                                                {"location_code", String()},
                                                {"current_stock", Number()},
                                                {"par_level", Number()},
                                                {"reorder_level", Number()},
                                                {"suggested_qty", Number()}}));
}

// name and unit_type must be given; the other fields may be left out. With omitempty, an empty
// category_id skips the uuid rule, so an item can be created without a category. The limit on
// reorder_level follows from its column: ten digits with three after the point leave seven before
// it, hence 9999999.999, and 10000000 is refused.
const json::Record<CreateItemRequest>& CreateItemRequestRecord() {
  using R = CreateItemRequest;
  // Built on the first call and kept until the program ends, which is why a reference can be
  // returned. C++ guarantees that this initialisation runs once even if several threads arrive
  // together. The other Record functions work in the same way.
  static const auto r = json::Record<R>("CreateItemRequest")
                            .Field("name", "Name", &R::Name, "required,max=100")
                            .Field("sku", "Sku", &R::Sku, "max=50")
                            .Field("unit_type", "UnitType", &R::UnitType, "required,max=20")
                            .Field("reorder_level", "ReorderLevel", &R::ReorderLevel, kStockRule)
                            .Field("cost_method", "CostMethod", &R::CostMethod)
                            .Field("category_id", "CategoryID", &R::CategoryID, "omitempty,uuid");
  return r;
}

// No field is required, so a body with a single field, for example only reorder_level, passes the
// binder. The lengths for name, sku and unit_type equal those on creation and should be changed
// together with them.
const json::Record<UpdateItemRequest>& UpdateItemRequestRecord() {
  using R = UpdateItemRequest;
  static const auto r = json::Record<R>("UpdateItemRequest")
                            .Field("name", "Name", &R::Name, "max=100")
                            .Field("sku", "Sku", &R::Sku, "max=50")
                            .Field("unit_type", "UnitType", &R::UnitType, "max=20")
                            .Field("reorder_level", "ReorderLevel", &R::ReorderLevel, kStockRule)
                            .Field("cost_method", "CostMethod", &R::CostMethod, "max=20")
                            .Field("category_id", "CategoryID", &R::CategoryID);
  return r;
}

// item_categories.sort_order is a 32-bit INTEGER.
constexpr std::string_view kSortOrder = "gte=-2147483648,lte=2147483647";

// The sort order is checked against the full range of a signed 32-bit number: 2147483647 passes
// and 2147483648 is refused, before any write is tried.
const json::Record<CreateItemCategoryRequest>& CreateItemCategoryRequestRecord() {
  using R = CreateItemCategoryRequest;
  static const auto r = json::Record<R>("CreateItemCategoryRequest")
                            .Field("name", "Name", &R::Name, "required,max=80")
                            .Field("description", "Description", &R::Description)
                            .Field("sort_order", "SortOrder", &R::SortOrder, kSortOrder);
  return r;
}

// The same limits as on creation, but without "required" on the name, so a change of only the sort
// order is accepted.
const json::Record<UpdateItemCategoryRequest>& UpdateItemCategoryRequestRecord() {
  using R = UpdateItemCategoryRequest;
  static const auto r = json::Record<R>("UpdateItemCategoryRequest")
                            .Field("name", "Name", &R::Name, "max=80")
                            .Field("description", "Description", &R::Description)
                            .Field("sort_order", "SortOrder", &R::SortOrder, kSortOrder);
  return r;
}

// quantity_change may be negative, so it needs a lower bound too and spells out both instead of
// using kStockRule, which has only an upper one. The limit on unit_cost is different because its
// column is: twelve digits with four after the point leave eight before it, hence 99999999.9999.
// There is no field for the acting user, who is taken from the sign-in.
const json::Record<StockAdjustmentRequest>& StockAdjustmentRequestRecord() {
  using R = StockAdjustmentRequest;
  static const auto r = json::Record<R>("StockAdjustmentRequest")
                            .Field("item_id", "ItemID", &R::ItemID, "required")
                            .Field("location_id", "LocationID", &R::LocationID)
                            .Field("quantity_change", "QuantityChange", &R::QuantityChange,
                                   "required,gte=-9999999.999,lte=9999999.999")
                            .Field("movement_type", "MovementType", &R::MovementType, "required")
                            .Field("unit_cost", "UnitCost", &R::UnitCost, "lte=99999999.9999")
                            .Field("reference_id", "ReferenceID", &R::ReferenceID)
                            .Field("remarks", "Remarks", &R::Remarks);
  return r;
}

// code, name and type must be given and are held to 30, 100 and 40 characters. The description has
// no rule, so it may be absent and its length is not checked here.
const json::Record<CreateLocationRequest>& CreateLocationRequestRecord() {
  using R = CreateLocationRequest;
  static const auto r = json::Record<R>("CreateLocationRequest")
                            .Field("code", "Code", &R::Code, "required,max=30")
                            .Field("name", "Name", &R::Name, "required,max=100")
                            .Field("type", "Type", &R::Type, "required,max=40")
                            .Field("description", "Description", &R::Description);
  return r;
}

// There is no code field, so a location keeps the code it was created with as far as this request
// goes. That matters because the location's permission key is made from the code, as in
// "inventory:location:<code>", and a new code would no longer match the old key.
const json::Record<UpdateLocationRequest>& UpdateLocationRequestRecord() {
  using R = UpdateLocationRequest;
  static const auto r = json::Record<R>("UpdateLocationRequest")
                            // The same widths as on creation: the columns' own.
                            .Field("name", "Name", &R::Name, "max=100")
                            .Field("type", "Type", &R::Type, "max=40")
                            .Field("description", "Description", &R::Description);
  return r;
}

// Both ids are required because together they pick the stock row to write. The three figures are
// levels to be set, not differences: 5 as current_stock stands for a stock of 5, whereas 5 as
// quantity_change in an adjustment stands for five more. They all share the limit of kStockRule.
const json::Record<UpsertLocationStockRequest>& UpsertLocationStockRequestRecord() {
  using R = UpsertLocationStockRequest;
  static const auto r = json::Record<R>("UpsertLocationStockRequest")
                            .Field("item_id", "ItemID", &R::ItemID, "required")
                            .Field("location_id", "LocationID", &R::LocationID, "required")
                            .Field("current_stock", "CurrentStock", &R::CurrentStock, kStockRule)
                            .Field("par_level", "ParLevel", &R::ParLevel, kStockRule)
                            .Field("reorder_level", "ReorderLevel", &R::ReorderLevel, kStockRule);
  return r;
}

}  // namespace dorvex::inventory
