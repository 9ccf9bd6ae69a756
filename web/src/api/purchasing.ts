// Wrappers and answer shapes of the purchasing routes: suppliers, purchase orders with their
// receipts, and supplier bills (accounts payable) with their payments. Figures arrive as JSON
// numbers; the screens format them and compute with them only in whole units (BigInt).
import type { Item, Qty } from './inventory';
import { api } from './instance';

export interface Supplier {
  id: string;
  name: string;
  contact_name: string;
  contact_email: string;
  contact_phone: string;
  address: string;
  is_active: boolean;
}

export type SupplierInput = Partial<Pick<Supplier, 'name' | 'contact_name' | 'contact_email' | 'contact_phone' | 'address'>>;

export const ORDER_STATUSES = ['REQUESTED', 'APPROVED', 'REJECTED', 'PARTIAL_RECEIVED', 'RECEIVED'] as const;
export type OrderStatus = (typeof ORDER_STATUSES)[number];

export interface PurchaseOrderLine {
  id: string;
  purchase_order_id: string;
  item_id: string;
  ordered_qty: Qty;
  received_qty: Qty;
  unit_cost: Qty;
  expiry_date: string | null;
  batch_no: string;
  manufacture_date: string | null;
  pkg_qty: Qty;
  pkg_size: Qty;
  pkg_unit_cost: Qty;
  item: Item;
}

export interface PurchaseOrder {
  id: string;
  order_number: string;
  grn_number: string | null;
  supplier_invoice: string;
  supplier_id: string;
  destination_id: string;
  status: OrderStatus;
  requested_by: number;
  approved_by: number | null;
  rejected_by: number | null;
  notes: string;
  requested_at: string | null;
  approved_at: string | null;
  rejected_at: string | null;
  received_at: string | null;
  created_at: string;
  supplier: Supplier;
  lines: PurchaseOrderLine[];
  requested_by_name: string;
  approved_by_name: string | null;
  rejected_by_name: string | null;
  linked_bill_number: string | null;
  linked_bill_status: string | null;
}

export interface OrderLineInput {
  item_id: string;
  ordered_qty: number;
  unit_cost?: number;
  expiry_date?: string;
  pkg_qty?: number;
  pkg_size?: number;
  pkg_unit_cost?: number;
}

export interface OrderInput {
  order_number?: string;
  supplier_id: string;
  destination_id: string;
  notes?: string;
  lines: OrderLineInput[];
}

export const PAYMENT_TYPES = ['CREDIT', 'CASH', 'BANK_TRANSFER', 'CHEQUE'] as const;
export type PaymentType = (typeof PAYMENT_TYPES)[number];
export const PAYMENT_TYPE_LABELS: Record<PaymentType, string> = {
  CREDIT: 'Credit (Pay Later)',
  CASH: 'Cash',
  BANK_TRANSFER: 'Bank transfer',
  CHEQUE: 'Cheque',
};

export interface ReceiveLineInput {
  line_id: string;
  received_qty: number;
  unit_cost?: number;
  expiry_date?: string;
}

export interface SupplierPayment {
  id: string;
  bill_id: string;
  amount: Qty;
  payment_method: string;
  reference: string;
  payment_date: string;
  notes: string;
  cashbook_entry_id: string | null;
  cashbook_entry_number: string | null;
  recorded_by: number;
  created_at: string;
}

export interface SupplierBill {
  id: string;
  bill_number: string;
  supplier_id: string;
  purchase_order_id: string | null;
  supplier_invoice: string;
  bill_date: string;
  due_date: string | null;
  total_amount: Qty;
  paid_amount: Qty;
  balance: Qty;
  status: 'OPEN' | 'PARTIAL' | 'PAID' | 'VOIDED';
  payment_type: PaymentType;
  notes: string;
  created_at: string;
  supplier: Supplier;
  purchase_order?: { id: string; order_number: string; grn_number: string | null; status: string };
  payments?: SupplierPayment[];
}

export interface BillInput {
  supplier_id: string;
  purchase_order_id?: string;
  supplier_invoice?: string;
  bill_date: string;
  due_date?: string;
  total_amount: number;
  payment_type: string;
  notes?: string;
}

export interface PaymentInput {
  amount: number;
  payment_method: string;
  reference?: string;
  supplier_invoice?: string;
  payment_date: string;
  notes?: string;
}

export interface BillFilters {
  status?: string;
  supplier_id?: string;
  purchase_order_id?: string;
  from?: string;
  to?: string;
  limit?: number;
  offset?: number;
}

export interface OrderFilters {
  status?: string;
  location_id?: string;
  supplier_id?: string;
  search?: string;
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

export const purchasingApi = {
  suppliers: (includeInactive: boolean, signal?: AbortSignal) =>
    api
      .get<{ suppliers: Supplier[] | null }>('/inventory/suppliers' + query({ include_inactive: includeInactive ? 'true' : undefined }), { signal })
      .then((r) => r.suppliers ?? []),
  createSupplier: (body: SupplierInput) => api.post<Supplier>('/inventory/suppliers', body),
  updateSupplier: (id: string, body: SupplierInput) => api.put<Supplier>(`/inventory/suppliers/${id}`, body),
  deleteSupplier: (id: string) => api.delete<{ status: string }>(`/inventory/suppliers/${id}`),

  orders: (f: OrderFilters, signal?: AbortSignal) =>
    api
      .get<{ purchase_orders: PurchaseOrder[] | null }>('/inventory/purchase-orders' + query({ ...f, limit: 500 }), { signal })
      .then((r) => r.purchase_orders ?? []),
  order: (id: string, signal?: AbortSignal) => api.get<PurchaseOrder>(`/inventory/purchase-orders/${id}`, { signal }),
  createOrder: (body: OrderInput) => api.post<PurchaseOrder>('/inventory/purchase-orders', body),
  approve: (id: string) => api.post<PurchaseOrder>(`/inventory/purchase-orders/${id}/approve`, {}),
  reject: (id: string) => api.post<PurchaseOrder>(`/inventory/purchase-orders/${id}/reject`, {}),
  receive: (id: string, body: { lines: ReceiveLineInput[]; payment_type: string }) =>
    api.post<PurchaseOrder>(`/inventory/purchase-orders/${id}/receive`, body),

  bills: (f: BillFilters, signal?: AbortSignal) =>
    api.get<{ bills: SupplierBill[] | null; count: number; total: number }>('/inventory/supplier-bills' + query({ ...f }), { signal }).then((r) => ({
      bills: r.bills ?? [],
      total: r.total,
    })),
  bill: (id: string, signal?: AbortSignal) => api.get<SupplierBill>(`/inventory/supplier-bills/${id}`, { signal }),
  createBill: (body: BillInput) => api.post<SupplierBill>('/inventory/supplier-bills', body),
  updateBill: (id: string, body: Partial<Pick<BillInput, 'supplier_invoice' | 'payment_type' | 'due_date' | 'notes'>>) =>
    api.patch<{ message: string }>(`/inventory/supplier-bills/${id}`, body),
  payBill: (id: string, body: PaymentInput) => api.post<SupplierPayment>(`/inventory/supplier-bills/${id}/pay`, body),
  voidBill: (id: string) => api.post<{ message: string }>(`/inventory/supplier-bills/${id}/void`, {}),
};

// Every purchasing write refreshes everything under this key (and the inventory's, for stock).
export const purchasingKeys = {
  all: ['purchasing'] as const,
  suppliers: (inactive: boolean) => ['purchasing', 'suppliers', inactive] as const,
  orders: (f: OrderFilters) => ['purchasing', 'orders', f] as const,
  order: (id: string) => ['purchasing', 'order', id] as const,
  bills: (f: BillFilters) => ['purchasing', 'bills', f] as const,
  bill: (id: string) => ['purchasing', 'bill', id] as const,
};
