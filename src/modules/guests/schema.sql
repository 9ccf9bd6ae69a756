-- Guests and the one-time links that let a guest's phone send identity-card photos. Applied at
-- every start: each statement must be idempotent and must never drop a table, a column or a row.
-- The NIC is not unique (the migrator drops an old unique index on it); the phone is.

CREATE TABLE IF NOT EXISTS guests (
  id                 UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  name               VARCHAR(150) NOT NULL,
  nic                VARCHAR(30),
  phone              VARCHAR(40),
  email              VARCHAR(120),
  address            TEXT,
  nationality        VARCHAR(60),
  notes              TEXT,
  nic_photo_url      VARCHAR(500),
  nic_photo_back_url VARCHAR(500),
  created_at         TIMESTAMPTZ,
  updated_at         TIMESTAMPTZ
);
-- An older table may lack any column; a column added here is nullable whatever the rule above.
ALTER TABLE guests ADD COLUMN IF NOT EXISTS name VARCHAR(150);
ALTER TABLE guests ADD COLUMN IF NOT EXISTS nic VARCHAR(30);
ALTER TABLE guests ADD COLUMN IF NOT EXISTS phone VARCHAR(40);
ALTER TABLE guests ADD COLUMN IF NOT EXISTS email VARCHAR(120);
ALTER TABLE guests ADD COLUMN IF NOT EXISTS address TEXT;
ALTER TABLE guests ADD COLUMN IF NOT EXISTS nationality VARCHAR(60);
ALTER TABLE guests ADD COLUMN IF NOT EXISTS notes TEXT;
ALTER TABLE guests ADD COLUMN IF NOT EXISTS nic_photo_url VARCHAR(500);
ALTER TABLE guests ADD COLUMN IF NOT EXISTS nic_photo_back_url VARCHAR(500);
ALTER TABLE guests ADD COLUMN IF NOT EXISTS created_at TIMESTAMPTZ;
ALTER TABLE guests ADD COLUMN IF NOT EXISTS updated_at TIMESTAMPTZ;
CREATE UNIQUE INDEX IF NOT EXISTS idx_guests_phone ON guests(phone);
CREATE INDEX IF NOT EXISTS idx_guests_name ON guests(name);

-- `token` holds the SHA-256 (hex) of the link's secret, never the secret itself.
CREATE TABLE IF NOT EXISTS nic_upload_tokens (
  id         UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  guest_id   UUID NOT NULL REFERENCES guests(id) ON UPDATE CASCADE ON DELETE CASCADE,
  token      VARCHAR(64) NOT NULL UNIQUE,
  expires_at TIMESTAMPTZ NOT NULL,
  used_at    TIMESTAMPTZ,
  created_at TIMESTAMPTZ
);
CREATE INDEX IF NOT EXISTS idx_nic_upload_tokens_guest_id ON nic_upload_tokens(guest_id);
