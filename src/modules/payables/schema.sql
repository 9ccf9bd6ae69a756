-- Supplier bills and their payments. Bill numbers ("SB-%05d") are drawn under the series lock
-- by every writer, so the unique index never has to refuse one of them. Applied at every start:
-- each statement must be idempotent and must never drop a table, a column or a row.

CREATE TABLE IF NOT EXISTS supplier_bills (
  id                UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  bill_number       VARCHAR(40) NOT NULL,
  supplier_id       UUID NOT NULL REFERENCES suppliers(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  purchase_order_id UUID REFERENCES purchase_orders(id) ON UPDATE CASCADE ON DELETE SET NULL,
  supplier_invoice  VARCHAR(100),
  bill_date         DATE NOT NULL,
  due_date          DATE,
  total_amount      NUMERIC(12,2) NOT NULL DEFAULT 0,
  paid_amount       NUMERIC(12,2) NOT NULL DEFAULT 0,
  balance           NUMERIC(12,2) NOT NULL DEFAULT 0,
  status            VARCHAR(20) NOT NULL DEFAULT 'OPEN',
  payment_type      VARCHAR(20) NOT NULL,
  notes             TEXT,
  created_by        BIGINT NOT NULL REFERENCES users(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  created_at        TIMESTAMPTZ,
  updated_at        TIMESTAMPTZ
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_supplier_bills_bill_number ON supplier_bills(bill_number);
CREATE INDEX IF NOT EXISTS idx_supplier_bills_supplier_id ON supplier_bills(supplier_id);
CREATE INDEX IF NOT EXISTS idx_supplier_bills_purchase_order_id
  ON supplier_bills(purchase_order_id);
CREATE INDEX IF NOT EXISTS idx_supplier_bills_bill_date ON supplier_bills(bill_date);
CREATE INDEX IF NOT EXISTS idx_supplier_bills_due_date ON supplier_bills(due_date);
CREATE INDEX IF NOT EXISTS idx_supplier_bills_status ON supplier_bills(status);
CREATE INDEX IF NOT EXISTS idx_supplier_bills_created_by ON supplier_bills(created_by);

CREATE TABLE IF NOT EXISTS supplier_payments (
  id                UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  bill_id           UUID NOT NULL REFERENCES supplier_bills(id) ON UPDATE CASCADE ON DELETE CASCADE,
  amount            NUMERIC(12,2) NOT NULL,
  payment_method    VARCHAR(20) NOT NULL,
  reference         VARCHAR(100),
  payment_date      DATE NOT NULL,
  notes             TEXT,
  cashbook_entry_id UUID,
  recorded_by       BIGINT NOT NULL,
  created_at        TIMESTAMPTZ
);
CREATE INDEX IF NOT EXISTS idx_supplier_payments_bill_id ON supplier_payments(bill_id);
CREATE INDEX IF NOT EXISTS idx_supplier_payments_recorded_by ON supplier_payments(recorded_by);
