#pragma once

#include <atomic>
#include <string>

#include "core/error.hpp"

namespace dorvex::platform {

// True when standard input is a terminal.
bool StdinIsConsole();

// Reads one line from standard input without echoing it (the terminal's settings are put back
// afterwards, also when the read is abandoned). Returns the line without its end-of-line
// characters. Gives up with kUnavailable "interrupted" once `cancel` becomes true, and fails
// with kNotFound "end of input" when input ends before anything was read.
Result<std::string> ReadSecretLine(const std::atomic<bool>& cancel);

// Reads one line from standard input as it is (no terminal handling), same results.
Result<std::string> ReadPlainLine(const std::atomic<bool>& cancel);

}  // namespace dorvex::platform
