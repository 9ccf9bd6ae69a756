#pragma once

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/values/date.hpp"

namespace dorvex::reservations {

// Sample stays around `now` for a demonstration database: guest n in room n for the first six
// guests and rooms. A stay already stored for that guest, room and check-in is skipped, and so is
// one whose room is taken for those dates (a second run moves the times, and must not double
// book). Without users, rooms or guests it logs why and does nothing.
Status SeedSampleReservations(db::Database& db, Instant now);

}  // namespace dorvex::reservations
