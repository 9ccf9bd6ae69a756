-- Stock adjustment tickets: a signed stock change raised by staff and applied only when a
-- reviewer approves it. Applied at every start: each statement must be idempotent.

CREATE TABLE IF NOT EXISTS stock_adjustment_tickets (
  id               UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  item_id          UUID NOT NULL REFERENCES items(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  location_id      UUID REFERENCES locations(id) ON UPDATE CASCADE ON DELETE SET NULL,
  quantity_change  NUMERIC(10,3) NOT NULL,
  reason           VARCHAR(30) NOT NULL,
  reason_note      TEXT,
  status           VARCHAR(20) NOT NULL DEFAULT 'PENDING',
  requested_by     BIGINT NOT NULL REFERENCES users(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  approved_by      BIGINT REFERENCES users(id) ON UPDATE CASCADE ON DELETE SET NULL,
  approval_comment TEXT,
  approved_at      TIMESTAMPTZ,
  applied_at       TIMESTAMPTZ,
  created_at       TIMESTAMPTZ,
  updated_at       TIMESTAMPTZ
);
CREATE INDEX IF NOT EXISTS idx_stock_adjustment_tickets_item_id
  ON stock_adjustment_tickets(item_id);
CREATE INDEX IF NOT EXISTS idx_stock_adjustment_tickets_location_id
  ON stock_adjustment_tickets(location_id);
CREATE INDEX IF NOT EXISTS idx_stock_adjustment_tickets_reason ON stock_adjustment_tickets(reason);
CREATE INDEX IF NOT EXISTS idx_stock_adjustment_tickets_status ON stock_adjustment_tickets(status);
CREATE INDEX IF NOT EXISTS idx_stock_adjustment_tickets_requested_by
  ON stock_adjustment_tickets(requested_by);
CREATE INDEX IF NOT EXISTS idx_stock_adjustment_tickets_approved_by
  ON stock_adjustment_tickets(approved_by);
CREATE INDEX IF NOT EXISTS idx_stock_adjustment_tickets_created_at
  ON stock_adjustment_tickets(created_at);
