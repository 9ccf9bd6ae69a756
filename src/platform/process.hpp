#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"

namespace dorvex::platform {

// Starts this program's own executable again with `args` (program name not included), with
// standard output and error passed on and no other descriptor; does not wait for it.
Status Relaunch(const std::vector<std::string>& args);

}  // namespace dorvex::platform

namespace dorvex::platform {

struct CommandResult {
  int exit_code = -1;  // -1 when ended by a signal
  std::string output;  // standard output and error together
};

// Runs argv[0] (an absolute path) with `args`, a minimal environment (PATH, LC_ALL=C; nothing
// of ours), standard input from /dev/null and no other descriptor of ours; waits and collects
// its output.
Result<CommandResult> RunCapture(const std::vector<std::string>& argv);

}  // namespace dorvex::platform
