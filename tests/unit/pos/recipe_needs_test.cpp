/*
 * Covers two calculations without a database: the stock that a recipe uses up for a number of
 * servings, and the codes and references of the daily scheduler jobs.
 */
#include <gtest/gtest.h>

#include "modules/recipes/model.hpp"
#include "modules/scheduler/scheduler.hpp"

namespace dorvex {
namespace {

// Quantity and waste are given as text so that the decimals are exact; waste is a percentage, so
// "10" adds a tenth.
recipes::RecipeLine line(const Uuid& item, const char* qty, const char* waste) {
  recipes::RecipeLine l;
  l.item_id = item;
  l.quantity = *Decimal::Parse(qty);
  l.waste_pct = *Decimal::Parse(waste);
  return l;
}

TEST(RecipeNeeds, SumsLinesOfOneItemRoundingAfterEachAddition) {
  const Uuid flour = Uuid::NewV4(), salt = Uuid::NewV4();
  // Flour: 0.1 × 2 × 1.10 = 0.22, then 0.05 × 2 = 0.10 is added, giving 0.320. Items come out in
  // order of first appearance.
  auto needs = recipes::NeedsFor(
      {line(flour, "0.1", "10"), line(salt, "0.0004", "0"), line(flour, "0.05", "0")},
      Decimal(2));
  ASSERT_EQ(needs.size(), 2u);
  EXPECT_EQ(needs[0].item_id, flour);
  EXPECT_EQ(needs[0].quantity.ToString(3), "0.320");
  EXPECT_EQ(needs[1].quantity.ToString(3), "0.001");  // 0.0008 rounds up to 0.001
  // 1.25 kg at 20% waste for 10 servings.
  EXPECT_EQ(recipes::NeedsFor({line(flour, "1.25", "20")}, Decimal(10))[0].quantity.ToString(3),
            "15.000");
}

TEST(DailyJobs, KeysAndOrder) {
  std::vector<std::string> codes;
  for (const auto& j : scheduler::DailyJobs()) codes.emplace_back(j.code);
  // Compared as a vector, so the order of the jobs is fixed as well as their codes.
  EXPECT_EQ(codes, (std::vector<std::string>{"SYS-INC-ROOM", "SYS-INC-ROOM-BANK", "SYS-INC-POS",
                                             "SYS-INC-POS-BANK", "SYS-EXP-COGS", "SYS-EXP-PO"}));
  // Built from day and code alone, so repeating a job for the same day gives the same reference.
  EXPECT_EQ(scheduler::SchedulerRef(*Date::Parse("2025-03-01"), "SYS-INC-POS"),
            "AUTO-2025-03-01-SYS-INC-POS");
}

}  // namespace
}  // namespace dorvex
