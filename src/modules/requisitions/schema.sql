-- Internal requisitions: a request to move stock from one location to another, approved and
-- then fulfilled line by line. Applied at every start: each statement must be idempotent.

CREATE TABLE IF NOT EXISTS internal_requisitions (
  id               UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  requisition_no   VARCHAR(40) NOT NULL,
  from_location_id UUID NOT NULL REFERENCES locations(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  to_location_id   UUID NOT NULL REFERENCES locations(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  status           VARCHAR(20) NOT NULL DEFAULT 'PENDING',
  requested_by     BIGINT NOT NULL,
  approved_by      BIGINT,
  fulfilled_by     BIGINT,
  notes            TEXT,
  created_at       TIMESTAMPTZ,
  approved_at      TIMESTAMPTZ,
  fulfilled_at     TIMESTAMPTZ
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_internal_requisitions_requisition_no
  ON internal_requisitions(requisition_no);
CREATE INDEX IF NOT EXISTS idx_internal_requisitions_from_location_id
  ON internal_requisitions(from_location_id);
CREATE INDEX IF NOT EXISTS idx_internal_requisitions_to_location_id
  ON internal_requisitions(to_location_id);
CREATE INDEX IF NOT EXISTS idx_internal_requisitions_status ON internal_requisitions(status);
CREATE INDEX IF NOT EXISTS idx_internal_requisitions_requested_by
  ON internal_requisitions(requested_by);
CREATE INDEX IF NOT EXISTS idx_internal_requisitions_approved_by
  ON internal_requisitions(approved_by);
CREATE INDEX IF NOT EXISTS idx_internal_requisitions_fulfilled_by
  ON internal_requisitions(fulfilled_by);
CREATE INDEX IF NOT EXISTS idx_internal_requisitions_created_at
  ON internal_requisitions(created_at);

CREATE TABLE IF NOT EXISTS requisition_lines (
  id             UUID PRIMARY KEY DEFAULT gen_random_uuid(),
  requisition_id UUID NOT NULL REFERENCES internal_requisitions(id)
                   ON UPDATE CASCADE ON DELETE CASCADE,
  item_id        UUID NOT NULL REFERENCES items(id) ON UPDATE CASCADE ON DELETE RESTRICT,
  requested_qty  NUMERIC(10,3) NOT NULL,
  fulfilled_qty  NUMERIC(10,3) NOT NULL DEFAULT 0,
  created_at     TIMESTAMPTZ,
  updated_at     TIMESTAMPTZ
);
CREATE INDEX IF NOT EXISTS idx_requisition_lines_requisition_id
  ON requisition_lines(requisition_id);
CREATE INDEX IF NOT EXISTS idx_requisition_lines_item_id ON requisition_lines(item_id);
