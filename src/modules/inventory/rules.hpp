#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/kit/query.hpp"
#include "core/values/decimal.hpp"

// The inventory rules that need no database: normalisation of units, cost methods and movement
// types, the exact cost arithmetic of the stock ledger, batch drawing and replenishment.
namespace dorvex::inventory {

inline constexpr std::string_view kUnitCodes[] = {"kg",  "g",   "l",    "ml",
                                                  "pcs", "box", "pack", "bottle"};
inline constexpr std::string_view kMovementTypes[] = {
    "PURCHASE", "RECIPE_USE", "TRANSFER_OUT", "TRANSFER_IN", "WASTE",   "THEFT",
    "DAMAGE",   "BREAKAGE",   "SPOILAGE",     "MANUAL_COUNT", "POS_SALE"};
inline constexpr std::string_view kMovingAverage = "MOVING_AVERAGE";
// The most stock a row holds (NUMERIC(10,3)): an item's total and each location's row.
inline constexpr Decimal kMaxStock =
    Decimal::FromUnits(static_cast<__int128>(9'999'999'999) * 1'000);  // 9999999.999
inline constexpr std::string_view kFifo = "FIFO";

// Trimmed, lower-cased, with the spelled-out and plural names mapped to their codes ("Litres"
// → "l"); any other text comes back as it is, lower-cased.
std::string NormalizeUnit(std::string_view unit);
bool IsUnitCode(std::string_view unit);
// Trimmed and upper-cased; empty is MOVING_AVERAGE.
std::string NormalizeCostMethod(std::string_view method);
bool IsCostMethod(std::string_view method);
bool IsMovementType(std::string_view type);

// (old_cost × old_qty + add_qty × add_cost) / (old_qty + add_qty), computed exactly and rounded
// once to 4 decimals. A divisor of zero or below answers old_cost unchanged.
Decimal WeightedAverageCost(const Decimal& old_cost, const Decimal& old_qty,
                            const Decimal& add_qty, const Decimal& add_cost);

// How a quantity is drawn from batches already in drawing order.
struct BatchDraw {
  struct Take {
    std::size_t index;  // into the batches given
    Decimal qty;
  };
  std::vector<Take> takes;
  Decimal taken;
  Decimal remaining;   // not covered by the batches
  Decimal unit_cost;   // weighted cost of what was taken, 4 decimals; 0 when nothing
};
struct BatchStock {
  Decimal on_hand;
  Decimal unit_cost;
};
BatchDraw PlanBatchDraw(const std::vector<BatchStock>& batches, const Decimal& qty);

// Consumption tolerates an uncovered remainder up to this much.
inline const Decimal kStockTolerance = Decimal::FromUnits(100);  // 0.0001

// max(0, max(par, reorder) − current), 3 decimals.
Decimal SuggestedQuantity(const Decimal& current, const Decimal& par, const Decimal& reorder);

// The lists' windows. Items and movements refuse a bad window ("invalid input: invalid
// pagination"); the other limits never refuse: empty, non-numeric, 0 or below give the default,
// above the cap (where there is one) the cap.
inline constexpr kit::PageRule kItemPage{500, 1000};
inline constexpr kit::PageRule kMovementPage{100, 500};
inline constexpr kit::LenientPage kBatchLimit{100, 100, 500};
inline constexpr kit::LenientPage kLocationMovementLimit{200, 200, 0};
inline constexpr kit::LenientPage kSuggestionLimit{100, 100, 500};

// The list routes' query parameters.
struct ItemListQuery {
  bool low_stock = false;
  bool include_inactive = false;
  std::optional<Uuid> category_id;
  std::string search;  // trimmed; matches name or SKU containing it literally
  kit::Paging paging;
};
struct MovementListQuery {
  kit::Paging paging;
  std::optional<Uuid> location_id;
};
struct LimitQuery {
  int64_t limit = 0;
};
struct LocationListQuery {
  bool include_inactive = false;
};
struct SearchQuery {
  std::string search;  // trimmed
};
struct SuggestionQuery {
  std::optional<Uuid> location_id;
  int64_t limit = 0;
};
const kit::QueryRecord<ItemListQuery>& ItemListQueryRecord();
const kit::QueryRecord<MovementListQuery>& MovementListQueryRecord();
const kit::QueryRecord<LimitQuery>& BatchListQueryRecord();
const kit::QueryRecord<LimitQuery>& LocationMovementQueryRecord();
const kit::QueryRecord<LocationListQuery>& LocationListQueryRecord();
const kit::QueryRecord<SearchQuery>& SearchQueryRecord();
const kit::QueryRecord<SuggestionQuery>& SuggestionQueryRecord();

}  // namespace dorvex::inventory
