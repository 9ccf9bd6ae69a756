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

namespace dorvex::platform {

struct SpawnResult {
  int exit_code = -1;  // -1 when ended by a signal
  std::string out;     // standard output
  std::string err;     // standard error
};

// Starts `argv[0]` (a path) by posix_spawn with exactly `argv` and exactly `env` (nothing of
// this process's environment), standard input from /dev/null and no other descriptor of ours;
// waits for it and collects both output streams.
Result<SpawnResult> Spawn(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env);

}  // namespace dorvex::platform
