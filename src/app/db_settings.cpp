/*
 * Settles the database pool's timeouts and time zone from the given options and the environment.
 * ServerPoolOptions works on its own copy of the options and stops at the first bad duration, so
 * the caller gets either a complete set or an error. It asks BusinessTimeZone for a zone only when
 * the options name none.
 */
#include "app/db_settings.hpp"

#include "core/log/logger.hpp"
#include "core/values/clock.hpp"
#include "core/values/duration.hpp"
#include "core/values/text.hpp"

namespace dorvex::app {

std::string BusinessTimeZone(std::string_view scheduler_tz) {
  if (scheduler_tz.empty()) return MachineTimeZone();
  if (KnownTimeZone(scheduler_tz)) return std::string(scheduler_tz);
  log::Line("[scheduler] invalid SCHEDULER_TZ " + text::Quote(scheduler_tz) +
            ", using local time: unknown time zone " + std::string(scheduler_tz));
  return MachineTimeZone();
}

Result<db::PoolOptions> ServerPoolOptions(db::PoolOptions base,
                                          const std::function<std::string(const char*)>& env) {
  struct Timeout {
    const char* name;
    std::chrono::milliseconds* value;
  };
  // Each entry points into base, so the loop writes straight to the field; a blank variable leaves
  // the value it had.
  for (const auto& t : {Timeout{"DB_STATEMENT_TIMEOUT", &base.statement_timeout},
                        Timeout{"DB_LOCK_TIMEOUT", &base.lock_timeout},
                        Timeout{"DB_IDLE_IN_TRANSACTION_TIMEOUT",
                                &base.idle_in_transaction_timeout}}) {
    std::string text = text::Trim(env(t.name));
    if (text.empty()) continue;
    auto d = ParseDuration(text);
    if (!d || d->count() < 0) {
      return Fail(ErrorKind::kInvalidInput,
                  std::string(t.name) + ": invalid duration " + text::Quote(text));
    }
    *t.value = std::chrono::duration_cast<std::chrono::milliseconds>(*d);
  }
  if (base.time_zone.empty()) base.time_zone = BusinessTimeZone(text::Trim(env("SCHEDULER_TZ")));
  return base;
}

}  // namespace dorvex::app
