/*
 * Checks schema migration and seeding against a real PostgreSQL server, where each test works on
 * an empty database of its own. A test first brings that database to the state it is about, often
 * by planting tables or indexes in an older layout with SQL, then calls app::runMigrations or
 * app::Run and reads the outcome back from the catalog or with COUNT queries. The planted objects
 * must be there before the run whose effect is checked. Several tests run the migration or the
 * seed twice, because a later start must leave finished work alone. The inventory tests also steer
 * the migration through an environment variable, which is shared by the whole process.
 */
#include "app/migrate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "app/run.hpp"
#include "core/db/database.hpp"
#include "support/test_db.hpp"

namespace dorvex {
namespace {

using testing::TestDatabase;

// EXPECT is used here because the ASSERT macros return without a value and do not compile in a
// function that returns one.
std::shared_ptr<db::Database> freshDatabase() {
  auto url = TestDatabase::Shared().CreateEmpty();
  EXPECT_TRUE(url);
  auto db = db::Connect(*url);
  EXPECT_TRUE(db);
  return *db;
}

// Gives an empty string both when no such index exists and when the query fails, so a caller can
// test for absence by comparing with "".
std::string indexDef(db::Database& db, const std::string& name) {
  auto row = db.QueryOptional("SELECT indexdef FROM pg_indexes WHERE indexname = $1", {name});
  return row && *row ? (*row)->Text(0) : std::string();
}

// Every statement the server refuses is an ERROR line in its log. Neither the first start on an
// empty database nor a later one may refuse any: the schema fixes only touch tables that exist.
TEST(Migrate, NoStartLeavesAnErrorInTheDatabaseLog) {
  auto db = freshDatabase();
  // The first round meets an empty database, the second the schema the first one left.
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    auto migrated = app::runMigrations(*db);
    ASSERT_TRUE(migrated) << migrated.error().message;
    ASSERT_TRUE(app::seedSystemCashbookCategories(*db));
    EXPECT_EQ(db->Stats().failed_statements, 0);
  }
}

TEST(Migrate, PartialUniqueIndexesReplaceFullOnesAndHoldFromTheFirstStart) {
  auto db = freshDatabase();
  // Tables of modules not yet part of this database, in an older layout.
  ASSERT_TRUE(db->ExecScript(R"sql(
    CREATE TABLE cashbook_entries (id SERIAL PRIMARY KEY, scheduler_ref TEXT,
                                   created_by BIGINT NOT NULL);
    CREATE TABLE credit_transactions (id SERIAL PRIMARY KEY, run_id TEXT);
    CREATE TABLE guests (id SERIAL PRIMARY KEY, nic TEXT);
    CREATE INDEX idx_guests_nic ON guests(nic);
  )sql"));
  // Runs after the old tables were planted, so the fixes find them: the plain nic index has to go
  // and created_by has to lose its NOT NULL.
  auto migrated = app::runMigrations(*db);
  ASSERT_TRUE(migrated) << migrated.error().message;
  // Rooms and room types are created by their module's schema when it is part of the program.
  const bool rooms = *app::TableExists(*db, "rooms");

  // A fully unique index left by an older version is replaced by the partial one.
  ASSERT_TRUE(db->ExecScript(
      "DROP INDEX idx_users_email; CREATE UNIQUE INDEX idx_users_email ON users(email);"));
  // This run finds idx_users_email under the right name but without its condition, so checking the
  // name alone would not be enough to repair it.
  migrated = app::runMigrations(*db);
  ASSERT_TRUE(migrated) << migrated.error().message;

  // The conditions are spelled as PostgreSQL prints them in indexdef. The last two begin with a
  // double parenthesis because they match the start of a compound condition.
  for (const auto& [name, where] : std::vector<std::pair<std::string, std::string>>{
           {"idx_users_email", "WHERE (deleted_at IS NULL)"},
           {"idx_rooms_room_number", "WHERE (is_active = true)"},
           {"idx_room_types_code", "WHERE (is_active = true)"},
           {"idx_cashbook_scheduler_ref", "WHERE ((scheduler_ref IS NOT NULL)"},
           {"idx_credit_transactions_run_id", "WHERE ((run_id IS NOT NULL)"}}) {
    if (!rooms && name.starts_with("idx_room")) continue;
    // A missing index yields an empty definition, which fails both searches below.
    std::string def = indexDef(*db, name);
    EXPECT_NE(def.find("UNIQUE"), std::string::npos) << name << ": " << def;
    EXPECT_NE(def.find(where), std::string::npos) << name << ": " << def;
  }
  EXPECT_EQ(indexDef(*db, "idx_guests_nic"), "");
  auto nullable = db->QueryRow(
      "SELECT is_nullable FROM information_schema.columns WHERE table_name = 'cashbook_entries' "
      "AND column_name = 'created_by'");
  EXPECT_EQ(nullable->Text(0), "YES");

  // A deleted user's address can be used again.
  ASSERT_TRUE(
      db->Exec("INSERT INTO users (email, name, password_hash, deleted_at) VALUES ('a@x', 'A', "
               "'h', NOW())"));
  // The deleted row lies outside the partial index, so this live row is accepted. It is in the
  // index itself, so the next insert with the same address collides.
  EXPECT_TRUE(db->Exec("INSERT INTO users (email, name, password_hash) VALUES ('a@x', 'A', 'h')"));
  EXPECT_FALSE(db->Exec("INSERT INTO users (email, name, password_hash) VALUES ('a@x', 'B', 'h')"));

  // Up to date: a second run changes nothing and keeps every row.
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(app::runMigrations(*db));
  auto took = std::chrono::steady_clock::now() - started;
  std::cout << "migration of an up-to-date database: "
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() / 1000.0
            << " ms\n";
  // One deleted and one live user; the refused insert added nothing.
  EXPECT_EQ(db->QueryRow("SELECT COUNT(*) FROM users")->Int64(0), 2);
}

class LegacyInventory : public ::testing::Test {
 protected:
  void SetUp() override {
    db = freshDatabase();
    // Migrating first creates the users table that the script below inserts into.
    ASSERT_TRUE(app::runMigrations(*db));
    ASSERT_TRUE(db->ExecScript(R"sql(
      CREATE TABLE items (id SERIAL PRIMARY KEY, name TEXT);
      CREATE TABLE stock_movements (id SERIAL PRIMARY KEY, item_id INTEGER REFERENCES items(id));
      CREATE TABLE suppliers (id SERIAL PRIMARY KEY, name TEXT);
      INSERT INTO items (name) VALUES ('Rice');
      INSERT INTO stock_movements (item_id) VALUES (1);
      INSERT INTO users (email, name, password_hash) VALUES ('keep@x', 'Keep', 'h');
    )sql"));
  }
  // The variable would otherwise stay set for later tests in the same process.
  void TearDown() override { unsetenv("DB_RESET_LEGACY_INVENTORY"); }
  std::shared_ptr<db::Database> db;
};

TEST_F(LegacyInventory, WithRowsTheStartIsRefused) {
  for (const char* value : {"", "false", "yes"}) {
    setenv("DB_RESET_LEGACY_INVENTORY", value, 1);
    auto st = app::runMigrations(*db);
    ASSERT_FALSE(st) << value;
    EXPECT_EQ(st.error().message,
              "legacy inventory schema detected (non-uuid id columns). Set "
              "DB_RESET_LEGACY_INVENTORY=true to recreate inventory tables after backup");
  }
  // The refused start has left the old rows in place.
  EXPECT_EQ(db->QueryRow("SELECT COUNT(*) FROM items")->Int64(0), 1);
}

TEST_F(LegacyInventory, ResetVariableDropsOnlyInventoryTables) {
  // Blanks around the word and capital letters do not matter: this value counts as true.
  setenv("DB_RESET_LEGACY_INVENTORY", " TRUE ", 1);
  ASSERT_TRUE(app::runMigrations(*db));
  for (const char* table : {"items", "stock_movements", "suppliers"}) {
    auto exists = app::TableExists(*db, table);
    ASSERT_TRUE(exists);
    // Recreated empty by the inventory schema once that module is part of the program.
    if (*exists) {
      EXPECT_EQ(db->QueryRow(std::string("SELECT COUNT(*) FROM ") + table)->Int64(0), 0);
    }
  }
  EXPECT_EQ(db->QueryRow("SELECT COUNT(*) FROM users WHERE email = 'keep@x'")->Int64(0), 1);
  EXPECT_EQ(db->QueryRow("SELECT COUNT(*) FROM permissions")->Int64(0), 0);
}

TEST(Seed, RunningTwiceAddsNoSecondRow) {
  auto url = TestDatabase::Shared().CreateEmpty();
  ASSERT_TRUE(url);
  auto db = *db::Connect(*url);
  // The cashbook's categories table as that module defines it.
  ASSERT_TRUE(db->ExecScript(R"sql(
    CREATE TABLE cashbook_categories (
      id uuid PRIMARY KEY DEFAULT gen_random_uuid(), name varchar(100) NOT NULL,
      type varchar(10) NOT NULL, code varchar(40) NOT NULL UNIQUE,
      is_active boolean NOT NULL DEFAULT true, is_system boolean NOT NULL DEFAULT false,
      created_at timestamp, updated_at timestamp);
  )sql"));
  app::Options o;
  o.Seed = true;
  o.SkipDotEnv = true;
  o.DatabaseURL = *url;
  o.JWTSecret = "seed-test-secret";
  for (int run = 0; run < 2; ++run) {
    // Nobody requests a stop, so the loop goes on only because a seeding run returns by itself.
    std::stop_source stop;
    auto st = app::Run(stop.get_token(), o);
    ASSERT_TRUE(st) << st.error().message;
    // One query counts system and other categories apart. Both rounds expect the same 9 and 12, so
    // a second seed that added rows would show in round 1.
    auto counts = db->QueryRow(
        "SELECT COUNT(*) FILTER (WHERE is_system), COUNT(*) FILTER (WHERE NOT is_system) "
        "FROM cashbook_categories");
    EXPECT_EQ(counts->Int64(0), 9) << run;
    EXPECT_EQ(counts->Int64(1), 12) << run;
  }
}

}  // namespace
}  // namespace dorvex
