#pragma once

#include <string>

#include "core/error.hpp"

namespace dorvex::app {

// The backup key for a restore: a line from standard input when it is not a console, else
// asked for without echo.
Result<std::string> ReadBackupKey();

// `dorvex-server --restore FILE`: restores the backup into the database of DATABASE_URL and the
// folder UPLOADS_DIR (default "uploads"), the key read from standard input. Refused while any
// other session uses that database (a server still running on it).
Status RestoreServer(const std::string& file);

}  // namespace dorvex::app
