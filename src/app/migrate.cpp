#include "app/migrate.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/schema_order.hpp"
#include "core/log/logger.hpp"

namespace dorvex::app {

namespace {

// Tables of the obsolete inventory layout, in the order they are counted and dropped.
constexpr std::string_view kLegacyInventoryTables[] = {"stock_movements",
                                                       "item_location_stocks",
                                                       "inventory_batches",
                                                       "purchase_order_lines",
                                                       "purchase_orders",
                                                       "recipe_lines",
                                                       "recipes",
                                                       "stock_adjustment_tickets",
                                                       "suppliers",
                                                       "locations",
                                                       "items"};

// The tables whose fixes cannot apply before they exist.
constexpr std::string_view kFixedTables[] = {"cashbook_entries", "guests", "users", "rooms",
                                             "room_types"};

// Serialises the table migration of servers starting at the same time on one database.
constexpr std::int64_t kMigrationLockKey = 0x646f7276'65786d67;  // "dorvexmg"

std::string quoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char ch : name) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

bool resetLegacyRequested() {
  const char* v = std::getenv("DB_RESET_LEGACY_INVENTORY");
  std::string s = v ? v : "";
  auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return false;
  s = s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s == "true";
}

Status legacyInventoryCheck(db::Database& db) {
  static constexpr std::pair<std::string_view, std::string_view> kColumns[] = {
      {"items", "id"}, {"stock_movements", "item_id"}};
  bool legacy = false;
  for (const auto& [table, column] : kColumns) {
    auto row = db.QueryOptional(
        "SELECT udt_name FROM information_schema.columns WHERE table_schema = CURRENT_SCHEMA() "
        "AND table_name = $1 AND column_name = $2 LIMIT 1",
        {table, column});
    if (!row) {
      return Fail(row.error().Wrap("inspect column type " + std::string(table) + "." +
                                   std::string(column)));
    }
    if (*row && (*row)->Text(0) != "uuid") legacy = true;
  }
  if (!legacy) return Ok();

  std::int64_t rows = 0;
  for (auto table : kLegacyInventoryTables) {
    auto exists = TableExists(db, table);
    if (!exists) return Fail(exists.error().Wrap("count table " + std::string(table)));
    if (!*exists) continue;
    auto count = db.QueryRow("SELECT COUNT(*) FROM " + quoteIdent(table));
    if (!count) return Fail(count.error().Wrap("count table " + std::string(table)));
    rows += count->Int64(0);
  }
  if (rows == 0) {
    log::Line(
        "⚠️ Legacy inventory schema detected with empty tables, recreating inventory "
        "tables...");
  } else if (resetLegacyRequested()) {
    log::Line("⚠️ DB_RESET_LEGACY_INVENTORY=true set, recreating inventory tables...");
  } else {
    return Fail(ErrorKind::kConflict,
                "legacy inventory schema detected (non-uuid id columns). Set "
                "DB_RESET_LEGACY_INVENTORY=true to recreate inventory tables after backup");
  }
  for (auto table : kLegacyInventoryTables) {
    if (auto r = db.Exec("DROP TABLE IF EXISTS " + quoteIdent(table) + " CASCADE"); !r) {
      return Fail(r.error().Wrap("drop inventory table"));
    }
  }
  return Ok();
}

// Replaces a plain or fully unique index by the partial unique one. An index that already has
// the partial form is left in place, so a running server never sees a moment without it.
void ensurePartialUnique(db::Database& db, std::string_view name, std::string_view create) {
  auto def = db.QueryOptional(
      "SELECT indexdef FROM pg_indexes WHERE schemaname = CURRENT_SCHEMA() AND indexname = $1",
      {name});
  if (def && *def && (*def)->Text(0).find(" WHERE ") == std::string::npos) {
    (void)db.Exec("DROP INDEX IF EXISTS " + quoteIdent(name));
  }
  (void)db.Exec(create);
}

bool tableExists(db::Database& db, std::string_view table);

// Each fix on its own, and only for tables that exist: a statement against a missing table
// would fail harmlessly but leave an error line in the database server's log at every start.
void schemaFixes(db::Database& db) {
  if (tableExists(db, "cashbook_entries")) {
    (void)db.Exec("ALTER TABLE cashbook_entries ALTER COLUMN created_by DROP NOT NULL");
    (void)db.Exec(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_cashbook_scheduler_ref ON "
        "cashbook_entries(scheduler_ref) WHERE scheduler_ref IS NOT NULL AND scheduler_ref != ''");
  }
  (void)db.Exec("DROP INDEX IF EXISTS idx_guests_nic");
  if (tableExists(db, "users")) {
    ensurePartialUnique(db, "idx_users_email",
                        "CREATE UNIQUE INDEX IF NOT EXISTS idx_users_email ON users(email) WHERE "
                        "deleted_at IS NULL");
  }
  if (tableExists(db, "rooms")) {
    ensurePartialUnique(db, "idx_rooms_room_number",
                        "CREATE UNIQUE INDEX IF NOT EXISTS idx_rooms_room_number ON "
                        "rooms(room_number) WHERE is_active = TRUE");
  }
  if (tableExists(db, "room_types")) {
    ensurePartialUnique(db, "idx_room_types_code",
                        "CREATE UNIQUE INDEX IF NOT EXISTS idx_room_types_code ON room_types(code) "
                        "WHERE is_active = TRUE");
  }
}

bool tableExists(db::Database& db, std::string_view table) {
  auto exists = TableExists(db, table);
  return exists && *exists;
}

Status tableMigration(db::Database& db) {
  const auto& files = EmbeddedSchemas();
  return db.RunInTx([&](db::Tx& tx) -> Status {
    if (auto r = tx.Exec("SELECT pg_advisory_xact_lock($1)", {kMigrationLockKey}); !r) {
      return Fail(r.error());
    }
    for (const auto& schema : SchemaOrder()) {
      auto it = files.find(schema.file);
      if (it == files.end()) {
        return Fail(ErrorKind::kInternal,
                    "schema file " + std::string(schema.file) + " is not part of the program");
      }
      if (auto st = tx.ExecScript(it->second); !st) return st;
    }
    return Ok();
  });
}

Status olderReservationLayout(db::Database& db) {
  auto has = db.QueryOptional(
      "SELECT 1 FROM information_schema.columns WHERE table_schema = CURRENT_SCHEMA() AND "
      "table_name = 'reservations' AND column_name = 'room_id'");
  if (!has || !*has) return Ok();
  for (const char* column : {"room_id", "room_rate", "adults", "children"}) {
    (void)db.Exec(std::string("ALTER TABLE reservations ALTER COLUMN ") + column +
                  " DROP NOT NULL");
  }
  (void)db.Exec(
      "INSERT INTO reservation_rooms (id, reservation_id, room_id, room_rate, adults, children, "
      "total_amount, created_at, updated_at) "
      "SELECT gen_random_uuid(), r.id, r.room_id, r.room_rate, r.adults, r.children, "
      "r.total_amount, r.created_at, r.updated_at FROM reservations r "
      "WHERE r.room_id IS NOT NULL AND NOT EXISTS "
      "(SELECT 1 FROM reservation_rooms rr WHERE rr.reservation_id = r.id)");
  return Ok();
}

}  // namespace

Result<bool> TableExists(db::Database& db, std::string_view table) {
  auto row = db.QueryRow(
      "SELECT EXISTS (SELECT 1 FROM information_schema.tables WHERE table_schema = "
      "CURRENT_SCHEMA() AND table_name = $1)",
      {table});
  if (!row) return Fail(row.error());
  return row->Bool(0);
}

Status runMigrations(db::Database& db) {
  if (auto st = legacyInventoryCheck(db); !st) return st;

  schemaFixes(db);

  bool missing_before = false;
  for (auto table : kFixedTables) {
    auto exists = TableExists(db, table);
    if (!exists || !*exists) missing_before = true;
  }
  if (auto st = tableMigration(db); !st) return st;
  if (missing_before) schemaFixes(db);

  // Like the fixes above, these touch tables of modules that may not be part of this database
  // yet; a statement against a missing table would leave an error line in the server's log.
  if (tableExists(db, "credit_transactions")) {
    (void)db.Exec(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_credit_transactions_run_id ON "
        "credit_transactions(run_id) WHERE run_id IS NOT NULL AND run_id != ''");
  }

  (void)olderReservationLayout(db);

  // Requisitions of the older layout pointed at the main store; the main store is the source.
  // Only open ones turn round: a fulfilled one must keep matching its transfer movements.
  if (tableExists(db, "internal_requisitions") && tableExists(db, "locations")) {
    (void)db.Exec(
        "UPDATE internal_requisitions ir SET from_location_id = ir.to_location_id, "
        "to_location_id = ir.from_location_id FROM locations l "
        "WHERE l.id = ir.to_location_id AND UPPER(l.code) = 'MAIN' "
        "AND ir.from_location_id <> ir.to_location_id "
        "AND ir.status IN ('PENDING', 'APPROVED')");
  }
  return Ok();
}

Status seedSystemCashbookCategories(db::Database& db) {
  struct Category {
    const char* name;
    const char* code;
    const char* type;
  };
  static constexpr Category kCategories[] = {
      {"Room Income / Cash (Auto)", "SYS-INC-ROOM", "INCOME"},
      {"Room Income / Bank & Card (Auto)", "SYS-INC-ROOM-BANK", "INCOME"},
      {"POS / F&B Income / Cash (Auto)", "SYS-INC-POS", "INCOME"},
      {"POS / F&B Income / Bank & Card (Auto)", "SYS-INC-POS-BANK", "INCOME"},
      {"COGS / Recipe Expense (Auto)", "SYS-EXP-COGS", "EXPENSE"},
      {"Purchase Expense (Auto)", "SYS-EXP-PO", "EXPENSE"},
      {"Accounts Payable Payment (Auto)", "SYS-EXP-AP-PAYMENT", "EXPENSE"},
      {"Transfer Out (Auto)", "SYS-TRANSFER-OUT", "EXPENSE"},
      {"Transfer In (Auto)", "SYS-TRANSFER-IN", "INCOME"},
  };
  // The categories live in the cashbook's table; until that module is part of the program there
  // is nothing to seed.
  auto exists = TableExists(db, "cashbook_categories");
  if (!exists) return Fail(exists.error());
  if (!*exists) return Ok();
  for (const auto& c : kCategories) {
    auto found =
        db.QueryOptional("SELECT id FROM cashbook_categories WHERE code = $1 LIMIT 1", {c.code});
    if (!found || *found) continue;  // a failed look-up skips the row, as does an existing one
    auto created = db.Exec(
        "INSERT INTO cashbook_categories (name, type, code, is_active, is_system, created_at, "
        "updated_at) VALUES ($1, $2, $3, TRUE, TRUE, NOW(), NOW())",
        {c.name, c.type, c.code});
    if (!created) {
      return Fail(created.error().Wrap("create system cashbook category " + std::string(c.code)));
    }
    log::Line(std::string("  + System cashbook category: ") + c.name);
  }
  return Ok();
}

}  // namespace dorvex::app
