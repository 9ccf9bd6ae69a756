#pragma once

#include "modules/billing/repository.hpp"

namespace dorvex::app {

// The point of sale's orders that were not charged to a bill, as rows of the unified bill list.
// Until the orders' table exists the source adds nothing.
billing::UnifiedSource PosOrdersBillSource();

}  // namespace dorvex::app
