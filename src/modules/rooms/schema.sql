-- Room types with their price grids, rooms and housekeeping tasks. Applied at every start: each
-- statement must be idempotent and must never drop a table, a column or a row. A column added in
-- a later version goes in an ALTER TABLE ... ADD COLUMN IF NOT EXISTS below its table.
-- The partial unique indexes on room_types(code) and rooms(room_number) (among active rows) are
-- kept by the migrator, not here.

CREATE TABLE IF NOT EXISTS room_types (
  id                     UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  name                   VARCHAR(100) NOT NULL,
  code                   VARCHAR(40) NOT NULL,
  description            TEXT,
  base_rate              NUMERIC(12,2) NOT NULL DEFAULT 0 CHECK (base_rate >= 0),
  advanced_rates_enabled BOOLEAN NOT NULL DEFAULT FALSE,
  is_active              BOOLEAN NOT NULL DEFAULT TRUE,
  created_at             TIMESTAMPTZ,
  updated_at             TIMESTAMPTZ
);
ALTER TABLE room_types ADD COLUMN IF NOT EXISTS advanced_rates_enabled BOOLEAN NOT NULL
  DEFAULT FALSE;

CREATE TABLE IF NOT EXISTS room_type_rates (
  id           UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  room_type_id UUID NOT NULL REFERENCES room_types(id) ON UPDATE CASCADE ON DELETE CASCADE,
  booking_type VARCHAR(10) NOT NULL CHECK (booking_type IN ('RO', 'BB', 'HB', 'FB')),
  enabled      BOOLEAN NOT NULL DEFAULT FALSE,
  price_1      NUMERIC(12,2) NOT NULL DEFAULT 0 CHECK (price_1 >= 0),
  price_2      NUMERIC(12,2) NOT NULL DEFAULT 0 CHECK (price_2 >= 0),
  price_3      NUMERIC(12,2) NOT NULL DEFAULT 0 CHECK (price_3 >= 0),
  price_4_plus NUMERIC(12,2) NOT NULL DEFAULT 0 CHECK (price_4_plus >= 0),
  created_at   TIMESTAMPTZ,
  updated_at   TIMESTAMPTZ
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_room_type_booking
  ON room_type_rates(room_type_id, booking_type);

CREATE TABLE IF NOT EXISTS rooms (
  id              UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  room_number     VARCHAR(20) NOT NULL,
  room_type_id    UUID NOT NULL REFERENCES room_types(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  floor           INTEGER NOT NULL DEFAULT 0 CHECK (floor >= 0),
  status          VARCHAR(30) NOT NULL DEFAULT 'AVAILABLE',
  notes           TEXT,
  last_cleaned_at TIMESTAMPTZ,
  is_active       BOOLEAN NOT NULL DEFAULT TRUE,
  created_at      TIMESTAMPTZ,
  updated_at      TIMESTAMPTZ
);
ALTER TABLE rooms ADD COLUMN IF NOT EXISTS last_cleaned_at TIMESTAMPTZ;
CREATE INDEX IF NOT EXISTS idx_rooms_room_type_id ON rooms(room_type_id);
CREATE INDEX IF NOT EXISTS idx_rooms_status ON rooms(status);

CREATE TABLE IF NOT EXISTS housekeeping_tasks (
  id           UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  room_id      UUID NOT NULL REFERENCES rooms(id) ON UPDATE CASCADE ON DELETE CASCADE,
  title        VARCHAR(120) NOT NULL,
  notes        TEXT,
  status       VARCHAR(30) NOT NULL DEFAULT 'OPEN',
  priority     VARCHAR(20) NOT NULL DEFAULT 'MEDIUM',
  requested_by BIGINT NOT NULL REFERENCES users(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  assigned_to  BIGINT REFERENCES users(id) ON UPDATE CASCADE ON DELETE SET NULL,
  due_at       TIMESTAMPTZ,
  completed_at TIMESTAMPTZ,
  created_at   TIMESTAMPTZ,
  updated_at   TIMESTAMPTZ
);
CREATE INDEX IF NOT EXISTS idx_housekeeping_tasks_room_id ON housekeeping_tasks(room_id);
CREATE INDEX IF NOT EXISTS idx_housekeeping_tasks_status ON housekeeping_tasks(status);
CREATE INDEX IF NOT EXISTS idx_housekeeping_tasks_priority ON housekeeping_tasks(priority);
CREATE INDEX IF NOT EXISTS idx_housekeeping_tasks_requested_by
  ON housekeeping_tasks(requested_by);
CREATE INDEX IF NOT EXISTS idx_housekeeping_tasks_assigned_to ON housekeeping_tasks(assigned_to);
CREATE INDEX IF NOT EXISTS idx_housekeeping_tasks_created_at ON housekeeping_tasks(created_at);
