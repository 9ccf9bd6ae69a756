/*
 * Fills a demonstration database by walking a fixed list of steps from top to bottom, each one
 * calling a module's sample routine or the cashbook routine defined here. A step runs only if it
 * has a body and its table exists, and the first failure ends the run with that step's prefix in
 * the message. Nothing here wraps the steps in one transaction, so rows committed by earlier steps
 * stay when a later step fails.
 */
#include "app/seed.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "app/migrate.hpp"
#include "core/log/logger.hpp"
#include "modules/guests/seed.hpp"
#include "modules/inventory/seed.hpp"
#include "modules/reservations/seed.hpp"
#include "modules/rooms/seed.hpp"

namespace dorvex::app {

namespace {

struct CashbookCategory {
  const char* name;
  const char* code;
  const char* type;
};

// The code's prefix follows the type: INC- goes with INCOME and EXP- with EXPENSE.
constexpr CashbookCategory kSampleCashbookCategories[] = {
    {"Room Revenue", "INC-ROOM", "INCOME"},
    {"Food & Beverage Revenue", "INC-FNB", "INCOME"},
    {"POS Revenue", "INC-POS", "INCOME"},
    {"Miscellaneous Income", "INC-MISC", "INCOME"},
    {"Conference & Events", "INC-EVT", "INCOME"},
    {"Staff Salaries", "EXP-SAL", "EXPENSE"},
    {"Utilities (Electric & Water)", "EXP-UTIL", "EXPENSE"},
    {"Food & Beverage Purchases", "EXP-FNB", "EXPENSE"},
    {"Housekeeping Supplies", "EXP-HSKP", "EXPENSE"},
    {"Maintenance & Repairs", "EXP-MNT", "EXPENSE"},
    {"Marketing & Advertising", "EXP-MKT", "EXPENSE"},
    {"Admin & Office", "EXP-ADM", "EXPENSE"},
};

Status seedCashbookCategories(db::Database& db) {
  for (const auto& c : kSampleCashbookCategories) {
    // The code is the natural key: a row that already has it is left as it is, even if its name or
    // type differs from the sample.
    auto found =
        db.QueryOptional("SELECT id FROM cashbook_categories WHERE code = $1 LIMIT 1", {c.code});
    if (!found || *found) continue;
    auto created = db.Exec(
        "INSERT INTO cashbook_categories (name, type, code, is_active, is_system, created_at, "
        "updated_at) VALUES ($1, $2, $3, TRUE, FALSE, NOW(), NOW())",
        {c.name, c.type, c.code});
    if (!created)
      return Fail(created.error().Wrap("create cashbook category " + std::string(c.code)));
    log::Line(std::string("  + Cashbook category: ") + c.name);
  }
  return Ok();
}

// A step of the sample seed: `prefix` names it in failures, `table` must exist for it to run.
// Steps without a body belong to modules that are not part of the program yet.
struct SeedStep {
  std::string_view prefix;
  std::string_view table;
  std::function<Status(db::Database&)> run;
};

}  // namespace

Status runSeed(db::Database& db) {
  log::Line("🌱 Starting database seed...");
  const SeedStep steps[] = {
      {"seed room types", "room_types", rooms::SeedSampleRoomTypes},
      {"seed rooms", "rooms", rooms::SeedSampleRooms},
      {"seed inventory locations", "locations", inventory::SeedSampleLocations},
      {"seed suppliers", "suppliers", nullptr},
      {"seed inventory items", "items", inventory::SeedSampleItems},
      {"seed menu items", "menu_items", nullptr},
      {"seed cashbook categories", "cashbook_categories", seedCashbookCategories},
      {"seed guests", "guests", guests::SeedSampleGuests},
      {"seed reservations", "reservations",
       [](db::Database& d) {
         // Adapts the two-argument routine to the signature of a step; the clock is read when the
         // step runs, not when the list is built.
         return reservations::SeedSampleReservations(d, std::chrono::system_clock::now());
       }},
  };
  for (const auto& step : steps) {
    // A std::function made from nullptr tests false, so these steps are passed over before the
    // database is asked about their table.
    if (!step.run) continue;
    auto exists = TableExists(db, step.table);
    // A check that fails ends the seed, while a table that is merely absent skips the step.
    if (!exists) return Fail(exists.error().Wrap(step.prefix));
    if (!*exists) continue;
    if (auto st = step.run(db); !st) return Fail(st.error().Wrap(step.prefix));
  }
  log::Line("✅ Seed complete.");
  return Ok();
}

}  // namespace dorvex::app
