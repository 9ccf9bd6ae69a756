/*
 * Fills a database with sample locations and stock items from two fixed tables. Each seeder walks
 * its table in order, looks the row up by its code or SKU, and inserts it only when that key is
 * not found, so running it again does not duplicate rows. The two seeders do not depend on each
 * other and may run in either order. No transaction is opened here, so rows inserted before a
 * failed insert are not undone by this code.
 */
#include "modules/inventory/seed.hpp"

#include <string>

#include "core/log/logger.hpp"
#include "modules/inventory/repository.hpp"

namespace dorvex::inventory {

namespace {

struct SampleLocation {
  // The look-up key. Changing it in the table makes the next run insert a new location beside the
  // one stored under the old code.
  const char* code;
  const char* name;
  const char* type;
  const char* description;
};

// Editing a name, type or description here does not reach a location that already exists, since
// the seeder never updates.
constexpr SampleLocation kSampleLocations[] = {
    {"MAIN-KITCHEN", "Main Kitchen", "KITCHEN", "Primary hotel kitchen"},
    {"BAR", "Bar & Lounge", "BAR", "Poolside bar and lounge"},
    {"HSKP-STORE", "Housekeeping Store", "STORE", "Housekeeping supplies storage"},
    {"DRY-STORE", "Dry Store", "STORE", "Dry goods and pantry items"},
    {"COLD-STORE", "Cold Store", "STORE", "Refrigerated storage"},
};

struct SampleItem {
  const char* name;
  const char* sku;
  const char* unit;
  // Whole numbers only: a fractional literal in the table would not compile, as braces refuse the
  // narrowing to int.
  int reorder_level;
  int stock;
  int unit_cost;
};

// The last three figures share a type, so swapping them compiles without complaint. Rice reads as
// reorder level 20, stock 80, unit cost 115.
constexpr SampleItem kSampleItems[] = {
    {"Rice (White)", "DRY-RICE-001", "kg", 20, 80, 115},
    {"Flour (All Purpose)", "DRY-FLOUR-001", "kg", 10, 50, 135},
    {"Sugar", "DRY-SUGAR-001", "kg", 10, 40, 155},
    {"Salt", "DRY-SALT-001", "kg", 5, 20, 45},
    {"Cooking Oil", "DRY-OIL-001", "litre", 10, 30, 320},
    {"Tomatoes", "FRESH-TOM-001", "kg", 5, 15, 250},
    {"Onions", "FRESH-ONI-001", "kg", 5, 20, 175},
    {"Potatoes", "FRESH-POT-001", "kg", 5, 25, 195},
    {"Garlic", "FRESH-GAR-001", "kg", 2, 8, 450},
    {"Lemons", "FRESH-LEM-001", "kg", 2, 10, 375},
    {"Chicken (Whole)", "PROT-CHK-001", "kg", 10, 30, 680},
    {"Beef (Sirloin)", "PROT-BEEF-001", "kg", 5, 15, 1250},
    {"Eggs", "PROT-EGGS-001", "dozen", 5, 20, 420},
    {"Fish (Tuna)", "PROT-FISH-001", "kg", 5, 12, 950},
    {"Milk", "DAIRY-MILK-001", "litre", 10, 40, 185},
    {"Butter", "DAIRY-BUT-001", "kg", 3, 10, 875},
    {"Cheese", "DAIRY-CHE-001", "kg", 2, 6, 1450},
    {"Soft Drink (Cola 330ml)", "BEV-COLA-001", "can", 24, 120, 95},
    {"Mineral Water (500ml)", "BEV-WATER-001", "bottle", 48, 200, 55},
    {"Orange Juice (1L)", "BEV-OJ-001", "bottle", 12, 60, 275},
    {"Tea Bags", "BEV-TEA-001", "box", 5, 20, 350},
    {"Coffee (Ground)", "BEV-COFFEE-001", "kg", 3, 10, 1800},
    {"Beer (500ml)", "ALC-BEER-001", "bottle", 24, 96, 185},
    {"Arrack (750ml)", "ALC-ARR-001", "bottle", 6, 24, 980},
    {"White Wine (750ml)", "ALC-WW-001", "bottle", 6, 18, 1350},
    {"Red Wine (750ml)", "ALC-RW-001", "bottle", 6, 18, 1550},
    {"Toilet Paper (Roll)", "HSKP-TP-001", "roll", 50, 200, 28},
    {"Hand Soap (Bar)", "HSKP-SOAP-001", "unit", 30, 150, 65},
    {"Shampoo (Sachet)", "HSKP-SHMP-001", "unit", 50, 250, 35},
    {"Laundry Detergent", "HSKP-LAUN-001", "kg", 5, 20, 420},
};

}  // namespace

Status SeedSampleLocations(db::Database& db) {
  Repository repo;
  for (const auto& s : kSampleLocations) {
    auto found = repo.FindLocationByCode(db, s.code);
    // The result wraps an optional, so `*found` tells whether a location holds this code, not
    // whether the query ran.
    if (!found || *found) continue;
    Location l;
    l.code = s.code;
    l.name = s.name;
    l.type = s.type;
    l.description = s.description;
    // The first failed insert ends the run, and the wrapped error names the code it stopped at.
    if (auto created = repo.InsertLocation(db, l); !created) {
      return Fail(created.error().Wrap(std::string("create location ") + s.code));
    }
    // Reached only after an insert, so a location that was already there prints nothing.
    log::Line(std::string("  + Location: ") + s.name);
  }
  return Ok();
}

Status SeedSampleItems(db::Database& db) {
  for (const auto& s : kSampleItems) {
    // Matches on SKU alone; an item with the same name under another SKU does not stop the insert.
    auto found = db.QueryOptional("SELECT id FROM items WHERE sku = $1", {s.sku});
    if (!found || *found) continue;
    Item i;
    i.name = s.name;
    i.sku = s.sku;
    i.unit_type = s.unit;
    i.reorder_level = Decimal(s.reorder_level);
    i.current_stock = Decimal(s.stock);
    // Average and last cost start equal, as the opening stock has a single price. Later averaging
    // builds on this: rice at 80 × 115 plus a delivery of 20 × 135 gives 11900 / 100 = 119.
    i.moving_average_cost = Decimal(s.unit_cost);
    i.last_purchase_cost = Decimal(s.unit_cost);
    // A temporary is enough because Repository holds no state.
    if (auto id = Repository().InsertItem(db, i); !id) {
      return Fail(id.error().Wrap(std::string("create item ") + s.sku));
    }
    log::Line(std::string("  + Item: ") + s.name);
  }
  return Ok();
}

}  // namespace dorvex::inventory
