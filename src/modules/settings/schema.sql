-- Business settings (one row, id 1) and the charge configurations the point of sale offers.
-- Applied at every start: each statement must be idempotent and must never drop a table, a
-- column or a row.

CREATE TABLE IF NOT EXISTS business_settings (
  id                  BIGINT PRIMARY KEY DEFAULT 1 CHECK (id = 1),
  business_name       VARCHAR(150) NOT NULL DEFAULT 'Dorvex Hotel',
  tax_rate            NUMERIC(5,2) NOT NULL DEFAULT 12,
  tax_enabled         BOOLEAN NOT NULL DEFAULT TRUE,
  discount_enabled    BOOLEAN NOT NULL DEFAULT TRUE,
  discount_rate       NUMERIC(5,2) NOT NULL DEFAULT 10,
  discount_min_amount NUMERIC(12,2) NOT NULL DEFAULT 1000,
  logo_url            TEXT NOT NULL DEFAULT '',
  receipt_header_mode VARCHAR(20) NOT NULL DEFAULT 'BOTH',
  updated_at          TIMESTAMPTZ
);

CREATE TABLE IF NOT EXISTS charge_configs (
  id          UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  name        VARCHAR(100) NOT NULL,
  charge_type VARCHAR(20) NOT NULL,
  amount_type VARCHAR(20) NOT NULL,
  amount      NUMERIC(10,2) NOT NULL DEFAULT 0 CHECK (amount >= 0),
  is_active   BOOLEAN NOT NULL DEFAULT TRUE,
  created_at  TIMESTAMPTZ,
  updated_at  TIMESTAMPTZ
);
