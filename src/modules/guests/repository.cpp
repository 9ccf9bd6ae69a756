/*
 * Holds the SQL for guests, their identity-card photo keys and the one-time upload tokens. Guest
 * reads share kColumns and readGuest, so a row has the same shape whether it was inserted, looked
 * up or listed. Values travel as parameters, and only fixed fragments from this code are joined
 * into the statement text. The token and photo methods are built for use inside one transaction,
 * where row locks keep competing uploads apart. Times come from the caller's `now`, not from the
 * database clock.
 */
#include "modules/guests/repository.hpp"

#include "core/db/sql.hpp"

#include "core/db/instant.hpp"

namespace dorvex::guests {

namespace {

using db::InstantParam;
using db::InstantSql;

// The order is a contract with readGuest, which reads by position: id is 0, the photo keys are 8
// and 9, the two times 10 and 11. A new column goes at the end, or the positions after it must
// shift. COALESCE turns NULL into '', so readGuest can read plain text.
const std::string kColumns =
    "id, name, COALESCE(nic, ''), COALESCE(phone, ''), COALESCE(email, ''), "
    "COALESCE(address, ''), COALESCE(nationality, ''), COALESCE(notes, ''), "
    "COALESCE(nic_photo_url, ''), COALESCE(nic_photo_back_url, ''), " +
    InstantSql("created_at") + ", " + InstantSql("updated_at");

Guest readGuest(const db::Row& r) {
  Guest g;
  g.id = r.AsUuid(0);
  g.name = r.Text(1);
  g.nic = r.Text(2);
  g.phone = r.Text(3);
  g.email = r.Text(4);
  g.address = r.Text(5);
  g.nationality = r.Text(6);
  g.notes = r.Text(7);
  g.nic_photo_url = r.Text(8);
  g.nic_photo_back_url = r.Text(9);
  // A missing time becomes the default Instant instead of an error.
  g.created_at = db::ReadOptInstant(r, 10).value_or(Instant{});
  g.updated_at = db::ReadOptInstant(r, 11).value_or(Instant{});
  return g;
}

// Keeps three outcomes apart: a database error, an empty optional when no row matches, and the
// guest. `where` is pasted into the SQL, so it must be a fixed condition with placeholders;
// anything from a request belongs in `params`.
Result<std::optional<Guest>> findOne(db::Executor& ex, std::string_view where,
                                     const db::Params& params) {
  auto row = ex.QueryOptional(
      "SELECT " + kColumns + " FROM guests WHERE " + std::string(where) + " LIMIT 1", params);
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<Guest>();
  return std::optional<Guest>(readGuest(**row));
}

// Texts are stored as NULL when empty, so "no NIC" and "no e-mail" read the same either way.
db::Param text(const std::string& s) {
  if (s.empty()) return db::Param(std::optional<std::string>());
  return db::Param(s);
}

// The placeholder $1 appears three times but needs one parameter, which must be the first. Count
// and List share this condition so that the total agrees with the pages. The ESCAPE clause names
// the backslash that marks literal wildcards: searching for "50%" looks for that very text.
constexpr std::string_view kMatch =
    "(name ILIKE $1 ESCAPE '\\' OR nic ILIKE $1 ESCAPE '\\' OR phone ILIKE $1 ESCAPE '\\')";

// Expects the front key in column 0 and the back key in column 1, as both callers select them. An
// empty optional means there is no such guest; a guest without photos gives two empty strings.
std::optional<GuestPhotos> photos(const std::optional<db::Row>& row) {
  if (!row) return std::nullopt;
  return GuestPhotos{row->Text(0), row->Text(1)};
}

}  // namespace

// Ignores the id, photo keys and times in `g`: the database assigns the id, photos start empty,
// and $8 fills both timestamps so they are equal on a new guest. RETURNING hands back the stored
// row without a second query.
Result<Guest> Repository::Insert(db::Executor& ex, const Guest& g, Instant now) {
  auto row = ex.QueryRow(
      "INSERT INTO guests (name, nic, phone, email, address, nationality, notes, nic_photo_url, "
      "nic_photo_back_url, created_at, updated_at) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, '', '', $8, $8) RETURNING " +
          kColumns,
      {g.name, text(g.nic), text(g.phone), text(g.email), text(g.address), text(g.nationality),
       text(g.notes), InstantParam(now)});
  if (!row) return Fail(row.error());
  return readGuest(*row);
}

Result<std::optional<Guest>> Repository::Find(db::Executor& ex, const Uuid& id) {
  return findOne(ex, "id = $1", {id});
}

// Compares the text exactly, so the phone must arrive in the same form in which it was stored.
Result<std::optional<Guest>> Repository::FindByPhone(db::Executor& ex, std::string_view phone) {
  return findOne(ex, "phone = $1", {std::string(phone)});
}

// A NIC may belong to several guests, and the query sets no order, so the database decides which
// of them comes back.
Result<std::optional<Guest>> Repository::FindByNIC(db::Executor& ex, std::string_view nic) {
  return findOne(ex, "nic = $1", {std::string(nic)});
}

Result<int64_t> Repository::Count(db::Executor& ex, std::string_view search) {
  auto row = search.empty()
                 ? ex.QueryRow("SELECT COUNT(*) FROM guests")
                 : ex.QueryRow("SELECT COUNT(*) FROM guests WHERE " + std::string(kMatch),
                               {db::ContainsPattern(search)});
  if (!row) return Fail(row.error());
  return row->Int64(0);
}

Result<std::vector<Guest>> Repository::List(db::Executor& ex, std::string_view search,
                                            int64_t limit, int64_t offset) {
  // Add appends a value and returns its placeholder, so the numbering holds with or without a
  // search. With one, the pattern must be added first to become $1, and limit and offset take $2
  // and $3; without one, they take $1 and $2.
  db::Args args;
  std::string sql = "SELECT " + kColumns + " FROM guests";
  if (!search.empty()) {
    args.Add(db::ContainsPattern(search));  // $1 of kMatch
    sql += " WHERE " + std::string(kMatch);
  }
  // Ties on the name keep one order, so pages neither repeat nor skip a guest.
  sql += " ORDER BY name ASC, id ASC LIMIT " + args.Add(limit) + "::bigint OFFSET " +
         args.Add(offset) + "::bigint";
  return db::ReadAll<Guest>(ex.Query(sql, args.params), readGuest);
}

Result<int64_t> Repository::Update(db::Executor& ex, const Uuid& id, const GuestPatch& patch,
                                   Instant now) {
  // The id and the time hold $1 and $2, and the optional columns follow. A patch with phone and
  // notes yields "updated_at = $2, phone = $3, notes = $4". An empty patch is still valid SQL and
  // only moves updated_at. The answer is 0 when no guest has the id.
  db::Params params{id, InstantParam(now)};
  std::string sets = "updated_at = $2";
  auto add = [&](std::string_view column, const std::optional<std::string>& v) {
    if (!v) return;
    // The value is pushed before the size is read, because the new size is its placeholder number.
    // The other way round, the first column would point at $2, the time.
    params.push_back(*v);
    sets += ", " + std::string(column) + " = $" + std::to_string(params.size());
  };
  add("name", patch.name);
  add("phone", patch.phone);
  add("email", patch.email);
  add("address", patch.address);
  add("nationality", patch.nationality);
  add("notes", patch.notes);
  return ex.Exec("UPDATE guests SET " + sets + " WHERE id = $1", params);
}

// Answers 0 rather than an error when no guest has this id, so the caller must look at the count
// to tell.
Result<int64_t> Repository::Delete(db::Executor& ex, const Uuid& id) {
  return ex.Exec("DELETE FROM guests WHERE id = $1", {id});
}

Status Repository::InsertToken(db::Executor& ex, const Uuid& guest, std::string_view token_hash,
                               Instant expires_at, Instant now) {
  // The `token` column receives the hash, never the plain token, so look-ups must hash what the
  // client sends first. used_at is not set here; a token counts as live only while that column is
  // NULL.
  auto done = ex.Exec(
      "INSERT INTO nic_upload_tokens (guest_id, token, expires_at, created_at) "
      "VALUES ($1, $2, $3, $4)",
      {guest, std::string(token_hash), InstantParam(expires_at), InstantParam(now)});
  if (!done) return Fail(done.error());
  return Ok();
}

// Finds spent and expired tokens as well and returns both times, so the caller can tell why a
// token no longer works. It takes no lock, so the answer may be out of date by the time it is
// used; LockLiveToken or SpendToken must decide.
Result<std::optional<UploadTokenRow>> Repository::FindToken(db::Executor& ex,
                                                            std::string_view token_hash) {
  auto row = ex.QueryOptional("SELECT guest_id, " + InstantSql("expires_at") + ", " + InstantSql("used_at") +
                                  " FROM nic_upload_tokens WHERE token = $1",
                              {std::string(token_hash)});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<UploadTokenRow>();
  UploadTokenRow t;
  t.guest_id = (*row)->AsUuid(0);
  t.expires_at = db::ReadInstant(**row, 1);
  t.used_at = db::ReadOptInstant(**row, 2);
  return std::optional<UploadTokenRow>(t);
}

// FOR UPDATE holds the row until the transaction ends, so `ex` must be a transaction for the lock
// to outlast this call. The expiry is inclusive: a token expiring at 12:00:00 is still live at
// exactly 12:00:00. Passing the same `now` to SpendToken later keeps both checks in agreement.
Result<std::optional<Uuid>> Repository::LockLiveToken(db::Executor& ex,
                                                      std::string_view token_hash, Instant now) {
  auto row = ex.QueryOptional(
      "SELECT guest_id FROM nic_upload_tokens WHERE token = $1 AND used_at IS NULL "
      "AND expires_at >= $2 FOR UPDATE",
      {std::string(token_hash), InstantParam(now)});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<Uuid>();
  return std::optional<Uuid>((*row)->AsUuid(0));
}

Result<std::optional<Uuid>> Repository::SpendToken(db::Executor& ex, std::string_view token_hash,
                                                   Instant now) {
  // Test and change are one statement, so there is no gap between them. Of two callers at once,
  // the second waits for the first one's row lock, then finds used_at set and gets no row. If the
  // first rolls back, its used_at goes too and the token is live again.
  auto row = ex.QueryOptional(
      "UPDATE nic_upload_tokens SET used_at = $2 WHERE token = $1 AND used_at IS NULL "
      "AND expires_at >= $2 RETURNING guest_id",
      {std::string(token_hash), InstantParam(now)});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<Uuid>();
  return std::optional<Uuid>((*row)->AsUuid(0));
}

// Locks the guest row while reading its keys, so within a transaction no one else can replace a
// photo between this read and SetFrontPhoto or SetBackPhoto. The keys returned are therefore the
// very ones being replaced.
Result<std::optional<GuestPhotos>> Repository::LockPhotos(db::Executor& ex, const Uuid& guest) {
  auto row = ex.QueryOptional(
      "SELECT COALESCE(nic_photo_url, ''), COALESCE(nic_photo_back_url, '') FROM guests "
      "WHERE id = $1 FOR UPDATE",
      {guest});
  if (!row) return Fail(row.error());
  return photos(*row);
}

// The same read without the lock, for callers that only look: a later write may change the keys at
// any moment.
Result<std::optional<GuestPhotos>> Repository::Photos(db::Executor& ex, const Uuid& guest) {
  auto row = ex.QueryOptional(
      "SELECT COALESCE(nic_photo_url, ''), COALESCE(nic_photo_back_url, '') FROM guests "
      "WHERE id = $1",
      {guest});
  if (!row) return Fail(row.error());
  return photos(*row);
}

// Replaces the front key alone and leaves the back as it is. Only the error is checked, not the
// number of rows, so an unknown guest also answers Ok; LockPhotos is the call that shows whether
// the guest exists.
Status Repository::SetFrontPhoto(db::Executor& ex, const Uuid& guest, std::string_view key,
                                 Instant now) {
  auto done = ex.Exec("UPDATE guests SET nic_photo_url = $2, updated_at = $3 WHERE id = $1",
                      {guest, std::string(key), InstantParam(now)});
  if (!done) return Fail(done.error());
  return Ok();
}

// Counterpart for the back photo. Keeping the two apart lets one side be uploaded without having
// to know or resend the other's key.
Status Repository::SetBackPhoto(db::Executor& ex, const Uuid& guest, std::string_view key,
                                Instant now) {
  auto done = ex.Exec("UPDATE guests SET nic_photo_back_url = $2, updated_at = $3 WHERE id = $1",
                      {guest, std::string(key), InstantParam(now)});
  if (!done) return Fail(done.error());
  return Ok();
}

}  // namespace dorvex::guests
