#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/error.hpp"

namespace dorvex::platform {

// Whether a TCP listener could be opened on 127.0.0.1:port right now. Address reuse is set as
// the real listeners set it, so a port whose old connections linger in TIME_WAIT counts as free.
bool CanListenOnLoopback(uint16_t port);

// GET http://127.0.0.1:port/path; answers the status code. The whole exchange is bounded by
// `timeout`.
Result<int> LoopbackHttpGet(uint16_t port, const std::string& path,
                            std::chrono::milliseconds timeout);

}  // namespace dorvex::platform
