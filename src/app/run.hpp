#pragma once

#include <stop_token>

#include "app/options.hpp"
#include "core/error.hpp"

namespace dorvex::app {

// Loads the configuration, connects and migrates the database, assembles every service and
// route, and serves until `stop` is requested (then stops gracefully and returns Ok), or until
// a start-up step or the listener fails.
Status Run(std::stop_token stop, Options options);

}  // namespace dorvex::app
