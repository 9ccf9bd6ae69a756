#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "desktop/config.hpp"

namespace dorvex::desktop {

// The password database roles had before each install got its own. A setting (environment
// DORVEX_LEGACY_DB_PASSWORD) whose default is the value those builds used; never logged.
std::string legacyDBPassword();

// The server binaries: DORVEX_PG_BINARIES, ../Resources/postgres and postgres beside the
// executable (each holding bin/pg_ctl), then the system's PostgreSQL 15. Empty when none.
std::filesystem::path findPGBinaries();

// Refuses a cluster whose PG_VERSION names another major version than the binaries in
// `bin_dir` (its postgres --version); such a cluster is never touched. No cluster: Ok.
Status checkClusterVersion(const std::filesystem::path& bin_dir,
                           const std::filesystem::path& cluster_dir);

// "SHOW server_encoding" must say UTF8. Otherwise fails with kind kUnprocessable (and only
// then): "this hotel database is not UTF-8: it uses X (made by an early test build); start
// with a new data folder". Connection failures: "check database: …".
Status checkDatabaseEncoding(const std::string& database_url);

// Moves the role from the legacy password to config.db.password, then clears legacy_password
// and saves config.json. The new password travels only as a SCRAM verifier computed here, so
// it cannot appear in a server log.
Status rotateDBPassword(const std::string& legacy_url, installConfig& config,
                        const std::filesystem::path& data_dir);

}  // namespace dorvex::desktop
