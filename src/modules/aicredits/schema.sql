-- The AI credit wallet and its ledger. Applied at every start: each statement must be idempotent
-- and must never drop a table, a column or a row. The partial unique index on run_id (among
-- non-empty values) is kept by the migrator, not here.

CREATE TABLE IF NOT EXISTS system_wallets (
  id         BIGINT PRIMARY KEY CHECK (id >= 0),
  balance    BIGINT NOT NULL DEFAULT 0,
  updated_at TIMESTAMPTZ
);
ALTER TABLE system_wallets ADD COLUMN IF NOT EXISTS balance BIGINT NOT NULL DEFAULT 0;
ALTER TABLE system_wallets ADD COLUMN IF NOT EXISTS updated_at TIMESTAMPTZ;

CREATE TABLE IF NOT EXISTS credit_transactions (
  id            UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  type          VARCHAR(10) NOT NULL,
  source        VARCHAR(20) NOT NULL DEFAULT 'ADMIN',
  amount        BIGINT NOT NULL,
  balance_after BIGINT NOT NULL,
  user_id       BIGINT CHECK (user_id >= 0),
  actor_id      BIGINT CHECK (actor_id >= 0),
  thread_id     VARCHAR(64),
  run_id        VARCHAR(64),
  model         VARCHAR(60),
  input_tokens  BIGINT,
  output_tokens BIGINT,
  note          TEXT,
  created_at    TIMESTAMPTZ
);
-- A table left by an older version gets the columns it lacks (without NOT NULL, which its rows
-- could not meet).
ALTER TABLE credit_transactions ADD COLUMN IF NOT EXISTS type VARCHAR(10);
ALTER TABLE credit_transactions ADD COLUMN IF NOT EXISTS source VARCHAR(20) DEFAULT 'ADMIN';
ALTER TABLE credit_transactions ADD COLUMN IF NOT EXISTS amount BIGINT;
ALTER TABLE credit_transactions ADD COLUMN IF NOT EXISTS balance_after BIGINT;
ALTER TABLE credit_transactions ADD COLUMN IF NOT EXISTS user_id BIGINT;
ALTER TABLE credit_transactions ADD COLUMN IF NOT EXISTS actor_id BIGINT;
ALTER TABLE credit_transactions ADD COLUMN IF NOT EXISTS thread_id VARCHAR(64);
ALTER TABLE credit_transactions ADD COLUMN IF NOT EXISTS run_id VARCHAR(64);
ALTER TABLE credit_transactions ADD COLUMN IF NOT EXISTS model VARCHAR(60);
ALTER TABLE credit_transactions ADD COLUMN IF NOT EXISTS input_tokens BIGINT;
ALTER TABLE credit_transactions ADD COLUMN IF NOT EXISTS output_tokens BIGINT;
ALTER TABLE credit_transactions ADD COLUMN IF NOT EXISTS note TEXT;
ALTER TABLE credit_transactions ADD COLUMN IF NOT EXISTS created_at TIMESTAMPTZ;
CREATE INDEX IF NOT EXISTS idx_credit_transactions_user_id ON credit_transactions(user_id);
CREATE INDEX IF NOT EXISTS idx_credit_transactions_thread_id ON credit_transactions(thread_id);
CREATE INDEX IF NOT EXISTS idx_credit_transactions_created_at ON credit_transactions(created_at);
