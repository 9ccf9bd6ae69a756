/*
 * Puts unit, cost-method and movement-type text into a standard form and checks it, computes stock
 * costs and draw plans, and describes the query parameters the list routes accept. Normalising and
 * checking are separate steps: the normalisers hand unknown text back, so a caller must pass the
 * result to the matching check to refuse it. The cost functions share one exact accumulator and
 * round only at the final division. Nothing here reads or writes stock; callers apply the results
 * themselves.
 */
#include "modules/inventory/rules.hpp"

#include <algorithm>
#include <cctype>

#include "core/values/text.hpp"

namespace dorvex::inventory {

namespace {

// Answers 1 for a zero or negative exponent, so Over needs a `places` no larger than
// Decimal::kScale.
__int128 pow10(int n) {
  __int128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// num / den rounded half away from zero.
__int128 divRound(__int128 num, __int128 den) {
  // The sign is taken before both operands turn positive, because the remainder follows the sign
  // of the numerator and the half test needs it non-negative. 7/2 gives 4 and -7/2 gives -4. `den`
  // must not be zero.
  bool negative = (num < 0) != (den < 0);
  if (num < 0) num = -num;
  if (den < 0) den = -den;
  __int128 q = num / den;
  if ((num % den) * 2 >= den) ++q;
  return negative ? -q : q;
}

// A sum of products held exactly: each product of two Decimals is counted in 10^-12 units.
struct ExactSum {
  __int128 units12 = 0;
  void AddProduct(const Decimal& a, const Decimal& b) { units12 += a.Units() * b.Units(); }
  // The sum divided by `den`, rounded once to `places` decimals.
  Decimal Over(const Decimal& den, int places) const {
    // Dividing by den.Units() * kOne takes the 10^-12 units down to a plain quotient, while
    // pow10(places) keeps the wanted digits. For a sum of 35 over 15 at 4 places this yields
    // 23333, which the next line scales back up to 2.3333.
    __int128 scaled = divRound(units12 * pow10(places), den.Units() * Decimal::kOne);
    return Decimal::FromUnits(scaled * pow10(Decimal::kScale - places));
  }
};

}  // namespace

std::string NormalizeUnit(std::string_view unit) {
  std::string u = text::Lower(text::Trim(unit));
  struct Alias {
    std::string_view name, code;
  };
  // Only whole words match, after trimming and lower-casing. "kilogram" has no entry, so it comes
  // back as it is and IsUnitCode answers false for it.
  static constexpr Alias kAliases[] = {
      {"liter", "l"},       {"litre", "l"},       {"liters", "l"},       {"litres", "l"},
      {"milliliter", "ml"}, {"millilitre", "ml"}, {"milliliters", "ml"}, {"millilitres", "ml"},
      {"piece", "pcs"},     {"pieces", "pcs"},    {"boxes", "box"},      {"packs", "pack"},
      {"bottles", "bottle"}};
  for (const auto& a : kAliases) {
    if (u == a.name) return std::string(a.code);
  }
  return u;
}

// Compares exactly, so "KG" fails here until NormalizeUnit has lower-cased it.
bool IsUnitCode(std::string_view unit) {
  return std::find(std::begin(kUnitCodes), std::end(kUnitCodes), unit) != std::end(kUnitCodes);
}

std::string NormalizeCostMethod(std::string_view method) {
  std::string m = text::NormalizeCode(method);
  return m.empty() ? std::string(kMovingAverage) : m;
}

bool IsCostMethod(std::string_view method) { return method == kMovingAverage || method == kFifo; }

bool IsMovementType(std::string_view type) {
  return std::find(std::begin(kMovementTypes), std::end(kMovementTypes), type) !=
         std::end(kMovementTypes);
}

Decimal WeightedAverageCost(const Decimal& old_cost, const Decimal& old_qty,
                            const Decimal& add_qty, const Decimal& add_cost) {
  Decimal total = old_qty + add_qty;
  // Also keeps the divisor positive. A negative old_qty is still weighted when the total is above
  // zero: -2 at 3.00 plus 10 at 4.00 gives 34 / 8 = 4.25.
  if (!total.IsPositive()) return old_cost;
  ExactSum sum;
  sum.AddProduct(old_cost, old_qty);
  sum.AddProduct(add_qty, add_cost);
  return sum.Over(total, 4);
}

BatchDraw PlanBatchDraw(const std::vector<BatchStock>& batches, const Decimal& qty) {
  BatchDraw d;
  d.remaining = qty;
  ExactSum cost;
  for (std::size_t i = 0; i < batches.size() && d.remaining.IsPositive(); ++i) {
    Decimal take = std::min(batches[i].on_hand, d.remaining);
    // An empty or negative batch is passed over; taking a negative amount would raise `remaining`.
    // Takes keep the index in the caller's vector, so skipped batches leave gaps.
    if (!take.IsPositive()) continue;
    d.takes.push_back({i, take});
    d.remaining -= take;
    d.taken += take;
    cost.AddProduct(take, batches[i].unit_cost);
  }
  if (d.taken.IsPositive()) d.unit_cost = cost.Over(d.taken, 4);
  return d;
}

// Tops up to the target even while stock is above the reorder level: current 8, par 10, reorder 6
// suggests 2.
Decimal SuggestedQuantity(const Decimal& current, const Decimal& par, const Decimal& reorder) {
  Decimal target = std::max(par, reorder).Qty();
  Decimal need = target - current.Qty();
  return need.IsPositive() ? need : Decimal();
}

const kit::QueryRecord<ItemListQuery>& ItemListQueryRecord() {
  using Q = ItemListQuery;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid; the other records here work the same way.
  static const auto r =
      kit::QueryRecord<Q>()
          .Flag("low_stock", &Q::low_stock)
          .Flag("include_inactive", &Q::include_inactive)
          .Id("category_id", &Q::category_id, "invalid input: invalid category_id")
          .Text("search", &Q::search, {}, true)
          .Page(&Q::paging, kit::StrictPage{kItemPage, "invalid input: invalid pagination"});
  return r;
}

const kit::QueryRecord<MovementListQuery>& MovementListQueryRecord() {
  using Q = MovementListQuery;
  static const auto r =
      kit::QueryRecord<Q>()
          .Page(&Q::paging, kit::StrictPage{kMovementPage, "invalid input: invalid pagination"})
          .Id("location_id", &Q::location_id, "invalid input: invalid location_id");
  return r;
}

const kit::QueryRecord<LimitQuery>& BatchListQueryRecord() {
  static const auto r = kit::QueryRecord<LimitQuery>().Limit(&LimitQuery::limit, kBatchLimit);
  return r;
}

// Fills the same LimitQuery as the batch list but under its own limit rule, so the two routes need
// separate records.
const kit::QueryRecord<LimitQuery>& LocationMovementQueryRecord() {
  static const auto r =
      kit::QueryRecord<LimitQuery>().Limit(&LimitQuery::limit, kLocationMovementLimit);
  return r;
}

const kit::QueryRecord<LocationListQuery>& LocationListQueryRecord() {
  static const auto r = kit::QueryRecord<LocationListQuery>().Flag(
      "include_inactive", &LocationListQuery::include_inactive);
  return r;
}

const kit::QueryRecord<SearchQuery>& SearchQueryRecord() {
  static const auto r =
      kit::QueryRecord<SearchQuery>().Text("search", &SearchQuery::search, {}, true);
  return r;
}

const kit::QueryRecord<SuggestionQuery>& SuggestionQueryRecord() {
  using Q = SuggestionQuery;
  // The error text for a bad location_id differs from the one in the movement list.
  static const auto r = kit::QueryRecord<Q>()
                            .Id("location_id", &Q::location_id, "invalid input: invalid uuid")
                            .Limit(&Q::limit, kSuggestionLimit);
  return r;
}

}  // namespace dorvex::inventory
