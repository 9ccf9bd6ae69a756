-- Cashbook categories and entries. Applied at every start: each statement must be idempotent and
-- must never drop a table, a column or a row. A column added in a later version goes in an
-- ALTER TABLE ... ADD COLUMN IF NOT EXISTS below its table.
-- The partial unique index on cashbook_entries(scheduler_ref) and the rule that created_by
-- accepts NULL are kept by the migrator, not here.

CREATE TABLE IF NOT EXISTS cashbook_categories (
  id         UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  name       VARCHAR(100) NOT NULL,
  type       VARCHAR(10) NOT NULL,
  code       VARCHAR(40) NOT NULL,
  is_active  BOOLEAN NOT NULL DEFAULT TRUE,
  is_system  BOOLEAN NOT NULL DEFAULT FALSE,
  created_at TIMESTAMPTZ,
  updated_at TIMESTAMPTZ
);
-- A table left by an older version gains the columns it lacks.
ALTER TABLE cashbook_categories ADD COLUMN IF NOT EXISTS name VARCHAR(100) NOT NULL;
ALTER TABLE cashbook_categories ADD COLUMN IF NOT EXISTS type VARCHAR(10) NOT NULL;
ALTER TABLE cashbook_categories ADD COLUMN IF NOT EXISTS code VARCHAR(40) NOT NULL;
ALTER TABLE cashbook_categories ADD COLUMN IF NOT EXISTS is_active BOOLEAN NOT NULL DEFAULT TRUE;
ALTER TABLE cashbook_categories ADD COLUMN IF NOT EXISTS is_system BOOLEAN NOT NULL DEFAULT FALSE;
ALTER TABLE cashbook_categories ADD COLUMN IF NOT EXISTS created_at TIMESTAMPTZ;
ALTER TABLE cashbook_categories ADD COLUMN IF NOT EXISTS updated_at TIMESTAMPTZ;
CREATE UNIQUE INDEX IF NOT EXISTS idx_cashbook_categories_code ON cashbook_categories(code);
CREATE INDEX IF NOT EXISTS idx_cashbook_categories_type ON cashbook_categories(type);

-- Entry numbers ("CB-%05d") are drawn under the series lock by every writer (manual entries,
-- transfers, the daily scheduler, supplier payments), so the unique index never has to refuse
-- one of them.
CREATE TABLE IF NOT EXISTS cashbook_entries (
  id            UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  entry_number  VARCHAR(40) NOT NULL,
  category_id   UUID NOT NULL REFERENCES cashbook_categories(id)
                  ON UPDATE CASCADE ON DELETE RESTRICT,
  type          VARCHAR(10) NOT NULL,
  account_type  VARCHAR(10),
  amount        NUMERIC(12,2) NOT NULL CHECK (amount > 0),
  description   VARCHAR(250) NOT NULL,
  reference     VARCHAR(100),
  entry_date    DATE NOT NULL,
  notes         TEXT,
  created_by    BIGINT REFERENCES users(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  is_auto       BOOLEAN NOT NULL DEFAULT FALSE,
  is_transfer   BOOLEAN NOT NULL DEFAULT FALSE,
  scheduler_ref VARCHAR(80),
  created_at    TIMESTAMPTZ,
  updated_at    TIMESTAMPTZ
);
-- A table left by an older version gains the columns it lacks. Rows written before accounts
-- existed keep a NULL account, which counts as cash.
ALTER TABLE cashbook_entries ADD COLUMN IF NOT EXISTS entry_number VARCHAR(40) NOT NULL;
ALTER TABLE cashbook_entries ADD COLUMN IF NOT EXISTS category_id UUID NOT NULL
  REFERENCES cashbook_categories(id) ON UPDATE CASCADE ON DELETE RESTRICT;
ALTER TABLE cashbook_entries ADD COLUMN IF NOT EXISTS type VARCHAR(10) NOT NULL;
ALTER TABLE cashbook_entries ADD COLUMN IF NOT EXISTS account_type VARCHAR(10);
ALTER TABLE cashbook_entries ADD COLUMN IF NOT EXISTS amount NUMERIC(12,2) NOT NULL
  CHECK (amount > 0);
ALTER TABLE cashbook_entries ADD COLUMN IF NOT EXISTS description VARCHAR(250) NOT NULL;
ALTER TABLE cashbook_entries ADD COLUMN IF NOT EXISTS reference VARCHAR(100);
ALTER TABLE cashbook_entries ADD COLUMN IF NOT EXISTS entry_date DATE NOT NULL;
ALTER TABLE cashbook_entries ADD COLUMN IF NOT EXISTS notes TEXT;
ALTER TABLE cashbook_entries ADD COLUMN IF NOT EXISTS created_by BIGINT
  REFERENCES users(id) ON UPDATE CASCADE ON DELETE RESTRICT;
ALTER TABLE cashbook_entries ADD COLUMN IF NOT EXISTS is_auto BOOLEAN NOT NULL DEFAULT FALSE;
ALTER TABLE cashbook_entries ADD COLUMN IF NOT EXISTS is_transfer BOOLEAN NOT NULL DEFAULT FALSE;
ALTER TABLE cashbook_entries ADD COLUMN IF NOT EXISTS scheduler_ref VARCHAR(80);
ALTER TABLE cashbook_entries ADD COLUMN IF NOT EXISTS created_at TIMESTAMPTZ;
ALTER TABLE cashbook_entries ADD COLUMN IF NOT EXISTS updated_at TIMESTAMPTZ;
CREATE UNIQUE INDEX IF NOT EXISTS idx_cashbook_entries_entry_number
  ON cashbook_entries(entry_number);
CREATE INDEX IF NOT EXISTS idx_cashbook_entries_category_id ON cashbook_entries(category_id);
CREATE INDEX IF NOT EXISTS idx_cashbook_entries_type ON cashbook_entries(type);
CREATE INDEX IF NOT EXISTS idx_cashbook_entries_account_type ON cashbook_entries(account_type);
CREATE INDEX IF NOT EXISTS idx_cashbook_entries_entry_date ON cashbook_entries(entry_date);
CREATE INDEX IF NOT EXISTS idx_cashbook_entries_created_by ON cashbook_entries(created_by);
CREATE INDEX IF NOT EXISTS idx_cashbook_entries_is_auto ON cashbook_entries(is_auto);
CREATE INDEX IF NOT EXISTS idx_cashbook_entries_is_transfer ON cashbook_entries(is_transfer);
