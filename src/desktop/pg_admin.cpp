/*
 * Handles the checks around a PostgreSQL cluster: finding the server programs, comparing their
 * version with the cluster's, checking a database's encoding and replacing a role's old password.
 * The version check reads a file and runs a program, so it needs no running server, while the
 * encoding check and the password change connect through libpq. Connections and query results sit
 * in owning pointers, so they are released on early returns too.
 */
#include "desktop/pg_admin.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <vector>

#include "desktop/pg_server.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace dorvex::desktop {

namespace fs = std::filesystem;

namespace {

struct ConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;

struct ResultCloser {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultCloser>;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

Result<Conn> connect(const std::string& url) {
  Conn c(PQconnectdb(url.c_str()));
  if (!c) return Fail(ErrorKind::kUnavailable, "out of memory");
  // A failed attempt still yields a connection object, which holds the error text; the text is
  // copied out before Conn frees the object.
  if (PQstatus(c.get()) != CONNECTION_OK) {
    return Fail(ErrorKind::kUnavailable, trimmed(PQerrorMessage(c.get())));
  }
  return c;
}

bool hasPgCtl(const fs::path& dir) { return ::access((dir / "bin" / "pg_ctl").c_str(), X_OK) == 0; }

}  // namespace

std::string legacyDBPassword() {
  const char* v = std::getenv("DORVEX_LEGACY_DB_PASSWORD");
  return v != nullptr && v[0] != '\0' ? v : "vevari";
}

fs::path findPGBinaries() {
  std::vector<fs::path> candidates;
  if (const char* env = std::getenv("DORVEX_PG_BINARIES"); env != nullptr && env[0] != '\0') {
    candidates.emplace_back(env);
  }
  if (auto exe = platform::ExecutablePath(); !exe.empty()) {
    candidates.push_back(exe.parent_path() / ".." / "Resources" / "postgres");
    candidates.push_back(exe.parent_path() / "postgres");
  }
  for (const auto& c : candidates) {
    // The first folder with a runnable pg_ctl wins, so the environment variable goes before the
    // copies next to the executable.
    if (hasPgCtl(c)) return (c / "bin").lexically_normal();
  }
  return FindPgBinaries();
}

Status checkClusterVersion(const fs::path& bin_dir, const fs::path& cluster_dir) {
  std::ifstream in(cluster_dir / "PG_VERSION");
  // A folder without this file is taken as having no cluster yet, so there is nothing to compare.
  if (!in) return Ok();
  std::string cluster;
  std::getline(in, cluster);
  cluster = trimmed(cluster);
  auto r = platform::RunCapture({(bin_dir / "postgres").string(), "--version"});
  if (!r) return Fail(r.error().Wrap("postgres --version"));
  // "postgres (PostgreSQL) 15.8 (Debian 15.8-0+deb12u1)"
  static const std::regex kVersion(R"(\(PostgreSQL\) (\d+)(\.\d+)?)");
  std::smatch m;
  if (r->exit_code != 0 || !std::regex_search(r->output, m, kVersion)) {
    return Fail(ErrorKind::kInternal, "postgres --version: " + trimmed(r->output));
  }
  std::string server = m[1].str();
  // From version 10 the major version is one number: 15.8 gives 15. Before that it has two parts:
  // 9.6.24 gives 9 and .6, joined to 9.6, the form PG_VERSION uses.
  if (std::stoi(server) < 10 && m[2].matched) server += m[2].str();  // 9.6 and older
  if (cluster != server) {
    return Fail(ErrorKind::kUnprocessable,
                "the database in " + cluster_dir.string() + " was made by PostgreSQL " + cluster +
                    " and these server binaries are PostgreSQL " + server);
  }
  return Ok();
}

Status checkDatabaseEncoding(const std::string& database_url) {
  auto c = connect(database_url);
  if (!c) return Fail(c.error().Wrap("check database"));
  PgResult r(PQexec(c->get(), "SHOW server_encoding"));
  // PQresultStatus reports a fatal error for a null result, so a failed PQexec ends here as well.
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) {
    return Fail(ErrorKind::kInternal,
                "check database encoding: " + trimmed(PQerrorMessage(c->get())));
  }
  std::string encoding = PQgetvalue(r.get(), 0, 0);
  if (encoding == "UTF8") return Ok();
  return Fail(ErrorKind::kUnprocessable, "this hotel database is not UTF-8: it uses " + encoding +
                                             " (made by an early test build); start with a new "
                                             "data folder");
}

Status rotateDBPassword(const std::string& legacy_url, installConfig& config,
                        const fs::path& data_dir) {
  static const std::regex kPassword("^[A-Za-z0-9_-]{16,}$");
  static const std::regex kUser("^[a-z_][a-z0-9_]{0,62}$");
  // Checked before a connection is made, so bad values in the config leave the role as it was.
  if (!std::regex_match(config.db.password, kPassword) ||
      !std::regex_match(config.db.user, kUser)) {
    return Fail(ErrorKind::kInvalidInput, "config.json: unexpected database credentials");
  }
  auto c = connect(legacy_url);
  if (!c) return Fail(c.error().Wrap("rotate database password"));
  char* verifier = PQencryptPasswordConn(c->get(), config.db.password.c_str(),
                                         config.db.user.c_str(), "scram-sha-256");
  if (verifier == nullptr) {
    return Fail(ErrorKind::kInternal,
                "rotate database password: " + trimmed(PQerrorMessage(c->get())));
  }
  // Copied so that the libpq buffer can be freed at once, before any early return.
  std::string secret(verifier);
  PQfreemem(verifier);
  // The role name passed the pattern above; both parts are still quoted by libpq.
  char* ident = PQescapeIdentifier(c->get(), config.db.user.c_str(), config.db.user.size());
  char* literal = PQescapeLiteral(c->get(), secret.c_str(), secret.size());
  if (ident == nullptr || literal == nullptr) {
    // Either call may have failed alone, so whichever buffer exists is freed.
    if (ident) PQfreemem(ident);
    if (literal) PQfreemem(literal);
    return Fail(ErrorKind::kInternal,
                "rotate database password: " + trimmed(PQerrorMessage(c->get())));
  }
  // ALTER ROLE takes no query parameters, which is why the escaped parts are joined into the text.
  std::string sql = std::string("ALTER ROLE ") + ident + " PASSWORD " + literal;
  PQfreemem(ident);
  PQfreemem(literal);
  PgResult r(PQexec(c->get(), sql.c_str()));
  if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
    return Fail(ErrorKind::kInternal,
                "rotate database password: " + trimmed(PQerrorMessage(c->get())));
  }
  // Done only after the server accepted the change, so a failed ALTER ROLE leaves the flag and the
  // config file as they were.
  config.db.legacy_password = false;
  if (auto st = save(config, data_dir); !st) {
    // The role already has the new password: keeping the flag in memory set would be wrong.
    return st;
  }
  return Ok();
}

}  // namespace dorvex::desktop
