// Wrappers and answer shapes of the requisition and adjustment-ticket routes: stock requested
// from one location to another (approved, then fulfilled line by line) and stock changes raised
// for review. Quantities arrive as JSON numbers and are only formatted, never computed on.
import { api } from './instance';
import type { Item, Location, Qty } from './inventory';

export type RequisitionStatus = 'PENDING' | 'APPROVED' | 'REJECTED' | 'FULFILLED';

export interface RequisitionLine {
  id: string;
  requisition_id: string;
  item_id: string;
  requested_qty: Qty;
  fulfilled_qty: Qty;
  item: Item;
}

export interface Requisition {
  id: string;
  requisition_no: string;
  from_location_id: string;
  to_location_id: string;
  status: RequisitionStatus;
  requested_by: number;
  approved_by: number | null;
  fulfilled_by: number | null;
  notes: string;
  created_at: string;
  approved_at: string | null;
  fulfilled_at: string | null;
  lines: RequisitionLine[];
  from_location: Location;
  to_location: Location;
}

export interface RequisitionInput {
  from_location_id: string;
  to_location_id: string;
  notes?: string;
  lines: { item_id: string; requested_qty: number }[];
}

export const ADJUSTMENT_REASONS = ['WASTE', 'SPOILAGE', 'DAMAGE', 'BREAKAGE', 'THEFT', 'RECOUNT'] as const;
export type AdjustmentReason = (typeof ADJUSTMENT_REASONS)[number];

export interface AdjustmentTicket {
  id: string;
  item_id: string;
  location_id: string | null;
  quantity_change: Qty;
  reason: AdjustmentReason;
  reason_note: string;
  status: 'PENDING' | 'APPLIED' | 'REJECTED';
  requested_by: number;
  approved_by: number | null;
  approval_comment: string;
  approved_at: string | null;
  applied_at: string | null;
  created_at: string;
  requested_by_name: string;
  approved_by_name: string | null;
  item_name: string;
  item_unit_type: string;
}

export interface TicketInput {
  item_id: string;
  location_id?: string;
  quantity_change: number;
  reason: string;
  reason_note?: string;
}

function query(params: Record<string, string | number | null | undefined>): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) {
    if (v === null || v === undefined || v === '') continue;
    q.set(k, String(v));
  }
  const s = q.toString();
  return s ? `?${s}` : '';
}

export const requisitionsApi = {
  list: (locationId: string, status: string | null, signal?: AbortSignal) =>
    api
      .get<{ requisitions: Requisition[] | null }>('/inventory/requisitions' + query({ location_id: locationId, status, limit: 200 }), { signal })
      .then((r) => r.requisitions ?? []),
  create: (body: RequisitionInput) => api.post<Requisition>('/inventory/requisitions', body),
  approve: (id: string) => api.post<Requisition>(`/inventory/requisitions/${id}/approve`, {}),
  reject: (id: string) => api.post<Requisition>(`/inventory/requisitions/${id}/reject`, {}),
  fulfil: (id: string, lines: { line_id: string; fulfilled_qty: number }[]) =>
    api.post<Requisition>(`/inventory/requisitions/${id}/fulfil`, { lines }),

  tickets: (locationId: string, status: string | null, signal?: AbortSignal) =>
    api
      .get<{ tickets: AdjustmentTicket[] | null }>('/inventory/adjustment-tickets' + query({ location_id: locationId, status, limit: 200 }), { signal })
      .then((r) => r.tickets ?? []),
  raiseTicket: (body: TicketInput) => api.post<AdjustmentTicket>('/inventory/adjustment-tickets', body),
  reviewTicket: (id: string, approve: boolean, comment: string) =>
    api.post<AdjustmentTicket>(`/inventory/adjustment-tickets/${id}/review`, { approve, approval_comment: comment }),
};

// Under the inventory key, so every inventory write refreshes these lists too.
export const requisitionKeys = {
  list: (locationId: string, status: string | null) => ['inventory', 'requisitions', locationId, status] as const,
  tickets: (locationId: string, status: string | null) => ['inventory', 'adjustment-tickets', locationId, status] as const,
};
