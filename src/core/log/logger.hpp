#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace dorvex::log {

// The process logger: each line gets the local date and time in front ("2026/12/15 09:30:01 ")
// and goes to every sink. Until a sink is installed, lines go to standard error. A caller never
// waits on an output another thread is writing to; while the output is blocked, lines beyond a
// backlog of 1 MiB are dropped and counted in the next line written.
using Sink = std::function<void(std::string_view line)>;

void SetSink(Sink sink);  // replaces the sinks; nullptr restores standard error
void Line(std::string_view message);

// "2026/12/15 09:30:01 " for the current local time.
std::string Prefix();

}  // namespace dorvex::log
