/*
 * Runs one SQL script that adds three linked tables and their indexes to a database, skipping
 * whatever already exists by name, so repeated calls are harmless.
 */
#include "support/stand_in_reservations.hpp"

namespace dorvex::testing {

// The rooms table must exist before this runs, because reservation_rooms references it. The order
// matters for the same reason: guests, then reservations, then reservation_rooms. Deleting a
// reservation also deletes its reservation_rooms rows, while a guest or room that is still
// referenced cannot be deleted.
Status CreateStandInReservationTables(db::Database& db) {
  return db.ExecScript(R"sql(
CREATE TABLE IF NOT EXISTS guests (
  id            UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  name          VARCHAR(150) NOT NULL,
  nic           VARCHAR(30),
  phone         VARCHAR(40),
  nic_photo_url VARCHAR(500)
);
CREATE TABLE IF NOT EXISTS reservations (
  id           UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  guest_id     UUID NOT NULL REFERENCES guests(id),
  booking_type VARCHAR(10) NOT NULL,
  status       VARCHAR(20) NOT NULL DEFAULT 'PENDING',
  check_in     TIMESTAMPTZ NOT NULL,
  check_out    TIMESTAMPTZ NOT NULL,
  is_approved  BOOLEAN NOT NULL DEFAULT FALSE
);
CREATE INDEX IF NOT EXISTS idx_reservations_status ON reservations(status);
CREATE TABLE IF NOT EXISTS reservation_rooms (
  id             UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  reservation_id UUID NOT NULL REFERENCES reservations(id) ON DELETE CASCADE,
  room_id        UUID NOT NULL REFERENCES rooms(id),
  room_rate      NUMERIC(12,2) NOT NULL DEFAULT 0,
  adults         INTEGER NOT NULL DEFAULT 1,
  children       INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_reservation_rooms_reservation_id
  ON reservation_rooms(reservation_id);
CREATE INDEX IF NOT EXISTS idx_reservation_rooms_room_id ON reservation_rooms(room_id);
)sql");
}

}  // namespace dorvex::testing
