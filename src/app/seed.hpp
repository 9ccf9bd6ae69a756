#pragma once

#include "core/db/database.hpp"
#include "core/error.hpp"

namespace dorvex::app {

// Sample data for a demonstration database (`--seed`). Every step creates only the rows whose
// natural key is missing, so running it again adds nothing but the sample reservations. A step
// whose table is not part of this database yet is skipped.
Status runSeed(db::Database& db);

}  // namespace dorvex::app
