#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "modules/localbackup/service.hpp"

namespace dorvex::desktop {

struct installConfig;

// The local backup service's settings for this data directory: backups and uploads in it, the
// client tools found (or why not, which only makes backups unavailable), the install's
// database, key and id, and a hotel-name reader that connects once, lazily.
localbackup::Config backupConfig(const std::filesystem::path& data_dir, const installConfig& c,
                                 const std::string& install_id, int db_port,
                                 const std::string& database_url);

}  // namespace dorvex::desktop
