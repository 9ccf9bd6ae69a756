-- Purchase orders and their lines. Suppliers live with the inventory tables. Applied at every
-- start: each statement must be idempotent and must never drop a table, a column or a row.

CREATE TABLE IF NOT EXISTS purchase_orders (
  id               UUID PRIMARY KEY,
  order_number     VARCHAR(40) NOT NULL,
  grn_number       VARCHAR(40),
  supplier_invoice VARCHAR(100),
  supplier_id      UUID NOT NULL REFERENCES suppliers(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  destination_id   UUID NOT NULL REFERENCES locations(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  status           VARCHAR(30) NOT NULL DEFAULT 'REQUESTED',
  requested_by     BIGINT NOT NULL REFERENCES users(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  approved_by      BIGINT REFERENCES users(id) ON UPDATE CASCADE ON DELETE SET NULL,
  rejected_by      BIGINT REFERENCES users(id) ON UPDATE CASCADE ON DELETE SET NULL,
  notes            TEXT,
  requested_at     TIMESTAMPTZ,
  approved_at      TIMESTAMPTZ,
  rejected_at      TIMESTAMPTZ,
  received_at      TIMESTAMPTZ,
  created_at       TIMESTAMPTZ,
  updated_at       TIMESTAMPTZ
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_purchase_orders_order_number
  ON purchase_orders(order_number);
CREATE INDEX IF NOT EXISTS idx_purchase_orders_supplier_id ON purchase_orders(supplier_id);
CREATE INDEX IF NOT EXISTS idx_purchase_orders_destination_id ON purchase_orders(destination_id);
CREATE INDEX IF NOT EXISTS idx_purchase_orders_status ON purchase_orders(status);
CREATE INDEX IF NOT EXISTS idx_purchase_orders_requested_by ON purchase_orders(requested_by);
CREATE INDEX IF NOT EXISTS idx_purchase_orders_approved_by ON purchase_orders(approved_by);
CREATE INDEX IF NOT EXISTS idx_purchase_orders_rejected_by ON purchase_orders(rejected_by);
CREATE INDEX IF NOT EXISTS idx_purchase_orders_created_at ON purchase_orders(created_at);

CREATE TABLE IF NOT EXISTS purchase_order_lines (
  id                UUID PRIMARY KEY,
  purchase_order_id UUID NOT NULL REFERENCES purchase_orders(id)
                      ON UPDATE CASCADE ON DELETE CASCADE,
  item_id           UUID NOT NULL REFERENCES items(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  ordered_qty       NUMERIC(10,3) NOT NULL,
  received_qty      NUMERIC(10,3) NOT NULL DEFAULT 0,
  unit_cost         NUMERIC(12,4) NOT NULL DEFAULT 0,
  expiry_date       TIMESTAMPTZ,
  batch_no          VARCHAR(80),
  manufacture_date  TIMESTAMPTZ,
  pkg_qty           NUMERIC(10,3) NOT NULL DEFAULT 0,
  pkg_size          NUMERIC(10,3) NOT NULL DEFAULT 0,
  pkg_unit_cost     NUMERIC(12,4) NOT NULL DEFAULT 0,
  created_at        TIMESTAMPTZ,
  updated_at        TIMESTAMPTZ
);
CREATE INDEX IF NOT EXISTS idx_purchase_order_lines_purchase_order_id
  ON purchase_order_lines(purchase_order_id);
CREATE INDEX IF NOT EXISTS idx_purchase_order_lines_item_id ON purchase_order_lines(item_id);
