#pragma once

#include <string>

#include "core/error.hpp"

namespace dorvex::desktop {

struct ResetAdminResult {
  std::string email;         // as stored
  std::string recovery_key;  // the new one, shown once
};

// --reset-admin: sets a new password for the user with `email` (signing them out everywhere)
// and issues a new recovery key, over the install's database.
Result<ResetAdminResult> resetAdmin(const std::string& database_url, const std::string& email,
                                    const std::string& password);

}  // namespace dorvex::desktop
