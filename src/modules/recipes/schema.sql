-- Recipes: what one serving of a dish draws from stock. Applied at every start: each statement
-- must be idempotent and must never drop a table, a column or a row.

CREATE TABLE IF NOT EXISTS recipes (
  id          UUID PRIMARY KEY,
  name        VARCHAR(120) NOT NULL,
  code        VARCHAR(40) NOT NULL,
  description TEXT,
  is_active   BOOLEAN NOT NULL DEFAULT TRUE,
  created_at  TIMESTAMPTZ,
  updated_at  TIMESTAMPTZ
);
CREATE UNIQUE INDEX IF NOT EXISTS recipes_name_key ON recipes(name);
CREATE UNIQUE INDEX IF NOT EXISTS recipes_code_key ON recipes(code);

CREATE TABLE IF NOT EXISTS recipe_lines (
  id         UUID PRIMARY KEY,
  recipe_id  UUID NOT NULL REFERENCES recipes(id) ON UPDATE CASCADE ON DELETE CASCADE,
  item_id    UUID NOT NULL REFERENCES items(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  quantity   NUMERIC(14,6) NOT NULL,
  waste_pct  NUMERIC(5,2) NOT NULL DEFAULT 0,
  created_at TIMESTAMPTZ,
  updated_at TIMESTAMPTZ
);
CREATE INDEX IF NOT EXISTS idx_recipe_lines_recipe_id ON recipe_lines(recipe_id);
CREATE INDEX IF NOT EXISTS idx_recipe_lines_item_id ON recipe_lines(item_id);
