#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/error.hpp"
#include "platform/power.hpp"

namespace dorvex::desktop {

// Keeps the computer from sleeping while it serves other computers. At most one hold at a
// time; mu_ guards it. Without a sleep service the keeper holds nothing and says so once.
class Keeper {
 public:
  using HoldFn = std::function<Result<std::unique_ptr<platform::SleepHold>>(std::string_view why)>;

  // A keeper over the system's sleep service, or one that does nothing when there is none.
  static std::unique_ptr<Keeper> New();
  Keeper(HoldFn hold, bool available) : hold_(std::move(hold)), available_(available) {}

  // on and nothing held: ask for a hold; on and held: nothing; off: end the hold if any.
  Status Set(bool on, std::string_view reason);
  bool Awake() const;

 private:
  HoldFn hold_;
  bool available_;
  mutable std::mutex mu_;
  std::unique_ptr<platform::SleepHold> release_;  // the current hold, empty when none
  bool told_unavailable_ = false;
};

}  // namespace dorvex::desktop
