#include "desktop/power.hpp"

#include "core/log/logger.hpp"

namespace dorvex::desktop {

std::unique_ptr<Keeper> Keeper::New() {
  return std::make_unique<Keeper>(
      [](std::string_view why) { return platform::HoldSleep("Dorvex Hotel", why); },
      platform::SleepInhibitorAvailable());
}

Status Keeper::Set(bool on, std::string_view reason) {
  std::lock_guard lock(mu_);
  if (!on) {
    release_.reset();
    return Ok();
  }
  if (release_) return Ok();
  if (!available_) {
    if (!told_unavailable_) {
      told_unavailable_ = true;
      log::Line("⚠️  No logind on this computer: it may go to sleep while LAN mode is on");
    }
    return Ok();
  }
  auto hold = hold_(reason);
  if (!hold) return std::unexpected(hold.error());
  release_ = std::move(*hold);
  return Ok();
}

bool Keeper::Awake() const {
  std::lock_guard lock(mu_);
  return release_ != nullptr;
}

}  // namespace dorvex::desktop
