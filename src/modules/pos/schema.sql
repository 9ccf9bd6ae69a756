-- Restaurant menu and point-of-sale orders. Applied at every start: each statement must be
-- idempotent and must never drop a table, a column or a row.

CREATE TABLE IF NOT EXISTS menu_item_categories (
  id         UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  name       VARCHAR(60) NOT NULL,
  created_at TIMESTAMPTZ
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_menu_item_categories_name ON menu_item_categories(name);

-- `category` holds the name of a menu category and `recipe_id` / `inventory_location_id` point
-- to a recipe and a location without foreign keys: renaming a category leaves items as they are.
CREATE TABLE IF NOT EXISTS menu_items (
  id                    UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  name                  VARCHAR(120) NOT NULL,
  code                  VARCHAR(40) NOT NULL,
  category              VARCHAR(30) NOT NULL,
  price                 NUMERIC(12,2) NOT NULL DEFAULT 0,
  recipe_id             UUID,
  inventory_location_id UUID,
  description           TEXT,
  is_active             BOOLEAN NOT NULL DEFAULT TRUE,
  sort_order            INTEGER NOT NULL DEFAULT 0,
  created_at            TIMESTAMPTZ,
  updated_at            TIMESTAMPTZ
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_menu_items_code ON menu_items(code);
CREATE INDEX IF NOT EXISTS idx_menu_items_category ON menu_items(category);
CREATE INDEX IF NOT EXISTS idx_menu_items_recipe_id ON menu_items(recipe_id);
CREATE INDEX IF NOT EXISTS idx_menu_items_inventory_location_id
  ON menu_items(inventory_location_id);

-- Order numbers ("POS-%05d") are drawn under the series lock in the order's transaction.
-- `payment_method` is never NULL: the daily accounting's "NOT IN (…)" would drop such a row.
CREATE TABLE IF NOT EXISTS pos_orders (
  id               UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  order_number     VARCHAR(40) NOT NULL,
  order_type       VARCHAR(20) NOT NULL,
  status           VARCHAR(20) NOT NULL DEFAULT 'OPEN',
  reservation_id   UUID,
  guest_name       VARCHAR(150),
  bill_id          UUID,
  sub_total        NUMERIC(12,2) NOT NULL DEFAULT 0,
  discount_total   NUMERIC(12,2) NOT NULL DEFAULT 0,
  charge_total     NUMERIC(12,2) NOT NULL DEFAULT 0,
  tax_amount       NUMERIC(12,2) NOT NULL DEFAULT 0,
  grand_total      NUMERIC(12,2) NOT NULL DEFAULT 0,
  pay_later        BOOLEAN NOT NULL DEFAULT FALSE,
  location_id      UUID,
  payment_method   VARCHAR(30) NOT NULL DEFAULT '',
  tender_amount    NUMERIC(12,2) NOT NULL DEFAULT 0,
  change_amount    NUMERIC(12,2) NOT NULL DEFAULT 0,
  is_complimentary BOOLEAN NOT NULL DEFAULT FALSE,
  comp_reason      VARCHAR(200),
  booking_type     VARCHAR(10),
  notes            TEXT,
  created_by       BIGINT NOT NULL REFERENCES users(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  created_at       TIMESTAMPTZ,
  updated_at       TIMESTAMPTZ
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_pos_orders_order_number ON pos_orders(order_number);
CREATE INDEX IF NOT EXISTS idx_pos_orders_status ON pos_orders(status);
CREATE INDEX IF NOT EXISTS idx_pos_orders_reservation_id ON pos_orders(reservation_id);
CREATE INDEX IF NOT EXISTS idx_pos_orders_bill_id ON pos_orders(bill_id);
CREATE INDEX IF NOT EXISTS idx_pos_orders_location_id ON pos_orders(location_id);
CREATE INDEX IF NOT EXISTS idx_pos_orders_is_complimentary ON pos_orders(is_complimentary);
CREATE INDEX IF NOT EXISTS idx_pos_orders_created_by ON pos_orders(created_by);
CREATE INDEX IF NOT EXISTS idx_pos_orders_created_at ON pos_orders(created_at);

CREATE TABLE IF NOT EXISTS pos_order_items (
  id           UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  order_id     UUID NOT NULL REFERENCES pos_orders(id) ON UPDATE CASCADE ON DELETE CASCADE,
  menu_item_id UUID NOT NULL REFERENCES menu_items(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  name         VARCHAR(120) NOT NULL,
  quantity     NUMERIC(10,3) NOT NULL DEFAULT 1,
  unit_price   NUMERIC(12,2) NOT NULL,
  amount       NUMERIC(12,2) NOT NULL,
  is_package   BOOLEAN NOT NULL DEFAULT FALSE,
  notes        TEXT,
  created_at   TIMESTAMPTZ
);
CREATE INDEX IF NOT EXISTS idx_pos_order_items_order_id ON pos_order_items(order_id);
CREATE INDEX IF NOT EXISTS idx_pos_order_items_menu_item_id ON pos_order_items(menu_item_id);

CREATE TABLE IF NOT EXISTS pos_applied_charges (
  id               UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  order_id         UUID NOT NULL REFERENCES pos_orders(id) ON UPDATE CASCADE ON DELETE CASCADE,
  charge_config_id UUID NOT NULL,
  name             VARCHAR(100) NOT NULL,
  charge_type      VARCHAR(20) NOT NULL,
  amount_type      VARCHAR(20) NOT NULL,
  rate             NUMERIC(10,2) NOT NULL DEFAULT 0,
  amount           NUMERIC(12,2) NOT NULL,
  created_at       TIMESTAMPTZ
);
CREATE INDEX IF NOT EXISTS idx_pos_applied_charges_order_id ON pos_applied_charges(order_id);
