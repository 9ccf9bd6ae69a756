#pragma once

#include "core/db/database.hpp"
#include "core/error.hpp"

namespace dorvex::rooms {

// Sample room types and rooms for a demonstration database. Each creates only the rows whose
// natural key (type code, active room number) finds nothing; a failed look-up skips the row.
Status SeedSampleRoomTypes(db::Database& db);
Status SeedSampleRooms(db::Database& db);  // a room whose type code is missing is skipped

}  // namespace dorvex::rooms
