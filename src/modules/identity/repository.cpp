/*
 * Turns calls into parameterised PostgreSQL statements on the identity tables and maps the rows
 * back to model objects. Shared column lists fix the select order and the reader beside each list
 * consumes it by position, so the two must change together. Objects with nested data are built in
 * stages: the base rows are read first, then roles are attached by user id, then permissions by
 * role id, each stage being one query for the whole batch. Nothing is kept between calls. Several
 * operations need more than one statement, so they are atomic only if the executor passed in
 * belongs to a transaction.
 */
#include "modules/identity/repository.hpp"

#include <map>

#include "core/db/instant.hpp"
#include "core/db/sql.hpp"

namespace dorvex::identity {

namespace {

// The stamp columns of `table_alias` in select-list form.
std::string stamps(std::string_view alias) {
  // An empty alias gives bare column names, which kPermissionColumns needs because it is used in
  // queries that give the table no alias; "u" gives "u.created_at" and "u.updated_at".
  const std::string a = alias.empty() ? "" : std::string(alias) + ".";
  return db::InstantSql(a + "created_at") + ", " + db::InstantSql(a + "updated_at");
}


// Nine columns, read by readUser at positions 0 to 8. COALESCE turns a NULL phone into an empty
// string and a NULL must-change flag into false, so the reader meets no NULL in those two. The
// prefix requires the users table to be aliased as u.
const std::string kUserColumns =
    "u.id, u.email, u.name, COALESCE(u.phone, ''), u.password_hash, "
    "COALESCE(u.password_change_required, FALSE), u.is_system, " +
    stamps("u");

// Expects the row to start with kUserColumns. Roles stay empty here; loadAccess fills them
// afterwards.
User readUser(const db::Row& r) {
  User u;
  u.id = uint64_t(r.Int64(0));
  u.email = r.Text(1);
  u.name = r.Text(2);
  u.phone = r.Text(3);
  u.password_hash = r.Text(4);
  u.password_change_required = r.Bool(5);
  u.is_system = r.Bool(6);
  u.created_at = db::StampAt(r, 7);
  u.updated_at = db::StampAt(r, 8);
  return u;
}

// Seven columns for readRole, with roles aliased as r. A role without a creator reads as
// created_by_id 0, so 0 means "nobody recorded" to callers.
const std::string kRoleColumns =
    "r.id, r.name, COALESCE(r.description, ''), COALESCE(r.created_by_id, 0), r.is_system, " +
    stamps("r");
// Five columns without an alias, so the list also fits a RETURNING clause. A query that joins
// permissions to another table cannot use it, since bare names such as id could be ambiguous;
// loadPermissions therefore spells out the same order with the p prefix.
const std::string kPermissionColumns = "id, key, COALESCE(description, ''), " + stamps("");

// `at` is the position of the role's id, for queries that put other columns first. In loadAccess
// the user id takes position 0, so the call passes 1 and the role occupies positions 1 to 7.
Role readRole(const db::Row& r, int at = 0) {
  Role role;
  role.id = uint64_t(r.Int64(at));
  role.name = r.Text(at + 1);
  role.description = r.Text(at + 2);
  role.created_by_id = uint64_t(r.Int64(at + 3));
  role.is_system = r.Bool(at + 4);
  role.created_at = db::StampAt(r, at + 5);
  role.updated_at = db::StampAt(r, at + 6);
  return role;
}

// Works like readRole: `at` shifts all five positions, so loadPermissions passes 1 to step over
// the leading role id.
Permission readPermission(const db::Row& r, int at = 0) {
  Permission p;
  p.id = uint64_t(r.Int64(at));
  p.key = r.Text(at + 1);
  p.description = r.Text(at + 2);
  p.created_at = db::StampAt(r, at + 3);
  p.updated_at = db::StampAt(r, at + 4);
  return p;
}

// Attaches permissions to a whole batch of roles with one query. It appends to what each role
// already holds, so pass freshly read roles. The pointers must stay valid for the whole call,
// which means the vectors that own the roles may not grow meanwhile.
template <class Q>
Status loadPermissions(Q& q, std::vector<Role*> roles) {
  // With nothing to load the query is skipped and the answer is success.
  if (roles.empty()) return Ok();
  std::vector<uint64_t> ids;
  // One id can map to several Role objects, because each user carries his own copy of a role. If
  // users 1 and 2 both hold role 5, by_id[5] has two pointers and both copies receive the
  // permissions. The repeated 5 in `ids` does no harm, as ANY only tests membership and returns no
  // extra rows.
  std::map<uint64_t, std::vector<Role*>> by_id;
  for (Role* r : roles) {
    ids.push_back(r->id);
    by_id[r->id].push_back(r);
  }
  auto rows = q.Query(
      "SELECT rp.role_id, p.id, p.key, COALESCE(p.description, ''), " + stamps("p") +
          " FROM role_permissions rp JOIN permissions p ON p.id = rp.permission_id "
      "WHERE rp.role_id = ANY($1::bigint[]) ORDER BY rp.role_id, p.id",
      {db::IdArray(ids)});
  if (!rows) return Fail(rows.error());
  for (const auto& row : *rows) {
    Permission p = readPermission(row, 1);
    for (Role* r : by_id[uint64_t(row.Int64(0))]) r->permissions.push_back(p);
  }
  return Ok();
}

// Fills the roles of a batch of users and then those roles' permissions, so a list of any length
// costs two queries beyond the one that read the users. A user without roles produces no rows and
// keeps an empty list. Each user id should appear once in the batch, since by_id keeps one pointer
// for each id.
template <class Q>
Status loadAccess(Q& q, std::vector<User*> users) {
  if (users.empty()) return Ok();
  std::vector<uint64_t> ids;
  std::map<uint64_t, User*> by_id;
  for (User* u : users) {
    ids.push_back(u->id);
    by_id[u->id] = u;
  }
  auto rows = q.Query("SELECT ur.user_id, " + kRoleColumns +
                          " FROM user_roles ur JOIN roles r ON r.id = ur.role_id "
                          "WHERE ur.user_id = ANY($1::bigint[]) ORDER BY ur.user_id, r.id",
                      {db::IdArray(ids)});
  if (!rows) return Fail(rows.error());
  // The query returns only ids taken from `users`, so the map lookup finds an existing pointer.
  // Were a row to carry another id, operator[] would insert a null pointer and dereference it.
  for (const auto& row : *rows) by_id[uint64_t(row.Int64(0))]->roles.push_back(readRole(row, 1));
  // Role addresses are collected only after every push_back above has finished. Taking them inside
  // that loop would leave dangling pointers as soon as a user's roles vector reallocated.
  std::vector<Role*> roles;
  for (User* u : users)
    for (Role& r : u->roles) roles.push_back(&r);
  return loadPermissions(q, roles);
}

// Common path of the single-user look-ups. `where` and `suffix` are pasted into the SQL text, so
// they must be fixed fragments, with values going through `params`. `where` may end in an ORDER
// BY, because LIMIT 1 follows it, and `suffix` comes after the limit, as the row lock does.
template <class Q>
Result<std::optional<User>> findUser(Q& q, std::string_view where, const db::Params& params,
                                     bool with_access, std::string_view suffix = "") {
  auto row = q.QueryOptional("SELECT " + kUserColumns + " FROM users u WHERE " +
                                 std::string(where) + " LIMIT 1" + std::string(suffix),
                             params);
  if (!row) return Fail(row.error());
  // Two different outcomes are told apart: `row` itself is false when the query failed, while the
  // optional inside it is empty when no user matched.
  if (!*row) return std::optional<User>();
  User u = readUser(**row);
  if (with_access) {
    // loadAccess writes through the pointer to the local `u`, so it has to finish before `u` is
    // moved into the answer.
    if (auto st = loadAccess(q, {&u}); !st) return Fail(st.error());
  }
  return std::optional<User>(std::move(u));
}

// A role found this way always comes with its permissions; a failure to load them fails the whole
// look-up, so no caller gets a role that merely seems to grant nothing.
template <class Q>
Result<std::optional<Role>> findRole(Q& q, std::string_view where, const db::Params& params) {
  auto row = q.QueryOptional(
      "SELECT " + kRoleColumns + " FROM roles r WHERE " + std::string(where), params);
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<Role>();
  Role r = readRole(**row);
  if (auto st = loadPermissions(q, {&r}); !st) return Fail(st.error());
  return std::optional<Role>(std::move(r));
}

template <class Q>
Result<std::optional<Permission>> findPermission(Q& q, std::string_view key) {
  auto row = q.QueryOptional(
      "SELECT " + kPermissionColumns + " FROM permissions WHERE key = $1",
      {key});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<Permission>();
  return std::optional<Permission>(readPermission(**row));
}

// `pcr` is stored as password_change_required. Both stamps come from one NOW(), which is constant
// within a transaction, so a new row has equal created_at and updated_at.
template <class Q>
Result<uint64_t> insertUser(Q& q, std::string_view email, std::string_view name,
                            std::string_view phone, std::string_view hash, bool pcr, bool system) {
  auto row = q.QueryRow(
      "INSERT INTO users (email, name, phone, password_hash, password_change_required, "
      "is_system, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, NOW(), NOW()) "
      "RETURNING id",
      {email, name, phone, hash, pcr, system});
  if (!row) return Fail(row.error());
  return uint64_t(row->Int64(0));
}

// Drops the row count, so an update or delete that matched nothing still answers success. Methods
// whose callers need to know whether a row was hit call q.Exec directly and pass the count on.
template <class Q>
Status exec(Q& q, std::string_view sql, const db::Params& params) {
  auto r = q.Exec(sql, params);
  if (!r) return Fail(r.error());
  return Ok();
}


}  // namespace

// RETURNING with the shared column list gives back the stored row, database-made id and stamps
// included, without a second query.
Result<Permission> Repository::CreatePermission(db::Executor& q, std::string_view key,
                                                std::string_view description) {
  auto row = q.QueryRow(
      "INSERT INTO permissions (key, description, created_at, updated_at) "
      "VALUES ($1, $2, NOW(), NOW()) RETURNING " +
          kPermissionColumns,
      {key, description});
  if (!row) return Fail(row.error());
  return readPermission(*row);
}

Result<std::optional<Permission>> Repository::FindPermissionByKey(db::Executor& q, std::string_view key) {
  return findPermission(q, key);
}

Result<std::vector<Permission>> Repository::ListPermissions(db::Executor& q) {
  auto rows = q.Query(
      "SELECT " + kPermissionColumns + " FROM permissions ORDER BY id");
  if (!rows) return Fail(rows.error());
  std::vector<Permission> out;
  for (const auto& r : *rows) out.push_back(readPermission(r));
  return out;
}

Result<std::optional<Role>> Repository::FindRoleByName(db::Executor& q, std::string_view name) {
  return findRole(q, "r.name = $1", {name});
}
Result<std::optional<Role>> Repository::FindRoleByID(db::Executor& q, uint64_t id) {
  return findRole(q, "r.id = $1", {id});
}

Result<std::vector<Role>> Repository::ListRoles(db::Executor& q) {
  auto rows = q.Query("SELECT " + kRoleColumns +
                         " FROM roles r WHERE r.is_system = FALSE ORDER BY r.id");
  if (!rows) return Fail(rows.error());
  std::vector<Role> out;
  for (const auto& r : *rows) out.push_back(readRole(r));
  // Pointers into `out` are taken in a separate loop once it is full, because growth of the vector
  // would move the roles.
  std::vector<Role*> ptrs;
  for (auto& r : out) ptrs.push_back(&r);
  if (auto st = loadPermissions(q, ptrs); !st) return Fail(st.error());
  return out;
}

Result<uint64_t> Repository::InsertRole(db::Executor& q, std::string_view name,
                                        std::string_view description, uint64_t created_by_id,
                                        bool is_system) {
  auto row = q.QueryRow(
      "INSERT INTO roles (name, description, created_by_id, is_system, created_at, updated_at) "
      "VALUES ($1, $2, $3, $4, NOW(), NOW()) RETURNING id",
      {name, description, created_by_id, is_system});
  if (!row) return Fail(row.error());
  return uint64_t(row->Int64(0));
}

Status Repository::UpdateRole(db::Executor& q, uint64_t id, std::string_view name,
                              std::string_view description) {
  return exec(q, "UPDATE roles SET name = $2, description = $3, updated_at = NOW() WHERE id = $1",
              {id, name, description});
}

// Deletes the old links and then inserts the new set, so outside a transaction a failed insert
// would leave the role with no permissions. An empty list is valid and clears the role. For role 7
// and ids {3, 3, 5}, unnest yields (7,3), (7,3), (7,5), and ON CONFLICT skips a repeat that breaks
// a unique key. It does not cover an unknown permission id, where a foreign-key violation would
// still be an error.
Status Repository::ReplaceRolePermissions(db::Executor& q, uint64_t role_id,
                                          const std::vector<uint64_t>& permission_ids) {
  if (auto st = exec(q, "DELETE FROM role_permissions WHERE role_id = $1", {role_id}); !st) {
    return st;
  }
  if (permission_ids.empty()) return Ok();
  return exec(q,
              "INSERT INTO role_permissions (role_id, permission_id) "
              "SELECT $1, unnest($2::bigint[]) ON CONFLICT DO NOTHING",
              {role_id, db::IdArray(permission_ids)});
}

Status Repository::LinkRolePermission(db::Executor& q, uint64_t role_id, uint64_t permission_id) {
  return exec(q,
              "INSERT INTO role_permissions (role_id, permission_id) VALUES ($1, $2) "
              "ON CONFLICT DO NOTHING",
              {role_id, permission_id});
}

Status Repository::ClearRolePermissions(db::Executor& q, uint64_t role_id) {
  return exec(q, "DELETE FROM role_permissions WHERE role_id = $1", {role_id});
}

// Removes the roles row alone. Links in role_permissions and user_roles are not handled by this
// statement; ClearRolePermissions and CountRoleHolders deal with those.
Status Repository::DeleteRole(db::Executor& q, uint64_t role_id) {
  return exec(q, "DELETE FROM roles WHERE id = $1", {role_id});
}

// There is no join to users, so links of soft-deleted and system users count too. The number can
// therefore exceed what CountUsersWithPermission reports for a permission of this role.
Result<int64_t> Repository::CountRoleHolders(db::Executor& q, uint64_t role_id) {
  auto row = q.QueryRow("SELECT COUNT(*) FROM user_roles WHERE role_id = $1", {role_id});
  if (!row) return Fail(row.error());
  return row->Int64(0);
}

// Takes the role out of ListRoles, which filters on the flag, while FindRoleByName and
// FindRoleByID still return it.
Status Repository::MarkRoleSystem(db::Executor& q, uint64_t role_id) {
  return exec(q, "UPDATE roles SET is_system = TRUE, updated_at = NOW() WHERE id = $1",
              {role_id});
}

Result<std::optional<User>> Repository::FindActiveUserByEmail(db::Executor& q, std::string_view email) {
  return findUser(q, "u.email = $1 AND u.deleted_at IS NULL", {email}, false);
}
// Several deleted accounts can share an address, and the descending order picks the one with the
// highest id: of deleted rows 4 and 9, the answer is 9.
Result<std::optional<User>> Repository::FindDeletedUserByEmail(db::Executor& q, std::string_view email) {
  return findUser(q, "u.email = $1 AND u.deleted_at IS NOT NULL ORDER BY u.id DESC", {email},
                  false);
}
Result<std::optional<User>> Repository::FindActiveUserByID(db::Executor& q, uint64_t id) {
  return findUser(q, "u.id = $1 AND u.deleted_at IS NULL", {id}, false);
}
// Use it inside a transaction before a check that a later write depends on; without one the lock
// ends with the statement. A second caller waits here until the first transaction ends.
Result<std::optional<User>> Repository::LockActiveUser(db::Executor& q, uint64_t id) {
  return findUser(q, "u.id = $1 AND u.deleted_at IS NULL", {id}, false, " FOR UPDATE");
}
Result<std::optional<User>> Repository::GetUserByIDWithAccess(db::Executor& q, uint64_t id) {
  return findUser(q, "u.id = $1 AND u.deleted_at IS NULL", {id}, true);
}
Result<std::optional<User>> Repository::GetUserByEmailWithAccess(db::Executor& q, std::string_view email) {
  return findUser(q, "u.email = $1 AND u.deleted_at IS NULL", {email}, true);
}

// Runs three queries at most: users, their roles, and the permissions of those roles. As in
// ListRoles, addresses are taken only when `out` has stopped growing.
Result<std::vector<User>> Repository::ListUsersWithAccess(db::Executor& q) {
  auto rows = q.Query("SELECT " + kUserColumns +
                         " FROM users u WHERE u.is_system = FALSE AND u.deleted_at IS NULL "
                         "ORDER BY u.id");
  if (!rows) return Fail(rows.error());
  std::vector<User> out;
  for (const auto& r : *rows) out.push_back(readUser(r));
  std::vector<User*> ptrs;
  for (auto& u : out) ptrs.push_back(&u);
  if (auto st = loadAccess(q, ptrs); !st) return Fail(st.error());
  return out;
}

// The id breaks ties between equal names, which keeps the order stable from call to call.
Result<std::vector<StaffMember>> Repository::ListStaff(db::Executor& q) {
  auto rows = q.Query(
      "SELECT id, name FROM users WHERE is_system = FALSE AND deleted_at IS NULL "
      "ORDER BY name, id");
  if (!rows) return Fail(rows.error());
  std::vector<StaffMember> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(StaffMember{uint64_t(r.Int64(0)), r.Text(1)});
  return out;
}

Result<uint64_t> Repository::InsertUser(db::Executor& q, std::string_view email, std::string_view name,
                                        std::string_view phone, std::string_view password_hash,
                                        bool password_change_required, bool is_system) {
  return insertUser(q, email, name, phone, password_hash, password_change_required, is_system);
}

// Brings the deleted row back under its old id, so rows that refer to the user still fit. The
// must-change flag is set unconditionally, so the password given here is temporary. Roles are left
// as they are; ReplaceUserRoles sets them.
Status Repository::RestoreUser(db::Executor& q, uint64_t id, std::string_view name,
                               std::string_view phone, std::string_view password_hash) {
  auto r = q.Exec(
      "UPDATE users SET deleted_at = NULL, name = $2, phone = $3, password_hash = $4, "
      "password_change_required = TRUE, updated_at = NOW() WHERE id = $1",
      {id, name, phone, password_hash});
  if (!r) return Fail(r.error());
  return Ok();
}

// Follows the same delete-then-insert pattern as ReplaceRolePermissions, with the same need for a
// transaction; an empty list leaves the user without roles.
Status Repository::ReplaceUserRoles(db::Executor& q, uint64_t user_id,
                                    const std::vector<uint64_t>& role_ids) {
  if (auto st = exec(q, "DELETE FROM user_roles WHERE user_id = $1", {user_id}); !st) return st;
  if (role_ids.empty()) return Ok();
  return exec(q,
              "INSERT INTO user_roles (user_id, role_id) SELECT $1, unnest($2::bigint[]) "
              "ON CONFLICT DO NOTHING",
              {user_id, db::IdArray(role_ids)});
}

Status Repository::LinkUserRole(db::Executor& q, uint64_t user_id, uint64_t role_id) {
  return exec(q,
              "INSERT INTO user_roles (user_id, role_id) VALUES ($1, $2) ON CONFLICT DO NOTHING",
              {user_id, role_id});
}

// Answers 1 when the link existed and 0 when the user did not hold the role, so callers can tell a
// real removal from a no-op.
Result<int64_t> Repository::UnlinkUserRole(db::Executor& q, uint64_t user_id, uint64_t role_id) {
  return q.Exec("DELETE FROM user_roles WHERE user_id = $1 AND role_id = $2", {user_id, role_id});
}

Result<int64_t> Repository::CountUserRoles(db::Executor& q, uint64_t user_id) {
  auto row = q.QueryRow("SELECT COUNT(*) FROM user_roles WHERE user_id = $1", {user_id});
  if (!row) return Fail(row.error());
  return row->Int64(0);
}

Result<std::vector<uint64_t>> Repository::UserRoleIDs(db::Executor& q, uint64_t user_id) {
  auto rows =
      q.Query("SELECT role_id FROM user_roles WHERE user_id = $1 ORDER BY role_id", {user_id});
  if (!rows) return Fail(rows.error());
  std::vector<uint64_t> out;
  for (const auto& r : *rows) out.push_back(uint64_t(r.Int64(0)));
  return out;
}

// Answers 0 for an unknown, deleted or system user alike; the filter sits in the UPDATE itself, so
// no separate check can go stale before the write.
Result<int64_t> Repository::UpdateUserProfile(db::Executor& q, uint64_t id, std::string_view name,
                                              std::string_view phone) {
  return q.Exec(
      "UPDATE users SET name = $2, phone = $3, updated_at = NOW() WHERE id = $1 AND "
      "deleted_at IS NULL AND is_system = FALSE",
      {id, name, phone});
}

Status Repository::UpdatePhone(db::Executor& q, uint64_t id, std::string_view phone) {
  return exec(q, "UPDATE users SET phone = $2, updated_at = NOW() WHERE id = $1", {id, phone});
}

// A system user disappears from the user and staff lists, from CountUsers and from the look-ups by
// permission, and UpdateUserProfile no longer touches him. The look-ups by e-mail or id still find
// him.
Status Repository::MarkUserSystem(db::Executor& q, uint64_t id) {
  return exec(q, "UPDATE users SET is_system = TRUE, updated_at = NOW() WHERE id = $1", {id});
}

Status Repository::ClearUserRoles(db::Executor& q, uint64_t user_id) {
  return exec(q, "DELETE FROM user_roles WHERE user_id = $1", {user_id});
}

// The row stays in the table and only gains a deletion time, which a second call does not move.
// Roles and tokens are separate tables and remain until their own methods clear them.
Status Repository::SoftDeleteUser(db::Executor& q, uint64_t user_id) {
  return exec(q, "UPDATE users SET deleted_at = NOW() WHERE id = $1 AND deleted_at IS NULL",
              {user_id});
}

// The flag is written in both directions: the default false also clears a must-change mark set
// earlier, for instance by RestoreUser.
Result<int64_t> Repository::SetPassword(db::Executor& q, uint64_t user_id,
                                        std::string_view password_hash, bool change_required) {
  return q.Exec(
      "UPDATE users SET password_hash = $2, password_change_required = $3, updated_at = NOW() "
      "WHERE id = $1 AND deleted_at IS NULL",
      {user_id, password_hash, change_required});
}

Result<int64_t> Repository::CountUsers(db::Executor& q) {
  auto row =
      q.QueryRow("SELECT COUNT(*) FROM users WHERE is_system = FALSE AND deleted_at IS NULL");
  if (!row) return Fail(row.error());
  return row->Int64(0);
}

// DISTINCT matters because the joins give one row for each role that grants the key: a user with
// two such roles appears twice but counts once.
Result<int64_t> Repository::CountUsersWithPermission(db::Executor& q, std::string_view key) {
  auto row = q.QueryRow(
      "SELECT COUNT(DISTINCT u.id) FROM users u JOIN user_roles ur ON ur.user_id = u.id "
      "JOIN role_permissions rp ON rp.role_id = ur.role_id "
      "JOIN permissions p ON p.id = rp.permission_id "
      "WHERE p.key = $1 AND u.is_system = FALSE AND u.deleted_at IS NULL",
      {key});
  if (!row) return Fail(row.error());
  return row->Int64(0);
}

// Each address appears once however many roles grant the key. No order is requested, so callers
// must not rely on one.
Result<std::vector<std::string>> Repository::GetEmailsByPermission(db::Executor& q, std::string_view key) {
  auto rows = q.Query(
      "SELECT DISTINCT u.email FROM users u JOIN user_roles ur ON ur.user_id = u.id "
      "JOIN roles r ON r.id = ur.role_id JOIN role_permissions rp ON rp.role_id = r.id "
      "JOIN permissions p ON p.id = rp.permission_id "
      "WHERE p.key = $1 AND u.is_system = FALSE AND u.deleted_at IS NULL",
      {key});
  if (!rows) return Fail(rows.error());
  std::vector<std::string> out;
  for (const auto& r : *rows) out.push_back(r.Text(0));
  return out;
}

// The last condition also drops users whose phone is NULL, since comparing NULL with an empty
// string is not true in SQL. Users who share a number yield a single entry.
Result<std::vector<std::string>> Repository::GetPhonesByPermission(db::Executor& q, std::string_view key) {
  auto rows = q.Query(
      "SELECT DISTINCT u.phone FROM users u JOIN user_roles ur ON ur.user_id = u.id "
      "JOIN roles r ON r.id = ur.role_id JOIN role_permissions rp ON rp.role_id = r.id "
      "JOIN permissions p ON p.id = rp.permission_id "
      "WHERE p.key = $1 AND u.is_system = FALSE AND u.deleted_at IS NULL AND u.phone != ''",
      {key});
  if (!rows) return Fail(rows.error());
  std::vector<std::string> out;
  for (const auto& r : *rows) out.push_back(r.Text(0));
  return out;
}

Status Repository::InsertRefreshToken(db::Executor& q, uint64_t user_id,
                                      std::string_view token_hash, Instant expires_at) {
  return exec(q,
              "INSERT INTO refresh_tokens (user_id, token_hash, expires_at, created_at) "
              "VALUES ($1, $2, $3::timestamptz, NOW())",
              {user_id, token_hash, db::InstantParam(expires_at)});
}

// The expiry test is strict: a token that expires at 12:00:00 is accepted at 11:59:59 and refused
// at 12:00:00. The row is not locked, so another request may revoke it right after; the count from
// RevokeRefreshToken decides who really used it.
Result<std::optional<TokenRow>> Repository::FindValidRefreshToken(db::Executor& q,
                                                                  std::string_view token_hash,
                                                                  Instant now) {
  auto row = q.QueryOptional(
      "SELECT id, user_id FROM refresh_tokens WHERE token_hash = $1 AND revoked_at IS NULL "
      "AND expires_at > $2::timestamptz LIMIT 1",
      {token_hash, db::InstantParam(now)});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<TokenRow>();
  return std::optional<TokenRow>(TokenRow{uint64_t((*row)->Int64(0)), uint64_t((*row)->Int64(1))});
}

// When two requests revoke the same id at once, the second waits for the row, sees revoked_at set
// and changes nothing.
Result<int64_t> Repository::RevokeRefreshToken(db::Executor& q, uint64_t id, Instant now) {
  return q.Exec(
      "UPDATE refresh_tokens SET revoked_at = $2::timestamptz WHERE id = $1 AND revoked_at IS NULL",
      {id, db::InstantParam(now)});
}

// Rows already revoked are skipped, so their first revocation time is kept.
Status Repository::RevokeAllUserRefreshTokens(db::Executor& q, uint64_t user_id, Instant now) {
  return exec(q,
              "UPDATE refresh_tokens SET revoked_at = $2::timestamptz WHERE user_id = $1 AND "
              "revoked_at IS NULL",
              {user_id, db::InstantParam(now)});
}

Status Repository::DeleteUserRefreshTokens(db::Executor& q, uint64_t user_id) {
  return exec(q, "DELETE FROM refresh_tokens WHERE user_id = $1", {user_id});
}

// Revoked tokens go at once, whatever their expiry. A token whose expiry equals `now` is already
// refused by FindValidRefreshToken but, unless revoked, survives this pass and goes in a later
// one.
Result<int64_t> Repository::DeleteExpiredRefreshTokens(db::Executor& q, Instant now) {
  return q.Exec(
      "DELETE FROM refresh_tokens WHERE expires_at < $1::timestamptz OR revoked_at IS NOT NULL",
      {db::InstantParam(now)});
}

Status Repository::DeleteUserResetTokens(db::Executor& q, uint64_t user_id) {
  return exec(q, "DELETE FROM password_reset_tokens WHERE user_id = $1", {user_id});
}

// Used and expired rows count as taken, whoever owns them. ClaimResetToken searches by hash alone,
// without a user, so a hash shared by two users would make it unclear whose password is being
// reset.
Result<bool> Repository::ResetTokenHashTaken(db::Executor& q, std::string_view token_hash) {
  auto row =
      q.QueryOptional("SELECT 1 FROM password_reset_tokens WHERE token_hash = $1", {token_hash});
  if (!row) return Fail(row.error());
  return row->has_value();
}

// Adds a row without touching earlier ones; to leave a user with one working PIN, call
// DeleteUserResetTokens first in the same transaction.
Status Repository::InsertResetToken(db::Executor& q, uint64_t user_id,
                                    std::string_view token_hash, Instant expires_at) {
  return exec(q,
              "INSERT INTO password_reset_tokens (user_id, token_hash, expires_at, created_at, "
              "updated_at) VALUES ($1, $2, $3::timestamptz, NOW(), NOW())",
              {user_id, token_hash, db::InstantParam(expires_at)});
}

// Checks and marks in one statement, so nothing can slip in between. With expiry at 10:15:00, a
// claim at 10:14:00 sets used_at and answers the row; a repeat at 10:14:30 finds used_at filled
// and answers nothing, as does a first try at 10:15:00. The user id in the answer tells the caller
// whose password to change. Rolling the transaction back also undoes the claim, and the PIN works
// again until it expires.
Result<std::optional<TokenRow>> Repository::ClaimResetToken(db::Executor& q,
                                                            std::string_view token_hash,
                                                            Instant now) {
  auto row = q.QueryOptional(
      "UPDATE password_reset_tokens SET used_at = $2::timestamptz, updated_at = NOW() "
      "WHERE token_hash = $1 AND used_at IS NULL AND expires_at > $2::timestamptz "
      "RETURNING id, user_id",
      {token_hash, db::InstantParam(now)});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<TokenRow>();
  return std::optional<TokenRow>(TokenRow{uint64_t((*row)->Int64(0)), uint64_t((*row)->Int64(1))});
}

// The delete comes first so that the new key is the user's only one, which FindRecoveryKeyHash
// relies on by searching on the user id alone. Both steps belong in one transaction, or a failed
// insert would leave the user without a key. The wrapped text names the step that failed.
Status Repository::ReplaceRecoveryKey(db::Executor& q, uint64_t user_id, std::string_view key_hash) {
  if (auto st = exec(q, "DELETE FROM recovery_keys WHERE user_id = $1", {user_id}); !st) {
    return Fail(st.error().Wrap("delete recovery key"));
  }
  if (auto st = exec(q,
                     "INSERT INTO recovery_keys (user_id, key_hash, created_at, updated_at) "
                     "VALUES ($1, $2, NOW(), NOW())",
                     {user_id, key_hash});
      !st) {
    return Fail(st.error().Wrap("create recovery key"));
  }
  return Ok();
}

// Comparing the hash as well as the user protects a newer key: if the caller read hash A and
// ReplaceRecoveryKey has since stored B, the delete matches nothing and B stays.
Result<int64_t> Repository::ClaimRecoveryKey(db::Executor& q, uint64_t user_id,
                                             std::string_view key_hash) {
  return q.Exec("DELETE FROM recovery_keys WHERE user_id = $1 AND key_hash = $2",
                {user_id, key_hash});
}

// Only reads, so the key is not used up; an empty optional means that the user has none. Follow it
// with ClaimRecoveryKey and act only when that answers 1.
Result<std::optional<std::string>> Repository::FindRecoveryKeyHash(db::Executor& q, uint64_t user_id) {
  auto row = q.QueryOptional("SELECT key_hash FROM recovery_keys WHERE user_id = $1", {user_id});
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>((*row)->Text(0));
}

}  // namespace dorvex::identity
