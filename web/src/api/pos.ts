// Wrappers and answer shapes of the restaurant routes: menu categories and items, orders,
// recipes, and the daily accounting's refresh. Money arrives as JSON numbers.
import { api } from './instance';
import type { Reservation } from './reservations';

export type Money = number | string;

export interface MenuCategory {
  id: string;
  name: string;
  created_at?: string;
}

export interface MenuItem {
  id: string;
  name: string;
  code: string;
  category: string;
  price: Money;
  recipe_id: string | null;
  inventory_location_id: string | null;
  description: string;
  is_active: boolean;
  sort_order: number;
  // Null unless the dish has a recipe and a kitchen: then whether one serving is in stock.
  is_available: boolean | null;
}

export interface MenuItemInput {
  name: string;
  code: string;
  category: string;
  price: number;
  recipe_id?: string | null;
  inventory_location_id?: string | null;
  description?: string;
}

export interface MenuItemUpdate extends Partial<MenuItemInput> {
  is_active?: boolean;
  sort_order?: number;
  clear_recipe_id?: boolean;
}

export const ORDER_STATUSES = ['OPEN', 'COMPLETED', 'CANCELLED'] as const;
export const ORDER_TYPES = ['GUEST', 'WALK_IN'] as const;

export interface OrderLine {
  id: string;
  menu_item_id: string;
  name: string;
  quantity: Money;
  unit_price: Money;
  amount: Money;
  is_package: boolean;
  notes: string;
}

export interface AppliedCharge {
  charge_config_id: string;
  name: string;
  charge_type: string;
  amount_type: string;
  rate: Money;
  amount: Money;
}

export interface PosOrder {
  id: string;
  order_number: string;
  order_type: string;
  status: string;
  reservation_id: string | null;
  guest_name: string;
  bill_id: string | null;
  sub_total: Money;
  discount_total: Money;
  charge_total: Money;
  tax_amount: Money;
  grand_total: Money;
  pay_later: boolean;
  payment_method: string;
  tender_amount: Money;
  change_amount: Money;
  is_complimentary: boolean;
  comp_reason: string;
  booking_type: string;
  notes: string;
  created_at: string;
  items: OrderLine[];
  applied_charges: AppliedCharge[] | null;
}

export interface OrderInput {
  order_type: 'GUEST' | 'WALK_IN';
  reservation_id?: string;
  guest_name?: string;
  pay_later?: boolean;
  payment_method?: string;
  discount_total: number;
  charge_total: number;
  tax_amount: number;
  tender_amount?: number;
  change_amount?: number;
  is_complimentary?: boolean;
  comp_reason?: string;
  comp_override?: boolean;
  notes?: string;
  applied_charges: AppliedCharge[];
  items: { menu_item_id: string; quantity: number; is_package: boolean; notes: string }[];
}

export interface RecipeLine {
  id: string;
  item_id: string;
  quantity: Money;
  waste_pct: Money;
  item?: { id: string; name: string; unit_type: string; moving_average_cost: Money };
}

export interface Recipe {
  id: string;
  name: string;
  code: string;
  description: string;
  is_active: boolean;
  created_at: string;
  lines: RecipeLine[];
}

export interface RecipeInput {
  name: string;
  code: string;
  description?: string;
  lines: { item_id: string; quantity: number; waste_pct: number }[];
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

export const posApi = {
  categories: (signal?: AbortSignal) =>
    api.get<{ categories: MenuCategory[] | null }>('/pos/menu-categories', { signal }).then((r) => r.categories ?? []),
  createCategory: (name: string) => api.post<MenuCategory>('/pos/menu-categories', { name }),
  renameCategory: (id: string, name: string) => api.patch<MenuCategory>(`/pos/menu-categories/${id}`, { name }),
  deleteCategory: (id: string) => api.delete<{ message: string }>(`/pos/menu-categories/${id}`),

  menu: (includeInactive: boolean, signal?: AbortSignal) =>
    api
      .get<{ menu_items: MenuItem[] | null }>('/pos/menu-items' + query({ include_inactive: includeInactive ? 'true' : null }), { signal })
      .then((r) => r.menu_items ?? []),
  createItem: (body: MenuItemInput) => api.post<MenuItem>('/pos/menu-items', body),
  updateItem: (id: string, body: MenuItemUpdate) => api.put<MenuItem>(`/pos/menu-items/${id}`, body),
  reorder: (order: string[]) => api.post<{ message: string }>('/pos/menu-items/reorder', { order }),

  orders: (filters: { status?: string | null; order_type?: string | null; limit?: number }, signal?: AbortSignal) =>
    api.get<{ orders: PosOrder[] | null }>('/pos/orders' + query(filters), { signal }).then((r) => r.orders ?? []),
  order: (id: string, signal?: AbortSignal) => api.get<PosOrder>(`/pos/orders/${id}`, { signal }),
  createOrder: (body: OrderInput) => api.post<PosOrder>('/pos/orders', body),
  completeOrder: (id: string) => api.post<PosOrder>(`/pos/orders/${id}/complete`, {}),
  cancelOrder: (id: string) => api.post<PosOrder>(`/pos/orders/${id}/cancel`, {}),

  checkedIn: (signal?: AbortSignal) =>
    api.get<{ reservations: Reservation[] | null }>('/reservations/checked-in', { signal }).then((r) => r.reservations ?? []),

  recipes: (signal?: AbortSignal) =>
    api.get<{ recipes: Recipe[] | null }>('/inventory/recipes?limit=500', { signal }).then((r) => r.recipes ?? []),
  createRecipe: (body: RecipeInput) => api.post<Recipe>('/inventory/recipes', body),
  updateRecipe: (id: string, body: Partial<RecipeInput> & { lines: RecipeInput['lines'] }) =>
    api.put<Recipe>(`/inventory/recipes/${id}`, body),
  consume: (body: { recipe_id: string; location_id: string; servings: number; remarks?: string }) =>
    api.post<{ status: string }>('/inventory/recipes/consume', body),

  refreshCashbook: () => api.post<{ message: string }>('/scheduler/refresh-now', {}),
};

export const posKeys = {
  all: ['pos'] as const,
  categories: ['pos', 'categories'] as const,
  menu: (includeInactive: boolean) => ['pos', 'menu', includeInactive] as const,
  orders: (f: unknown) => ['pos', 'orders', f] as const,
  checkedIn: ['pos', 'checked-in'] as const,
  recipes: ['pos', 'recipes'] as const,
};
