#pragma once

#include <string>

#include "core/error.hpp"

namespace dorvex::app {

// Loads KEY=VALUE lines from a file into the environment. Values already set in the
// environment win. Supports comments, `export`, and single or double quotes.
Status LoadDotEnv(const std::string& path = ".env");

}  // namespace dorvex::app
