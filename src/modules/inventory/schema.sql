-- Item categories, items, locations, suppliers and the stock ledger: stock per item and
-- location, batches and the append-only movements. Applied at every start: each statement must
-- be idempotent and must never drop a table, a column or a row.

CREATE TABLE IF NOT EXISTS item_categories (
  id          UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  name        VARCHAR(80) NOT NULL,
  description TEXT,
  sort_order  INTEGER NOT NULL DEFAULT 0,
  is_active   BOOLEAN NOT NULL DEFAULT TRUE,
  created_at  TIMESTAMPTZ,
  updated_at  TIMESTAMPTZ
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_item_categories_name ON item_categories(name);

CREATE TABLE IF NOT EXISTS items (
  id                  UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  name                VARCHAR(100) NOT NULL,
  sku                 VARCHAR(50),
  unit_type           VARCHAR(20) NOT NULL,
  current_stock       NUMERIC(10,3) NOT NULL DEFAULT 0,
  reorder_level       NUMERIC(10,3) NOT NULL DEFAULT 0,
  moving_average_cost NUMERIC(12,4) NOT NULL DEFAULT 0,
  last_purchase_cost  NUMERIC(12,4) NOT NULL DEFAULT 0,
  last_supplier_id    UUID,
  category_id         UUID REFERENCES item_categories(id) ON UPDATE CASCADE ON DELETE SET NULL,
  cost_method         VARCHAR(20) NOT NULL DEFAULT 'MOVING_AVERAGE',
  is_active           BOOLEAN NOT NULL DEFAULT TRUE,
  created_at          TIMESTAMPTZ,
  updated_at          TIMESTAMPTZ
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_items_sku ON items(sku);
CREATE INDEX IF NOT EXISTS idx_items_last_supplier_id ON items(last_supplier_id);
CREATE INDEX IF NOT EXISTS idx_items_category_id ON items(category_id);

CREATE TABLE IF NOT EXISTS locations (
  id          UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  code        VARCHAR(30) NOT NULL,
  name        VARCHAR(100) NOT NULL,
  type        VARCHAR(40) NOT NULL,
  description TEXT,
  is_active   BOOLEAN NOT NULL DEFAULT TRUE,
  created_at  TIMESTAMPTZ,
  updated_at  TIMESTAMPTZ
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_locations_code ON locations(code);

-- Batches name their supplier; the purchasing side keeps the rest of the supplier's life.
CREATE TABLE IF NOT EXISTS suppliers (
  id            UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  name          VARCHAR(120) NOT NULL,
  contact_name  VARCHAR(100),
  contact_email VARCHAR(100),
  contact_phone VARCHAR(40),
  address       TEXT,
  is_active     BOOLEAN NOT NULL DEFAULT TRUE,
  created_at    TIMESTAMPTZ,
  updated_at    TIMESTAMPTZ
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_suppliers_name ON suppliers(name);

CREATE TABLE IF NOT EXISTS item_location_stocks (
  id            UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  item_id       UUID NOT NULL REFERENCES items(id) ON UPDATE CASCADE ON DELETE CASCADE,
  location_id   UUID NOT NULL REFERENCES locations(id) ON UPDATE CASCADE ON DELETE CASCADE,
  current_stock NUMERIC(10,3) NOT NULL DEFAULT 0,
  par_level     NUMERIC(10,3) NOT NULL DEFAULT 0,
  reorder_level NUMERIC(10,3) NOT NULL DEFAULT 0,
  updated_by    BIGINT NOT NULL,
  updated_at    TIMESTAMPTZ,
  created_at    TIMESTAMPTZ
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_item_location ON item_location_stocks(item_id, location_id);
CREATE INDEX IF NOT EXISTS idx_item_location_stocks_location_id
  ON item_location_stocks(location_id);
CREATE INDEX IF NOT EXISTS idx_item_location_stocks_updated_by ON item_location_stocks(updated_by);

CREATE TABLE IF NOT EXISTS inventory_batches (
  id                UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  item_id           UUID NOT NULL REFERENCES items(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  location_id       UUID NOT NULL REFERENCES locations(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  supplier_id       UUID REFERENCES suppliers(id) ON UPDATE CASCADE ON DELETE SET NULL,
  purchase_order_id UUID,
  batch_no          VARCHAR(80) NOT NULL,
  quantity_on_hand  NUMERIC(10,3) NOT NULL DEFAULT 0,
  unit_cost         NUMERIC(12,4) NOT NULL DEFAULT 0,
  received_at       TIMESTAMPTZ,
  expiry_date       TIMESTAMPTZ,
  manufacture_date  TIMESTAMPTZ,
  notes             TEXT,
  created_at        TIMESTAMPTZ,
  updated_at        TIMESTAMPTZ
);
CREATE INDEX IF NOT EXISTS idx_inventory_batches_item_id ON inventory_batches(item_id);
CREATE INDEX IF NOT EXISTS idx_inventory_batches_location_id ON inventory_batches(location_id);
CREATE INDEX IF NOT EXISTS idx_inventory_batches_supplier_id ON inventory_batches(supplier_id);
CREATE INDEX IF NOT EXISTS idx_inventory_batches_purchase_order_id
  ON inventory_batches(purchase_order_id);
CREATE INDEX IF NOT EXISTS idx_inventory_batches_batch_no ON inventory_batches(batch_no);

CREATE TABLE IF NOT EXISTS stock_movements (
  id              UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  item_id         UUID NOT NULL REFERENCES items(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  location_id     UUID REFERENCES locations(id) ON UPDATE CASCADE ON DELETE SET NULL,
  quantity_change NUMERIC(10,3) NOT NULL,
  unit_cost       NUMERIC(12,4) NOT NULL DEFAULT 0,
  movement_type   VARCHAR(30) NOT NULL,
  reference_id    UUID,
  remarks         TEXT,
  logged_by       BIGINT NOT NULL REFERENCES users(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  created_at      TIMESTAMPTZ
);
CREATE INDEX IF NOT EXISTS idx_stock_movements_item_id ON stock_movements(item_id);
CREATE INDEX IF NOT EXISTS idx_stock_movements_location_id ON stock_movements(location_id);
CREATE INDEX IF NOT EXISTS idx_stock_movements_movement_type ON stock_movements(movement_type);
CREATE INDEX IF NOT EXISTS idx_stock_movements_logged_by ON stock_movements(logged_by);
CREATE INDEX IF NOT EXISTS idx_stock_movements_created_at ON stock_movements(created_at);
