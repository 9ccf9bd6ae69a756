// Wrappers and answer shapes of the inventory routes: items, categories, departments (locations),
// department stock, adjustments and replenishment suggestions. Quantities and costs arrive as JSON
// numbers; the screens format them and never do arithmetic on them in floating point.
import { query } from './client';
import { api } from './instance';

export type Qty = number | string;

export const UNIT_CODES = ['kg', 'g', 'l', 'ml', 'pcs', 'box', 'pack', 'bottle'] as const;
export const COST_METHODS = ['MOVING_AVERAGE', 'FIFO'] as const;
export const MOVEMENT_TYPES = [
  'PURCHASE',
  'RECIPE_USE',
  'TRANSFER_OUT',
  'TRANSFER_IN',
  'WASTE',
  'THEFT',
  'DAMAGE',
  'BREAKAGE',
  'SPOILAGE',
  'MANUAL_COUNT',
  'POS_SALE',
] as const;

export interface ItemCategory {
  id: string;
  name: string;
  description: string;
  sort_order: number;
  is_active: boolean;
}

export interface Item {
  id: string;
  name: string;
  sku: string | null;
  unit_type: string;
  current_stock: Qty;
  reorder_level: Qty;
  moving_average_cost: Qty;
  last_purchase_cost: Qty;
  category_id: string | null;
  cost_method: string;
  is_active: boolean;
  category?: ItemCategory;
}

export interface Location {
  id: string;
  code: string;
  name: string;
  type: string;
  description: string;
  is_active: boolean;
}

export interface LocationStock {
  item_id: string;
  location_id: string;
  current_stock: Qty;
  par_level: Qty;
  reorder_level: Qty;
  updated_at: string;
  item: Item;
}

export interface Batch {
  id: string;
  item_id: string;
  location_id: string;
  batch_no: string;
  quantity_on_hand: Qty;
  unit_cost: Qty;
  received_at: string | null;
  expiry_date: string | null;
}

export interface Movement {
  id: string;
  item_id: string;
  location_id: string | null;
  quantity_change: Qty;
  unit_cost: Qty;
  movement_type: string;
  remarks: string;
  logged_by: number;
  created_at: string;
}

export interface Suggestion {
  item_id: string;
  item_name: string;
  location_id: string;
  location_code: string;
  current_stock: Qty;
  par_level: Qty;
  reorder_level: Qty;
  suggested_qty: Qty;
}

export interface ItemInput {
  name: string;
  sku?: string;
  unit_type: string;
  reorder_level?: number;
  cost_method?: string;
  category_id?: string;
}

export interface AdjustmentInput {
  item_id: string;
  location_id?: string;
  quantity_change: number;
  movement_type: string;
  unit_cost?: number;
  remarks?: string;
}


export const inventoryApi = {
  items: (includeInactive: boolean, signal?: AbortSignal) =>
    api
      .get<{ items: Item[] | null }>('/inventory/items' + query({ include_inactive: includeInactive ? 'true' : undefined, limit: 1000 }), {
        signal,
      })
      .then((r) => r.items ?? []),
  createItem: (body: ItemInput) => api.post<Item>('/inventory/items', body),
  updateItem: (id: string, body: Partial<ItemInput>) => api.put<Item>(`/inventory/items/${id}`, body),
  deleteItem: (id: string) => api.delete<{ status: string }>(`/inventory/items/${id}`),
  movements: (id: string, signal?: AbortSignal) =>
    api.get<{ movements: Movement[] | null }>(`/inventory/items/${id}/movements?limit=500`, { signal }).then((r) => r.movements ?? []),
  batches: (id: string, signal?: AbortSignal) =>
    api.get<{ batches: Batch[] | null }>(`/inventory/items/${id}/batches?limit=500`, { signal }).then((r) => r.batches ?? []),
  categories: (signal?: AbortSignal) =>
    api.get<{ categories: ItemCategory[] | null }>('/inventory/categories', { signal }).then((r) => r.categories ?? []),
  createCategory: (body: { name: string; description?: string; sort_order?: number }) =>
    api.post<ItemCategory>('/inventory/categories', body),
  adjust: (body: AdjustmentInput) => api.post<{ item: Item; movement: Movement }>('/inventory/adjustments', body),

  locations: (signal?: AbortSignal) =>
    api.get<{ locations: Location[] | null }>('/inventory/locations', { signal }).then((r) => r.locations ?? []),
  createLocation: (body: { code: string; name: string; type: string; description?: string }) =>
    api.post<Location>('/inventory/locations', body),
  locationItems: (id: string, signal?: AbortSignal) =>
    api.get<{ items: LocationStock[] | null }>(`/inventory/locations/${id}/items`, { signal }).then((r) => r.items ?? []),
  locationMovements: (id: string, signal?: AbortSignal) =>
    api.get<{ movements: Movement[] | null }>(`/inventory/locations/${id}/movements`, { signal }).then((r) => r.movements ?? []),
  setLocationStock: (body: { item_id: string; location_id: string; current_stock?: number; par_level?: number; reorder_level?: number }) =>
    api.put<LocationStock>('/inventory/location-stocks', body),
  suggestions: (locationId: string | null, signal?: AbortSignal) =>
    api
      .get<{ suggestions: Suggestion[] | null }>('/inventory/replenishment/suggestions' + query({ location_id: locationId }), { signal })
      .then((r) => r.suggestions ?? []),
};

// Every inventory write refreshes everything under this key.
export const inventoryKeys = {
  all: ['inventory'] as const,
  items: (inactive: boolean) => ['inventory', 'items', inactive] as const,
  categories: ['inventory', 'categories'] as const,
  locations: ['inventory', 'locations'] as const,
  locationItems: (id: string) => ['inventory', 'location-items', id] as const,
  locationMovements: (id: string) => ['inventory', 'location-movements', id] as const,
  movements: (id: string) => ['inventory', 'movements', id] as const,
  batches: (id: string) => ['inventory', 'batches', id] as const,
  suggestions: (id: string | null) => ['inventory', 'suggestions', id] as const,
};
