#pragma once

#include "core/db/database.hpp"
#include "core/error.hpp"

namespace dorvex::testing {

// Until the reservations module is part of the program: the columns of guests, reservations and
// reservation_rooms that room reads use, created only where those tables do not exist yet, so
// the real schema wins once it is there.
Status CreateStandInReservationTables(db::Database& db);

}  // namespace dorvex::testing
