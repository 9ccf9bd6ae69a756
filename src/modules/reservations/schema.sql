-- Reservations and their room lines. Applied at every start: each statement must be idempotent
-- and must never drop a table, a column or a row. A column added in a later version goes in an
-- ALTER TABLE ... ADD COLUMN IF NOT EXISTS below its table (nullable: older rows have no value).

-- The exclusion constraint below compares room ids with = inside a GiST index.
CREATE EXTENSION IF NOT EXISTS btree_gist;

CREATE TABLE IF NOT EXISTS reservations (
  id             UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  guest_id       UUID NOT NULL REFERENCES guests(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  booking_type   VARCHAR(10) NOT NULL,
  status         VARCHAR(20) NOT NULL DEFAULT 'PENDING',
  check_in       TIMESTAMPTZ NOT NULL,
  check_out      TIMESTAMPTZ NOT NULL,
  total_amount   NUMERIC(12,2) NOT NULL DEFAULT 0,
  notes          TEXT,
  created_by     BIGINT NOT NULL REFERENCES users(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  is_approved    BOOLEAN NOT NULL DEFAULT FALSE,
  approved_by    BIGINT,
  approved_at    TIMESTAMPTZ,
  checked_in_at  TIMESTAMPTZ,
  checked_out_at TIMESTAMPTZ,
  created_at     TIMESTAMPTZ,
  updated_at     TIMESTAMPTZ
);
ALTER TABLE reservations ADD COLUMN IF NOT EXISTS total_amount NUMERIC(12,2) NOT NULL DEFAULT 0;
ALTER TABLE reservations ADD COLUMN IF NOT EXISTS notes TEXT;
ALTER TABLE reservations ADD COLUMN IF NOT EXISTS created_by BIGINT;
ALTER TABLE reservations ADD COLUMN IF NOT EXISTS is_approved BOOLEAN NOT NULL DEFAULT FALSE;
ALTER TABLE reservations ADD COLUMN IF NOT EXISTS approved_by BIGINT;
ALTER TABLE reservations ADD COLUMN IF NOT EXISTS approved_at TIMESTAMPTZ;
ALTER TABLE reservations ADD COLUMN IF NOT EXISTS checked_in_at TIMESTAMPTZ;
ALTER TABLE reservations ADD COLUMN IF NOT EXISTS checked_out_at TIMESTAMPTZ;
ALTER TABLE reservations ADD COLUMN IF NOT EXISTS created_at TIMESTAMPTZ;
ALTER TABLE reservations ADD COLUMN IF NOT EXISTS updated_at TIMESTAMPTZ;
CREATE INDEX IF NOT EXISTS idx_reservations_guest_id ON reservations(guest_id);
CREATE INDEX IF NOT EXISTS idx_reservations_status ON reservations(status);
CREATE INDEX IF NOT EXISTS idx_reservations_created_by ON reservations(created_by);
CREATE INDEX IF NOT EXISTS idx_reservations_check_in ON reservations(check_in);

-- `stay` and `occupying` copy the reservation's period and whether its status holds the room
-- (PENDING, CONFIRMED, CHECKED_IN). Triggers keep them in step, so the exclusion constraint can
-- refuse two active lines of one room whose stays overlap, whatever statement wrote them.
CREATE TABLE IF NOT EXISTS reservation_rooms (
  id             UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  reservation_id UUID NOT NULL REFERENCES reservations(id) ON UPDATE CASCADE ON DELETE CASCADE,
  room_id        UUID NOT NULL REFERENCES rooms(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  room_rate      NUMERIC(12,2) NOT NULL DEFAULT 0,
  adults         INTEGER NOT NULL DEFAULT 1,
  children       INTEGER NOT NULL DEFAULT 0,
  total_amount   NUMERIC(12,2) NOT NULL DEFAULT 0,
  stay           TSTZRANGE,
  occupying      BOOLEAN NOT NULL DEFAULT FALSE,
  created_at     TIMESTAMPTZ,
  updated_at     TIMESTAMPTZ
);
ALTER TABLE reservation_rooms ADD COLUMN IF NOT EXISTS room_rate NUMERIC(12,2) NOT NULL DEFAULT 0;
ALTER TABLE reservation_rooms ADD COLUMN IF NOT EXISTS adults INTEGER NOT NULL DEFAULT 1;
ALTER TABLE reservation_rooms ADD COLUMN IF NOT EXISTS children INTEGER NOT NULL DEFAULT 0;
ALTER TABLE reservation_rooms ADD COLUMN IF NOT EXISTS total_amount NUMERIC(12,2) NOT NULL
  DEFAULT 0;
ALTER TABLE reservation_rooms ADD COLUMN IF NOT EXISTS stay TSTZRANGE;
ALTER TABLE reservation_rooms ADD COLUMN IF NOT EXISTS occupying BOOLEAN NOT NULL DEFAULT FALSE;
ALTER TABLE reservation_rooms ADD COLUMN IF NOT EXISTS created_at TIMESTAMPTZ;
ALTER TABLE reservation_rooms ADD COLUMN IF NOT EXISTS updated_at TIMESTAMPTZ;
CREATE INDEX IF NOT EXISTS idx_reservation_rooms_reservation_id
  ON reservation_rooms(reservation_id);
CREATE INDEX IF NOT EXISTS idx_reservation_rooms_room_id ON reservation_rooms(room_id);

-- Half-open, so a stay that ends when the next begins does not overlap it; a period that does
-- not run forward is empty and overlaps nothing.
CREATE OR REPLACE FUNCTION reservation_stay(check_in TIMESTAMPTZ, check_out TIMESTAMPTZ)
RETURNS TSTZRANGE LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN check_out > check_in THEN tstzrange(check_in, check_out, '[)')
              ELSE 'empty'::tstzrange END
$$;

CREATE OR REPLACE FUNCTION reservation_status_occupies(status TEXT)
RETURNS BOOLEAN LANGUAGE sql IMMUTABLE AS $$
  SELECT status IN ('PENDING', 'CONFIRMED', 'CHECKED_IN')
$$;

-- A line always takes its period and state from its reservation, whatever the statement set.
CREATE OR REPLACE FUNCTION reservation_rooms_take_stay() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
  r RECORD;
BEGIN
  SELECT check_in, check_out, status INTO r FROM reservations WHERE id = NEW.reservation_id;
  IF FOUND THEN
    NEW.stay := reservation_stay(r.check_in, r.check_out);
    NEW.occupying := reservation_status_occupies(r.status);
  ELSE
    NEW.occupying := FALSE;
  END IF;
  RETURN NEW;
END
$$;

CREATE OR REPLACE TRIGGER reservation_rooms_take_stay
  BEFORE INSERT OR UPDATE ON reservation_rooms
  FOR EACH ROW EXECUTE FUNCTION reservation_rooms_take_stay();

-- A change of a reservation's dates or status passes to its lines.
CREATE OR REPLACE FUNCTION reservations_pass_stay() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  UPDATE reservation_rooms
     SET stay = reservation_stay(NEW.check_in, NEW.check_out),
         occupying = reservation_status_occupies(NEW.status)
   WHERE reservation_id = NEW.id;
  RETURN NULL;
END
$$;

CREATE OR REPLACE TRIGGER reservations_pass_stay
  AFTER UPDATE OF check_in, check_out, status ON reservations
  FOR EACH ROW
  WHEN (OLD.check_in IS DISTINCT FROM NEW.check_in OR OLD.check_out IS DISTINCT FROM NEW.check_out
        OR OLD.status IS DISTINCT FROM NEW.status)
  EXECUTE FUNCTION reservations_pass_stay();

-- Lines written before the triggers existed.
UPDATE reservation_rooms rr
   SET stay = reservation_stay(res.check_in, res.check_out),
       occupying = reservation_status_occupies(res.status)
  FROM reservations res
 WHERE res.id = rr.reservation_id AND rr.stay IS NULL;

-- No two active lines of one room may overlap. Stored bookings that already overlap (older data)
-- keep the server starting: the constraint is then left out until they are resolved, and the
-- service's own check under room locks still guards new bookings.
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'reservation_rooms_no_overlap') THEN
    BEGIN
      ALTER TABLE reservation_rooms ADD CONSTRAINT reservation_rooms_no_overlap
        EXCLUDE USING gist (room_id WITH =, stay WITH &&) WHERE (occupying);
    EXCEPTION WHEN exclusion_violation THEN
      RAISE WARNING 'reservation_rooms_no_overlap left out: stored bookings overlap';
    END;
  END IF;
END
$$;
