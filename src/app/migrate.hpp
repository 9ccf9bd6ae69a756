#pragma once

#include <functional>
#include <string>

#include "core/db/database.hpp"
#include "core/error.hpp"

namespace dorvex::app {

// Brings the schema up to date: the legacy inventory check, the index and column fixes, the
// module schema files in SchemaOrder(), then the data fixes of older layouts. Never drops a
// table, column or row, except the obsolete inventory tables when they are empty or when
// DB_RESET_LEGACY_INVENTORY is set. Safe to run at every start and from two processes at once.
Status runMigrations(db::Database& db);

// The system cashbook categories, created when missing (once the cashbook table exists).
Status seedSystemCashbookCategories(db::Database& db);

// Whether `table` exists in the current schema.
Result<bool> TableExists(db::Database& db, std::string_view table);

}  // namespace dorvex::app
