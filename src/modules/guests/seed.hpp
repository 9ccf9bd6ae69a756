#pragma once

#include "core/db/database.hpp"
#include "core/error.hpp"

namespace dorvex::guests {

// Eight sample guests for a demonstration database, each created only when no guest has its
// identity number; a failed look-up skips the guest.
Status SeedSampleGuests(db::Database& db);

}  // namespace dorvex::guests
