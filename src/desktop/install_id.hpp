#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace dorvex::desktop {

// The install id kept in `install-id` of the data directory (a UUID and a line feed, 0600).
// A missing, unreadable or empty file gets a new random id; failure "save install id: …".
Result<std::string> InstallID(const std::filesystem::path& data_dir);

}  // namespace dorvex::desktop
