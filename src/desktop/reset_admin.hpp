#pragma once

#include <string>

#include "core/error.hpp"

namespace dorvex::desktop {

// --reset-admin: sets a new password for the user with `email` (signing them out everywhere)
// and issues a new recovery key, over the install's database. Answers the text to print.
Result<std::string> resetAdmin(const std::string& database_url, const std::string& email,
                               const std::string& password);

}  // namespace dorvex::desktop
