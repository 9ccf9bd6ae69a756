#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/db/database.hpp"
#include "core/error.hpp"

namespace dorvex::app {

// The business time zone: SCHEDULER_TZ when it names a known zone, else the machine's zone. An
// unknown name is logged ("[scheduler] invalid SCHEDULER_TZ %q, using local time: …") and
// the machine's zone is used.
std::string BusinessTimeZone(std::string_view scheduler_tz);

// The server's pool settings: `base` (from Options) with the environment on top where it sets
// a value: DB_STATEMENT_TIMEOUT, DB_LOCK_TIMEOUT and DB_IDLE_IN_TRANSACTION_TIMEOUT as durations
// ("30s", "1500ms", "0" for the server's own setting), and the business time zone unless `base`
// names one. A malformed duration is an error naming the variable.
Result<db::PoolOptions> ServerPoolOptions(db::PoolOptions base,
                                          const std::function<std::string(const char*)>& env);

}  // namespace dorvex::app
