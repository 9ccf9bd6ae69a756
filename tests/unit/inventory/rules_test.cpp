/*
 * Pins the stock rules as plain calculations, without a database: unit and cost method names, the
 * moving average, drawing from batches, order suggestions and limits. Amounts are compared as
 * exact Decimals, so each expected value also fixes the rounding to four places.
 */
#include "modules/inventory/rules.hpp"

#include <gtest/gtest.h>

namespace dorvex::inventory {
namespace {

// Built from text because a value such as 0.0001 has no exact form as a double.
Decimal D(const char* s) { return Decimal(s); }

TEST(InventoryRules, UnitsAreNormalisedToTheirCodes) {
  struct Case {
    const char* in;
    const char* out;
    bool accepted;
  };
  const Case cases[] = {
      {" Litres ", "l", true},  {"LITER", "l", true},      {"millilitres", "ml", true},
      {"Pieces", "pcs", true},  {"boxes", "box", true},    {"packs", "pack", true},
      {"Bottles", "bottle", true}, {"KG", "kg", true},     {"dozen", "dozen", false},
      {"litre s", "litre s", false}, {"", "", false},
  };
  for (const auto& c : cases) {
    // An unknown unit is no error at this step: "dozen" comes back unchanged, and IsUnitCode is
    // what refuses it.
    EXPECT_EQ(NormalizeUnit(c.in), c.out) << c.in;
    EXPECT_EQ(IsUnitCode(NormalizeUnit(c.in)), c.accepted) << c.in;
  }
}

TEST(InventoryRules, CostMethodAndMovementTypes) {
  // A blank method falls back to the moving average.
  EXPECT_EQ(NormalizeCostMethod("  "), "MOVING_AVERAGE");
  EXPECT_EQ(NormalizeCostMethod(" fifo "), "FIFO");
  EXPECT_FALSE(IsCostMethod("LIFO"));
  EXPECT_TRUE(IsMovementType("PURCHASE"));
  EXPECT_TRUE(IsMovementType("POS_SALE"));
  EXPECT_FALSE(IsMovementType("purchase"));  // callers upper-case first
}

TEST(InventoryRules, WeightedAverageIsExactAndRoundedOnce) {
  // 10 @ 100 then 10 @ 200.
  EXPECT_EQ(WeightedAverageCost(D("0"), D("0"), D("10"), D("100")), D("100"));
  // The arguments are old average, old quantity, added quantity and its unit cost: (100 × 10 + 200
  // × 10) / 20 = 150.
  EXPECT_EQ(WeightedAverageCost(D("100"), D("10"), D("10"), D("200")), D("150"));
  // 3 @ 10 then 4 @ 11 → 74 / 7 = 10.571428…
  EXPECT_EQ(WeightedAverageCost(D("10"), D("3"), D("4"), D("11")), D("10.5714"));
  // Products need seven decimals (4-place cost × 3-place quantity): nothing may be lost before
  // the one rounding. 0.0001 × 0.001 + 0.0002 × 0.001 over 0.002 = 0.00015 → 0.0002.
  EXPECT_EQ(WeightedAverageCost(D("0.0001"), D("0.001"), D("0.001"), D("0.0002")), D("0.0002"));
  // No stock left after the change: the old average stays.
  EXPECT_EQ(WeightedAverageCost(D("12.5"), D("-3"), D("2"), D("99")), D("12.5"));
}

TEST(InventoryRules, BatchDrawTakesInOrderAndCostsWhatItTook) {
  // Batches already in drawing order: March (10 @ 5), May (10 @ 8).
  auto d = PlanBatchDraw({{D("10"), D("5")}, {D("10"), D("8")}}, D("15"));
  ASSERT_EQ(d.takes.size(), 2u);
  EXPECT_EQ(d.takes[0].qty, D("10"));
  EXPECT_EQ(d.takes[1].qty, D("5"));
  EXPECT_EQ(d.remaining, D("0"));
  EXPECT_EQ(d.unit_cost, D("6"));  // (50 + 40) / 15

  // The empty batch yields no take, but index still refers to the position in the input, hence 1.
  // Demand of 4 against 2.5 leaves 1.5, and the unit cost covers just the part that was taken.
  auto empty_first = PlanBatchDraw({{D("0"), D("1")}, {D("2.5"), D("3.3333")}}, D("4"));
  ASSERT_EQ(empty_first.takes.size(), 1u);
  EXPECT_EQ(empty_first.takes[0].index, 1u);
  EXPECT_EQ(empty_first.remaining, D("1.5"));
  EXPECT_EQ(empty_first.unit_cost, D("3.3333"));

  // With nothing taken there is no quantity to divide by, and the cost is 0.
  auto none = PlanBatchDraw({}, D("5"));
  EXPECT_TRUE(none.takes.empty());
  EXPECT_EQ(none.unit_cost, D("0"));
  EXPECT_EQ(none.remaining, D("5"));
}

TEST(InventoryRules, SuggestionFillsUpToTheHigherLevel) {
  // The higher of the last two arguments is the target: max(10, 5) - 3 = 7. Stock above the target
  // gives 0, not a negative order.
  EXPECT_EQ(SuggestedQuantity(D("3"), D("10"), D("5")), D("7"));
  EXPECT_EQ(SuggestedQuantity(D("3"), D("2"), D("5")), D("2"));
  EXPECT_EQ(SuggestedQuantity(D("12"), D("10"), D("5")), D("0"));
  EXPECT_EQ(SuggestedQuantity(D("0"), D("0"), D("0")), D("0"));
}

TEST(InventoryRules, LenientLimits) {
  // The last number is the cap, and 0 there means no cap, so 900 stays 900 in the third check.
  EXPECT_EQ(kit::ReadLimit("-4", {100, 100, 500}), 100);
  EXPECT_EQ(kit::ReadLimit("900", {100, 100, 500}), 500);
  EXPECT_EQ(kit::ReadLimit("900", {200, 200, 0}), 900);
}

}  // namespace
}  // namespace dorvex::inventory
