#pragma once

#include <memory>

#include "core/db/database.hpp"
#include "core/kit/background.hpp"
#include "core/values/clock.hpp"

// What every service is built from, handed over in one piece by the server assembly:
//
//   Service(kit::Deps deps) : deps_(std::move(deps)) {}
//   ... deps_.db->InTx(...); deps_.clock->Now(); deps_.background->Post("name", task);
//
// The database runs statements and transactions; the clock is the only "now" (rows are stamped
// from it, not from SQL now()); the background runner takes every effect that runs after a
// commit and only informs, so it never holds up or fails the request.
namespace dorvex::kit {

struct Deps {
  std::shared_ptr<db::Database> db;
  std::shared_ptr<const Clock> clock;
  std::shared_ptr<Background> background;
};

}  // namespace dorvex::kit
