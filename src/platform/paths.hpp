#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace dorvex::platform {

// True when this process runs with the administrator's rights.
bool IsAdministrator();

// The per-user folder for application data of `app`: $XDG_DATA_HOME/app, else
// ~/.local/share/app. For the administrator, a system folder the database's unprivileged
// account can be given access to (/var/lib/<app in lower case>).
Result<std::filesystem::path> UserDataDir(std::string_view app);

// The running executable, symbolic links resolved; empty when it cannot be determined.
std::filesystem::path ExecutablePath();

}  // namespace dorvex::platform
