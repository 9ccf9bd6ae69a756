/*
 * Keeps the computer awake by asking logind over the system bus for an inhibitor. Each call opens
 * its own bus connection and drops it on return; only the descriptor received from logind lives
 * on, inside the hold given to the caller.
 */
#include "platform/power.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace dorvex::platform {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";

struct BusCloser {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

Result<Bus> openSystemBus() {
  sd_bus* raw = nullptr;
  int r = sd_bus_open_system(&raw);
  if (r < 0) {
    return Fail(ErrorKind::kUnavailable, "system bus: " + std::string(strerror(-r)));
  }
  return Bus(raw);
}

// Picks the most telling text: the bus message, then the error name, then the errno text for r,
// which is negative on failure. The result is a copy, so it stays valid after the error is freed.
std::string callError(const sd_bus_error& e, int r) {
  if (e.message) return e.message;
  if (e.name) return e.name;
  return strerror(-r);
}

// logind answers with one end of a pipe; the hold lasts while this descriptor stays open.
class LogindHold : public SleepHold {
 public:
  // Takes ownership of fd; nothing else may close it.
  explicit LogindHold(int fd) : fd_(fd) {}
  ~LogindHold() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

bool SleepInhibitorAvailable() {
  auto bus = openSystemBus();
  if (!bus) return false;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner", &err, &reply, "s", kLogind);
  // Stays 0 when the call fails, so a bus error reads as "not available".
  int has = 0;
  if (r >= 0) sd_bus_message_read(reply, "b", &has);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&err);
  return has != 0;
}

Result<std::unique_ptr<SleepHold>> HoldSleep(std::string_view who, std::string_view why) {
  auto bus = openSystemBus();
  if (!bus) return std::unexpected(bus.error());
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // The bus call needs null-terminated strings, which a string_view does not promise.
  const std::string who_s(who), why_s(why);
  int r = sd_bus_call_method(bus->get(), kLogind, "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "Inhibit", &err, &reply, "ssss",
                             "sleep:idle", who_s.c_str(), why_s.c_str(), "block");
  if (r < 0) {
    std::string text = callError(err, r);
    // Only a service that is absent from the bus counts as unavailable; a refusal by logind, for
    // instance, is kInternal. The check must come before err is freed.
    const bool missing = sd_bus_error_has_name(&err, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                         sd_bus_error_has_name(&err, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
    return Fail(missing ? ErrorKind::kUnavailable : ErrorKind::kInternal, "logind: " + text);
  }
  int fd = -1;
  r = sd_bus_message_read(reply, "h", &fd);
  // The descriptor belongs to the message; a copy of our own outlives it.
  int own = r >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
  sd_bus_message_unref(reply);
  // Reached with -1 either because the reply held no descriptor (r < 0) or because the copy
  // failed.
  if (own < 0) {
    return Fail(ErrorKind::kInternal,
                "logind: no inhibitor descriptor: " + std::string(strerror(r < 0 ? -r : errno)));
  }
  return std::unique_ptr<SleepHold>(new LogindHold(own));
}

}  // namespace dorvex::platform
