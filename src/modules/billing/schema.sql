-- Bills with their lines and payments. Applied at every start: each statement must be
-- idempotent and must never drop a table, a column or a row.

CREATE TABLE IF NOT EXISTS bills (
  id             UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  bill_number    VARCHAR(40) NOT NULL,
  reservation_id UUID,
  guest_id       UUID,
  guest_name     VARCHAR(150),
  guest_mobile   VARCHAR(20),
  bill_type      VARCHAR(20) NOT NULL DEFAULT 'WALK_IN',
  status         VARCHAR(20) NOT NULL DEFAULT 'OPEN',
  sub_total      NUMERIC(12,2) NOT NULL DEFAULT 0,
  tax_amount     NUMERIC(12,2) NOT NULL DEFAULT 0,
  discount_total NUMERIC(12,2) NOT NULL DEFAULT 0,
  grand_total    NUMERIC(12,2) NOT NULL DEFAULT 0,
  paid_amount    NUMERIC(12,2) NOT NULL DEFAULT 0,
  balance        NUMERIC(12,2) NOT NULL DEFAULT 0,
  notes          TEXT,
  created_by     BIGINT NOT NULL REFERENCES users(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  finalized_at   TIMESTAMPTZ,
  created_at     TIMESTAMPTZ,
  updated_at     TIMESTAMPTZ
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_bills_bill_number ON bills (bill_number);
CREATE INDEX IF NOT EXISTS idx_bills_reservation_id ON bills (reservation_id);
CREATE INDEX IF NOT EXISTS idx_bills_guest_id ON bills (guest_id);
CREATE INDEX IF NOT EXISTS idx_bills_status ON bills (status);
CREATE INDEX IF NOT EXISTS idx_bills_created_by ON bills (created_by);
CREATE INDEX IF NOT EXISTS idx_bills_created_at ON bills (created_at);

CREATE TABLE IF NOT EXISTS bill_items (
  id           UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  bill_id      UUID NOT NULL REFERENCES bills(id) ON UPDATE CASCADE ON DELETE CASCADE,
  item_type    VARCHAR(20) NOT NULL,
  description  VARCHAR(200) NOT NULL,
  quantity     NUMERIC(10,3) NOT NULL DEFAULT 1,
  unit_price   NUMERIC(12,2) NOT NULL DEFAULT 0,
  amount       NUMERIC(12,2) NOT NULL DEFAULT 0,
  reference_id UUID,
  notes        TEXT,
  created_at   TIMESTAMPTZ
);
CREATE INDEX IF NOT EXISTS idx_bill_items_bill_id ON bill_items (bill_id);

CREATE TABLE IF NOT EXISTS payments (
  id             UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  bill_id        UUID NOT NULL REFERENCES bills(id) ON UPDATE CASCADE ON DELETE CASCADE,
  amount         NUMERIC(12,2) NOT NULL CHECK (amount > 0),
  payment_method VARCHAR(30) NOT NULL,
  reference      VARCHAR(100),
  notes          TEXT,
  received_by    BIGINT NOT NULL REFERENCES users(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  created_at     TIMESTAMPTZ
);
CREATE INDEX IF NOT EXISTS idx_payments_bill_id ON payments (bill_id);
CREATE INDEX IF NOT EXISTS idx_payments_received_by ON payments (received_by);
