#pragma once

#include "core/db/database.hpp"
#include "core/error.hpp"

namespace dorvex::inventory {

// Sample locations and items for a demonstration database. Each creates only the rows whose
// natural key (location code, item SKU) finds nothing; a failed look-up skips the row.
Status SeedSampleLocations(db::Database& db);
// Items are written as listed, units included, with their opening stock and cost and no
// movement or location stock.
Status SeedSampleItems(db::Database& db);

}  // namespace dorvex::inventory
