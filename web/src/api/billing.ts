// Wrappers and answer shapes of the billing routes. Money arrives as JSON numbers; it is only
// ever formatted, never summed, in the client.
import { query } from './client';
import { api } from './instance';

export type Money = number | string;

export const ITEM_TYPES = ['ROOM', 'POS', 'PACKAGE', 'SERVICE', 'DISCOUNT'] as const;
// What staff read for each line type.
export const ITEM_TYPE_LABELS: Record<string, string> = {
  ROOM: 'Room',
  POS: 'Restaurant',
  PACKAGE: 'Package',
  SERVICE: 'Service',
  DISCOUNT: 'Discount',
};

export function itemTypeLabel(type: string): string {
  return ITEM_TYPE_LABELS[type] ?? type.charAt(0) + type.slice(1).toLowerCase().replace(/_/g, ' ');
}
export const PAYMENT_METHODS = ['CASH', 'CARD', 'BANK_TRANSFER', 'CHEQUE', 'OTHER'] as const;

export interface BillItem {
  id: string;
  item_type: string;
  description: string;
  quantity: Money;
  unit_price: Money;
  amount: Money;
  reference_id: string | null;
  notes: string;
  created_at: string;
}

export interface Payment {
  id: string;
  amount: Money;
  payment_method: string;
  reference: string;
  notes: string;
  received_by: number;
  received_by_name: string;
  created_at: string;
}

export interface Bill {
  id: string;
  bill_number: string;
  reservation_id: string | null;
  guest_id: string | null;
  guest_name: string;
  guest_mobile: string;
  bill_type: string;
  status: 'OPEN' | 'FINALIZED' | 'VOIDED' | string;
  sub_total: Money;
  tax_amount: Money;
  discount_total: Money;
  grand_total: Money;
  paid_amount: Money;
  balance: Money;
  notes: string;
  created_by: number;
  created_by_name: string;
  finalized_at: string | null;
  created_at: string;
  items: BillItem[] | null;
  payments: Payment[] | null;
}

export interface UnifiedItem {
  id: string;
  number: string;
  source: 'BILL' | 'POS_ORDER';
  customer_name: string;
  customer_phone: string;
  customer_type: string;
  payment_status: 'Voided' | 'Full Paid' | 'Partial Paid' | 'Non Paid';
  raw_status: string;
  grand_total: Money;
  paid_amount: Money;
  balance: Money;
  payment_method: string;
  comp_reason: string;
  notes: string;
  created_at: string;
}

export interface UnifiedFilters {
  payment_status?: string;
  customer_type?: string;
  date_from?: string;
  date_to?: string;
  limit?: number;
  offset?: number;
}


export const billingApi = {
  unified: (f: UnifiedFilters, signal?: AbortSignal) =>
    api
      .get<{ items: UnifiedItem[] | null; total: number; count: number }>(
        '/billing/unified' + query({ ...f }),
        { signal },
      )
      .then((r) => ({ items: r.items ?? [], total: r.total })),
  bill: (id: string, signal?: AbortSignal) => api.get<Bill>(`/billing/bills/${id}`, { signal }),
  create: (body: { guest_name: string; guest_mobile: string; bill_type: string; notes: string }) =>
    api.post<Bill>('/billing/bills', body),
  addItem: (
    id: string,
    body: { item_type: string; description: string; quantity: number; unit_price: number; notes: string },
  ) => api.post<Bill>(`/billing/bills/${id}/items`, body),
  addPayment: (id: string, body: { amount: number; payment_method: string; reference: string; notes: string }) =>
    api.post<Bill>(`/billing/bills/${id}/payments`, body),
  finalize: (id: string) => api.post<Bill>(`/billing/bills/${id}/finalize`, {}),
  void: (id: string) => api.post<Bill>(`/billing/bills/${id}/void`, {}),
};

export const billingKeys = {
  all: ['billing'] as const,
  unified: (f: UnifiedFilters) => ['billing', 'unified', f] as const,
  bill: (id: string) => ['billing', 'bill', id] as const,
};
