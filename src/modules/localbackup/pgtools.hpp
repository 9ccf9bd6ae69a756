#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "modules/localbackup/model.hpp"

namespace dorvex::localbackup {

// pg_dump and pg_restore from `folder`/bin. They start by posix_spawn with an argument list and
// an environment of their own: no variable of this process reaches them, and the password goes
// through a password file (0600) that is removed when the tool ends.
class PGTools {
 public:
  explicit PGTools(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Each tool answers --version.
  Status Check() const;
  // A custom-format dump to `target` (written as target.part, flushed, then renamed).
  Status Dump(const Conn& conn, const std::filesystem::path& target,
              const std::filesystem::path& scratch) const;
  // The number of " TABLE DATA " entries pg_restore lists for the dump.
  Result<int> Verify(const std::filesystem::path& dump) const;
  // Replaces the database's contents with the dump's in one transaction: on failure nothing
  // has changed.
  Status Restore(const Conn& conn, const std::filesystem::path& dump,
                 const std::filesystem::path& scratch) const;

  std::filesystem::path Tool(std::string_view name) const;

 private:
  std::filesystem::path folder_;
};

// The first folder holding working client tools: DORVEX_PGTOOLS, pgtools beside the
// executable, ../Resources/pgtools, then the system's PostgreSQL client folders.
Result<std::filesystem::path> FindPGTools(const std::filesystem::path& exe_dir);

}  // namespace dorvex::localbackup
