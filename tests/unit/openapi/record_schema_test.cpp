/*
 * Checks how the binder's validation rules turn into the JSON Schema that clients are shown. The
 * first test runs a table of shapes and rule strings through the binder's own rule parser, then
 * compares the schema fragment and the required flag. The second starts from record descriptions
 * of two structs and checks that they become named components joined by references. Together they
 * guard against a document that promises something other than what the binder accepts.
 */
#include "core/openapi/record_schema.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorvex::openapi {
namespace {

using binding::Kind;
using binding::ParseRules;
using binding::Shape;

// These helpers build the shape a C++ member would have, so the table can cover each kind without
// declaring a struct for it.
Shape text() { return {.kind = Kind::kString}; }
Shape decimal() { return {.kind = Kind::kNumber}; }
Shape integer() { return {.kind = Kind::kNumber, .integer = true}; }
// Being unsigned is a bound in itself: it yields a minimum of 0 even when there are no rules.
Shape count() { return {.kind = Kind::kNumber, .integer = true, .is_unsigned = true}; }
Shape flag() { return {.kind = Kind::kBool}; }
// Takes its shape by value, so marking the copy optional leaves the caller's shape as it was.
Shape optional(Shape s) {
  s.optional = true;
  return s;
}
// A shape can contain another shape, so the element is held through a shared pointer to a constant
// one.
Shape listOf(Shape e) {
  Shape s{.kind = Kind::kList};
  s.element = std::make_shared<const Shape>(std::move(e));
  return s;
}

// One row of the table; the description is printed when a comparison fails.
struct Case {
  const char* what;
  Shape shape;
  // Comma-separated rules as written on a record's field; an empty string means no rules.
  const char* rules;
  Json schema;
  // Whether the member must be present. It follows from whether a missing member, read as its zero
  // value, would break a rule: gt=2 fails on empty text, so it is required, while min=0 passes on
  // 0, so it is not. With omitempty, or on an optional member without required, absence is
  // accepted.
  bool required;
};

// Each rule string as the binder reads it, and the fragment a client is told.
TEST(RecordSchema, RulesMapToSchemaFragments) {
  const Json kStr = {{"type", "string"}};
  // Text bounds count characters, so exclusive ones become whole-number limits: gt=2,lt=10 gives 3
  // to 9. Number bounds stay exclusive, and of min=1,gt=0 only the stricter minimum of 1 is left.
  // Where omitempty admits an empty value that the other rules would refuse, the schema needs an
  // anyOf with that value; max=5 already admits empty text, so it needs none. For an optional
  // member, required only demands presence: null goes, but no minimum length is added.
  const Case cases[] = {
      {"plain text", text(), "", kStr, false},
      {"required text is non-empty",
       text(),
       "required",
       {{"type", "string"}, {"minLength", 1}},
       true},
      {"max counts characters",
       text(),
       "required,max=100",
       {{"type", "string"}, {"minLength", 1}, {"maxLength", 100}},
       true},
      {"gt/lt on text are exclusive",
       text(),
       "gt=2,lt=10",
       {{"type", "string"}, {"minLength", 3}, {"maxLength", 9}},
       true},
      {"len fixes the length",
       text(),
       "len=4",
       {{"type", "string"}, {"minLength", 4}, {"maxLength", 4}},
       true},
      {"oneof is an enum",
       text(),
       "oneof=CASH CARD 'BANK TRANSFER'",
       {{"type", "string"}, {"enum", {"CASH", "CARD", "BANK TRANSFER"}}},
       true},
      {"email format",
       text(),
       "required,email",
       {{"type", "string"}, {"format", "email"}, {"minLength", 1}},
       true},
      {"uuid text", text(), "uuid", {{"type", "string"}, {"format", "uuid"}}, true},
      {"date layout",
       text(),
       "datetime=2006-01-02",
       {{"type", "string"}, {"format", "date"}},
       true},
      {"instant layout",
       text(),
       "datetime=2006-01-02T15:04:05Z07:00",
       {{"type", "string"}, {"format", "date-time"}},
       true},
      {"numeric text",
       text(),
       "numeric",
       {{"type", "string"}, {"pattern", "^[+-]?[0-9]+(\\.[0-9]+)?$"}},
       true},
      // omitempty lets the empty text through besides what the rules allow.
      {"omitempty email",
       text(),
       "omitempty,email",
       {{"anyOf", {{{"const", ""}}, {{"type", "string"}, {"format", "email"}}}}},
       false},
      {"omitempty max needs no alternative",
       text(),
       "omitempty,max=5",
       {{"type", "string"}, {"maxLength", 5}},
       false},
      {"the stricter of two bounds",
       decimal(),
       "min=1,gt=0",
       {{"type", "number"}, {"minimum", 1}},
       true},
      {"decimal bounds",
       decimal(),
       "gt=0,lte=100",
       {{"type", "number"}, {"exclusiveMinimum", 0}, {"maximum", 100}},
       true},
      {"fractional bound", decimal(), "gte=0.5", {{"type", "number"}, {"minimum", 0.5}}, true},
      {"required number is non-zero",
       decimal(),
       "required",
       {{"type", "number"}, {"not", {{"const", 0}}}},
       true},
      {"zero passes min=0", integer(), "min=0", {{"type", "integer"}, {"minimum", 0}}, false},
      {"unsigned is at least 0", count(), "", {{"type", "integer"}, {"minimum", 0}}, false},
      {"omitempty number",
       integer(),
       "omitempty,gt=0",
       {{"anyOf", {{{"const", 0}}, {{"type", "integer"}, {"exclusiveMinimum", 0}}}}},
       false},
      {"number oneof", integer(), "oneof=1 2 3", {{"type", "integer"}, {"enum", {1, 2, 3}}}, true},
      {"required bool must be true",
       flag(),
       "required",
       {{"type", "boolean"}, {"const", true}},
       true},
      // An optional member may be absent or null; present, it meets every rule.
      {"optional text",
       optional(text()),
       "max=10",
       {{"type", {"string", "null"}}, {"maxLength", 10}},
       false},
      {"required optional may be empty", optional(text()), "required", kStr, true},
      {"optional enum",
       optional(text()),
       "oneof=A B",
       {{"anyOf", {{{"type", "string"}, {"enum", {"A", "B"}}}, {{"type", "null"}}}}},
       false},
      // Lists: count rules before dive, element rules after it.
      {"list count",
       listOf(count()),
       "required,min=1",
       {{"type", "array"}, {"items", {{"type", "integer"}, {"minimum", 0}}}, {"minItems", 1}},
       true},
      {"dive applies to items",
       listOf(count()),
       "required,min=1,dive,gt=0",
       {{"type", "array"},
        {"items", {{"type", "integer"}, {"exclusiveMinimum", 0}}},
        {"minItems", 1}},
       true},
      {"omitempty list is optional",
       listOf(text()),
       "omitempty,max=3",
       {{"type", "array"}, {"items", kStr}, {"maxItems", 3}},
       false},
      {"list of texts with a length",
       listOf(text()),
       "dive,max=20",
       {{"type", "array"}, {"items", {{"type", "string"}, {"maxLength", 20}}}},
       false},
  };
  for (const auto& c : cases) {
    // Each row starts with empty components, so nothing registered by one row can influence the
    // next.
    Components comps;
    auto rules = ParseRules(c.rules);
    EXPECT_EQ(MemberSchema(c.shape, rules, 0, comps), c.schema) << c.what;
    // The flag is checked apart from the fragment, because in JSON Schema it belongs to the
    // enclosing object's required list.
    EXPECT_EQ(MemberRequired(c.shape, rules, comps), c.required) << c.what;
  }
}

// The nested record, used both as a list element and as a direct member, to show that the two uses
// share one component.
struct Line {
  std::string Sku;
  int64_t Qty = 0;
};
// Covers the four ways a member can appear: plain text, optional, list of records and bare record.
struct Order {
  std::string Note;
  std::optional<std::string> Email;
  std::vector<Line> Lines;
  Line First;
};

// A record becomes a named object; nested records are named once and referred to.
TEST(RecordSchema, RecordsAreNamedComponents) {
  const auto line = json::Record<Line>("OrderLine")
                        .Field("sku", "Sku", &Line::Sku, "required,max=12")
                        .Field("qty", "Qty", &Line::Qty, "gt=0");
  // The nested description is passed along with the field. For the list, the rules before dive
  // apply to the list itself and the description to its elements.
  const auto order = json::Record<Order>("CreateOrderRequest")
                         .Field("note", "Note", &Order::Note)
                         .Field("email", "Email", &Order::Email, "omitempty,email")
                         .Field("lines", "Lines", &Order::Lines, "required,min=1,dive", line)
                         .Field("first", "First", &Order::First, "", line);
  Schema s = json::DocSchema(order);
  // The top level is only a reference; the object itself sits among the components, where at()
  // throws if the name is missing.
  EXPECT_EQ(s.json, Json({{"$ref", "#/components/schemas/CreateOrderRequest"}}));
  const Json& o = s.components.at("CreateOrderRequest");
  // A bare nested record is checked even when missing, and its members are required: so it is.
  EXPECT_EQ(o["required"], Json({"lines", "first"}));
  // The optional member can already be absent or null, so omitempty adds no alternative for empty
  // text here, unlike on plain text in the table above.
  EXPECT_EQ(o["properties"]["email"], Json({{"type", {"string", "null"}}, {"format", "email"}}));
  EXPECT_EQ(o["properties"]["lines"]["items"], Json({{"$ref", "#/components/schemas/OrderLine"}}));
  EXPECT_EQ(o["properties"]["first"], Json({{"$ref", "#/components/schemas/OrderLine"}}));
  const Json& l = s.components.at("OrderLine");
  // Neither member accepts its zero value: sku is marked required, and a quantity of 0 fails gt=0.
  EXPECT_EQ(l["required"], Json({"sku", "qty"}));
  // The quantity is a signed integer, so its only lower bound is the one from the rule.
  EXPECT_EQ(l["properties"]["qty"], Json({{"type", "integer"}, {"exclusiveMinimum", 0}}));
}

}  // namespace
}  // namespace dorvex::openapi
