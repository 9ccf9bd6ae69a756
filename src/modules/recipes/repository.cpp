/*
 * Moves recipes and their lines between the database and their structs, with SQL that runs on the
 * executor it is handed, so the caller decides the transaction. Selected columns and row readers
 * are matched by position: a query selects one of the column lists and the reader takes each value
 * by its index. Both reads fetch the recipe rows first and then attach the lines of all of them
 * with one further query. Database errors go back untranslated, for the service to give them a
 * meaning.
 */
#include "modules/recipes/repository.hpp"

#include <map>

#include "core/db/instant.hpp"

namespace dorvex::recipes {

namespace {

// A missing timestamp becomes a default Instant, so the readers can fill plain Instant fields.
Instant stampAt(const db::Row& row, int col) {
  return db::ReadOptInstant(row, col).value_or(Instant{});
}

// readRecipe reads these as columns 0 to 6, so a column added or moved here must be moved there as
// well. A NULL description is read as empty text.
const std::string kRecipeColumns = "r.id, r.name, r.code, COALESCE(r.description, ''), r.is_active, " +
                                   db::InstantSql("r.created_at") + ", " +
                                   db::InstantSql("r.updated_at");

Recipe readRecipe(const db::Row& row) {
  Recipe r;
  r.id = row.AsUuid(0);
  r.name = row.Text(1);
  r.code = row.Text(2);
  r.description = row.Text(3);
  r.is_active = row.Bool(4);
  r.created_at = stampAt(row, 5);
  r.updated_at = stampAt(row, 6);
  return r;
}

const std::string kLineColumns = "l.id, l.recipe_id, l.item_id, l.quantity, l.waste_pct, " +
                                 db::InstantSql("l.created_at") + ", " +
                                 db::InstantSql("l.updated_at");

RecipeLine readLine(const db::Row& row) {
  RecipeLine l;
  l.id = row.AsUuid(0);
  l.recipe_id = row.AsUuid(1);
  l.item_id = row.AsUuid(2);
  l.quantity = row.AsDecimal(3);
  l.waste_pct = row.AsDecimal(4);
  l.created_at = stampAt(row, 5);
  l.updated_at = stampAt(row, 6);
  return l;
}

// Fills the lines in place. The map holds pointers into `recipes`, so the vector must not grow or
// be reordered until the rows are handed out.
Status loadLines(db::Executor& ex, std::vector<Recipe>& recipes) {
  if (recipes.empty()) return Ok();
  std::vector<Uuid> ids;
  std::map<Uuid, Recipe*> by_id;
  for (auto& r : recipes) {
    ids.push_back(r.id);
    by_id[r.id] = &r;
  }
  // Sorting by created_at brings back the order InsertLines gave the lines; the id settles ties.
  auto rows = ex.Query("SELECT " + kLineColumns +
                           " FROM recipe_lines l WHERE l.recipe_id = ANY($1::uuid[]) "
                           "ORDER BY l.created_at, l.id",
                       {db::UuidArray(ids)});
  if (!rows) return Fail(rows.error());
  for (const auto& row : *rows) {
    RecipeLine l = readLine(row);
    // The query returns only lines of the ids gathered above, so the lookup finds a recipe. For an
    // unknown id, operator[] would add a null pointer.
    by_id[l.recipe_id]->lines.push_back(std::move(l));
  }
  return Ok();
}

}  // namespace

Status Repository::InsertRecipe(db::Executor& ex, const Recipe& r, Instant now) {
  auto st = ex.Exec(
      "INSERT INTO recipes (id, name, code, description, is_active, created_at, updated_at) "
      "VALUES ($1, $2, $3, $4, $5, $6, $6)",
      {r.id, r.name, r.code, r.description, r.is_active, db::InstantParam(now)});
  if (!st) return Fail(st.error());
  return Ok();
}

Status Repository::InsertLines(db::Executor& ex, const Uuid& recipe_id,
                               const std::vector<RecipeLine>& lines, Instant now) {
  // Lines keep their order through created_at: each one a microsecond after the previous.
  Instant at = now;
  // With `now` at 10:00:00.000000 the third line is stamped 10:00:00.000002. A failure stops the
  // loop and leaves the lines already inserted to the caller's transaction.
  for (const auto& l : lines) {
    auto st = ex.Exec(
        "INSERT INTO recipe_lines (id, recipe_id, item_id, quantity, waste_pct, created_at, "
        "updated_at) VALUES ($1, $2, $3, $4, $5, $6, $6)",
        {l.id, recipe_id, l.item_id, l.quantity.ToString(6), l.waste_pct.ToString(3),
         db::InstantParam(at)});
    if (!st) return Fail(st.error());
    at += std::chrono::microseconds(1);
  }
  return Ok();
}

Status Repository::DeleteLines(db::Executor& ex, const Uuid& recipe_id) {
  auto st = ex.Exec("DELETE FROM recipe_lines WHERE recipe_id = $1", {recipe_id});
  if (!st) return Fail(st.error());
  return Ok();
}

// An id that matches no row is not an SQL error, so UpdateRecipe finds and locks the recipe before
// it calls this.
Result<int64_t> Repository::UpdateNameCode(db::Executor& ex, const Uuid& id,
                                           const std::string& name, const std::string& code,
                                           Instant now) {
  return ex.Exec("UPDATE recipes SET name = $2, code = $3, updated_at = $4 WHERE id = $1",
                 {id, name, code, db::InstantParam(now)});
}

Result<std::optional<Recipe>> Repository::FindRecipe(db::Executor& ex, const Uuid& id,
                                                     bool active_only, bool lock) {
  std::string sql = "SELECT " + kRecipeColumns + " FROM recipes r WHERE r.id = $1";
  if (active_only) sql += " AND r.is_active = TRUE";
  if (lock) sql += " FOR UPDATE";
  auto row = ex.QueryOptional(sql, {id});
  if (!row) return Fail(row.error());
  // The outer Result tells whether the query worked, the inner optional whether a row matched.
  if (!*row) return std::optional<Recipe>();
  std::vector<Recipe> one{readRecipe(**row)};
  if (auto st = loadLines(ex, one); !st) return Fail(st.error());
  return std::optional<Recipe>(std::move(one.front()));
}

Result<std::vector<Recipe>> Repository::ListRecipes(db::Executor& ex, bool include_inactive,
                                                    const kit::Paging& paging) {
  std::string sql = "SELECT " + kRecipeColumns + " FROM recipes r";
  if (!include_inactive) sql += " WHERE r.is_active = TRUE";
  // The id breaks ties between equal created_at values, so that pages do not repeat or skip
  // recipes for that reason.
  sql += " ORDER BY r.created_at DESC, r.id LIMIT $1 OFFSET $2";
  auto rows = ex.Query(sql, {paging.limit, paging.offset});
  if (!rows) return Fail(rows.error());
  std::vector<Recipe> out;
  for (const auto& row : *rows) out.push_back(readRecipe(row));
  if (auto st = loadLines(ex, out); !st) return Fail(st.error());
  return out;
}

}  // namespace dorvex::recipes
