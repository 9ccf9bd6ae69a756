/*
 * Holds the SQL for the single business_settings row and the charge_configs table. Statements that
 * answer rows use a shared column list, and a reader function turns the row into a struct by
 * position, so a list and its reader must change together. Updates assemble their SET clause from
 * the values present in a patch. No transaction is opened here: the executor passed in decides
 * whether a call stands alone or joins others. A row that may be absent comes back as an empty
 * optional, apart from a database error.
 */
#include "modules/settings/repository.hpp"

#include "core/db/instant.hpp"

namespace dorvex::settings {

namespace {

using db::InstantSql;

// The order fixes the positions 0 to 9 used by readSettings, with updated_at last. COALESCE lets a
// NULL logo_url be read as plain text, so no logo is always the empty string.
const std::string kSettingsColumns =
    "id, business_name, tax_rate, tax_enabled, discount_enabled, discount_rate, "
    "discount_min_amount, COALESCE(logo_url, ''), receipt_header_mode, " +
    InstantSql("updated_at");

BusinessSettings readSettings(const db::Row& r) {
  BusinessSettings s;
  s.id = r.Int64(0);
  s.business_name = r.Text(1);
  s.tax_rate = r.AsDecimal(2);
  s.tax_enabled = r.Bool(3);
  s.discount_enabled = r.Bool(4);
  s.discount_rate = r.AsDecimal(5);
  s.discount_min_amount = r.AsDecimal(6);
  s.logo_url = r.Text(7);
  s.receipt_header_mode = r.Text(8);
  // A row written by an older build may lack the stamp.
  s.updated_at = db::ReadOptInstant(r, 9).value_or(Instant{});
  return s;
}

// Positions 0 to 7 for readCharge; the two stamps are 6 and 7.
const std::string kChargeColumns = "id, name, charge_type, amount_type, amount, is_active, " +
                                   InstantSql("created_at") + ", " + InstantSql("updated_at");

ChargeConfig readCharge(const db::Row& r) {
  ChargeConfig c;
  c.id = r.AsUuid(0);
  c.name = r.Text(1);
  c.charge_type = r.Text(2);
  c.amount_type = r.Text(3);
  c.amount = r.AsDecimal(4);
  c.is_active = r.Bool(5);
  // Both stamps are read as mandatory, unlike the one of the settings row; InsertCharge sets them
  // on each new row.
  c.created_at = db::ReadInstant(r, 6);
  c.updated_at = db::ReadInstant(r, 7);
  return c;
}

// Appends "column = $n" for a present value; column names come from this file only.
template <class T>
void set(std::string& sql, db::Params& params, const char* column, const std::optional<T>& v) {
  // An absent value adds neither text nor parameter, which keeps the numbering without gaps. With
  // only tax_rate and discount_enabled present, the calls produce "tax_rate = $1, discount_enabled
  // = $2, ".
  if (!v) return;
  // Pushed before the text is built, so that size() is already the 1-based number of this
  // parameter.
  params.push_back(db::Param(*v));
  // The trailing comma relies on the caller appending one more assignment, which is updated_at in
  // both updates.
  sql += std::string(column) + " = $" + std::to_string(params.size()) + ", ";
}

}  // namespace

// Only the id and the stamp are given; the other columns take the table's defaults. An existing
// row counts as success, and the number of inserted rows is not passed on.
Status Repository::EnsureSettings(db::Executor& ex, Instant now) {
  auto n = ex.Exec(
      "INSERT INTO business_settings (id, updated_at) VALUES (1, $1) "
      "ON CONFLICT (id) DO NOTHING",
      {db::InstantParam(now)});
  if (!n) return Fail(n.error());
  return Ok();
}

Result<std::optional<BusinessSettings>> Repository::FindSettings(db::Executor& ex) {
  auto row = ex.QueryOptional("SELECT " + kSettingsColumns + " FROM business_settings WHERE id = 1");
  if (!row) return Fail(row.error());
  // The outer Result carries the database error and the inner optional the missing row, hence the
  // double dereference below.
  if (!*row) return std::optional<BusinessSettings>();
  return std::optional<BusinessSettings>(readSettings(**row));
}

// FOR UPDATE holds the lock until the transaction ends, so this has to run on a transaction; on
// its own the lock would be gone once the statement finished.
Result<BusinessSettings> Repository::LockSettings(db::Executor& ex) {
  auto row = ex.QueryRow("SELECT " + kSettingsColumns +
                         " FROM business_settings WHERE id = 1 FOR UPDATE");
  if (!row) return Fail(row.error());
  return readSettings(*row);
}

Result<std::optional<BusinessSettings>> Repository::UpdateSettings(db::Executor& ex,
                                                                    const SettingsPatch& p,
                                                                    Instant now) {
  std::string sql = "UPDATE business_settings SET ";
  db::Params params;
  set(sql, params, "business_name", p.business_name);
  set(sql, params, "tax_rate", p.tax_rate);
  set(sql, params, "tax_enabled", p.tax_enabled);
  set(sql, params, "discount_enabled", p.discount_enabled);
  set(sql, params, "discount_rate", p.discount_rate);
  set(sql, params, "discount_min_amount", p.discount_min_amount);
  set(sql, params, "receipt_header_mode", p.receipt_header_mode);
  // Always appended, so an empty patch still gives a valid statement, "SET updated_at = $1", and
  // moves the stamp.
  params.push_back(db::InstantParam(now));
  // RETURNING answers what the columns hold after rounding: a tax_rate sent as 12.345 comes back
  // as 12.35 from numeric(5,2).
  sql += "updated_at = $" + std::to_string(params.size()) + " WHERE id = 1 RETURNING " +
         kSettingsColumns;
  auto row = ex.QueryOptional(sql, params);
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<BusinessSettings>();
  return std::optional<BusinessSettings>(readSettings(**row));
}

// Matching no row is not reported, so callers make sure that the row exists first. An empty url is
// stored as '' and reads the same as NULL.
Status Repository::SetLogoURL(db::Executor& ex, std::string_view url, Instant now) {
  auto n = ex.Exec("UPDATE business_settings SET logo_url = $1, updated_at = $2 WHERE id = 1",
                   {url, db::InstantParam(now)});
  if (!n) return Fail(n.error());
  return Ok();
}

Result<std::vector<ChargeConfig>> Repository::ListCharges(db::Executor& ex) {
  auto rows =
      ex.Query("SELECT " + kChargeColumns + " FROM charge_configs ORDER BY created_at, id");
  if (!rows) return Fail(rows.error());
  std::vector<ChargeConfig> out;
  for (const auto& r : *rows) out.push_back(readCharge(r));
  return out;
}

// The id and the stamps in `c` are ignored: the table supplies the id, $6 fills both stamps, and
// the returned row carries the stored values.
Result<ChargeConfig> Repository::InsertCharge(db::Executor& ex, const ChargeConfig& c,
                                              Instant now) {
  auto row = ex.QueryRow(
      "INSERT INTO charge_configs (name, charge_type, amount_type, amount, is_active, created_at, "
      "updated_at) VALUES ($1, $2, $3, $4, $5, $6, $6) RETURNING " +
          kChargeColumns,
      {c.name, c.charge_type, c.amount_type, c.amount, c.is_active, db::InstantParam(now)});
  if (!row) return Fail(row.error());
  return readCharge(*row);
}

Result<std::optional<ChargeConfig>> Repository::UpdateCharge(db::Executor& ex, const Uuid& id,
                                                             const ChargePatch& p, Instant now) {
  std::string sql = "UPDATE charge_configs SET ";
  db::Params params;
  set(sql, params, "name", p.name);
  set(sql, params, "charge_type", p.charge_type);
  set(sql, params, "amount_type", p.amount_type);
  set(sql, params, "amount", p.amount);
  set(sql, params, "is_active", p.is_active);
  params.push_back(db::InstantParam(now));
  sql += "updated_at = $" + std::to_string(params.size());
  // The id goes in last, after the variable part. For a patch with only an amount the text is
  // "amount = $1, updated_at = $2 WHERE id = $3".
  params.push_back(db::Param(id));
  sql += " WHERE id = $" + std::to_string(params.size()) + " RETURNING " + kChargeColumns;
  auto row = ex.QueryOptional(sql, params);
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<ChargeConfig>();
  return std::optional<ChargeConfig>(readCharge(**row));
}

Result<std::optional<ChargeConfig>> Repository::FindCharge(db::Executor& ex, const Uuid& id) {
  auto row = ex.QueryOptional("SELECT " + kChargeColumns + " FROM charge_configs WHERE id = $1",
                              {id});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<ChargeConfig>();
  return std::optional<ChargeConfig>(readCharge(**row));
}

// Answers the number of rows removed; an unknown id gives 0 rather than an error, and the caller
// decides what that means.
Result<int64_t> Repository::DeleteCharge(db::Executor& ex, const Uuid& id) {
  return ex.Exec("DELETE FROM charge_configs WHERE id = $1", {id});
}

}  // namespace dorvex::settings
