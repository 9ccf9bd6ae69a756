// Sidebar navigation, in display order. A group shows when its page permission is held; an entry
// when its own permission (or any of its list) is held.

export interface NavEntry {
  label: string;
  path: string;
  permission?: string | readonly string[];
  // The entry's own permission is enough to show it and its group: a housekeeper holds
  // `housekeeping:manage` without the Rooms page, and would otherwise have no way in.
  standalone?: boolean;
}

export interface NavGroup {
  label: string;
  page: string;
  icon: string;
  // A group without entries is a single link.
  path?: string;
  entries?: NavEntry[];
}

const RESERVATIONS_ANY = ['reservations:manage', 'reservations:view'] as const;
const INVENTORY_ANY = ['inventory:items:manage', 'inventory:department:manage'] as const;

export const NAVIGATION: NavGroup[] = [
  { label: 'Dashboard', page: 'page:dashboard', icon: 'dashboard', path: '/dashboard' },
  {
    label: 'Reservations',
    page: 'page:reservations',
    icon: 'reservations',
    entries: [
      { label: 'Room Status', path: '/dashboard/reservations', permission: RESERVATIONS_ANY },
      { label: 'Reservation List', path: '/dashboard/reservations/list', permission: RESERVATIONS_ANY },
      { label: 'Guests', path: '/dashboard/guests', permission: RESERVATIONS_ANY },
    ],
  },
  { label: 'POS', page: 'page:pos', icon: 'pos', path: '/dashboard/pos/menu' },
  {
    label: 'Menu',
    page: 'page:menu',
    icon: 'menu',
    entries: [
      { label: 'Menu Items', path: '/dashboard/menu', permission: 'pos:menu:manage' },
      { label: 'Create Item', path: '/dashboard/menu/new', permission: 'pos:menu:manage' },
      { label: 'POS Orders', path: '/dashboard/pos/orders', permission: ['pos:orders:view', 'pos:orders:manage', 'billing:view', 'billing:manage'] },
    ],
  },
  { label: 'Billing', page: 'page:billing', icon: 'billing', path: '/dashboard/billing' },
  {
    label: 'Rooms',
    page: 'page:rooms',
    icon: 'rooms',
    entries: [
      { label: 'All Rooms', path: '/dashboard/rooms', permission: 'rooms:manage' },
      { label: 'Room Types', path: '/dashboard/rooms/types', permission: 'rooms:manage' },
      { label: 'Housekeeping', path: '/dashboard/rooms/housekeeping', permission: 'housekeeping:manage', standalone: true },
    ],
  },
  {
    label: 'Inventory',
    page: 'page:inventory',
    icon: 'inventory',
    entries: [
      { label: 'Inventory', path: '/dashboard/inventory', permission: INVENTORY_ANY },
      { label: 'Departments', path: '/dashboard/inventory/departments', permission: INVENTORY_ANY },
      { label: 'Recipes', path: '/dashboard/inventory/recipes', permission: 'inventory:items:manage' },
      { label: 'Purchases', path: '/dashboard/purchases', permission: INVENTORY_ANY },
      { label: 'Suppliers', path: '/dashboard/suppliers', permission: INVENTORY_ANY },
    ],
  },
  {
    label: 'Accounting',
    page: 'page:accounting',
    icon: 'accounting',
    entries: [
      { label: 'Cash Book', path: '/dashboard/cashbook/entries', permission: 'cashbook:manage' },
      { label: 'Bank Book', path: '/dashboard/cashbook/bank-book', permission: 'cashbook:manage' },
      { label: 'Petty Cash', path: '/dashboard/cashbook/petty-cash', permission: 'cashbook:manage' },
      {
        label: 'Supplier Bills',
        path: '/dashboard/accounting/supplier-bills',
        permission: 'inventory:items:manage',
      },
      { label: 'Categories', path: '/dashboard/cashbook/categories', permission: 'cashbook:manage' },
    ],
  },
  {
    label: 'Reports',
    page: 'page:reports',
    icon: 'reports',
    entries: [
      { label: 'Revenue', path: '/dashboard/reports/revenue-summary', permission: 'reports:view' },
      { label: 'Payments', path: '/dashboard/reports/payments', permission: 'reports:view' },
      { label: 'Outstanding (AR)', path: '/dashboard/reports/outstanding', permission: 'reports:view' },
      { label: 'Occupancy', path: '/dashboard/reports/occupancy', permission: 'reports:view' },
      { label: 'Profit & Loss', path: '/dashboard/reports/profit-loss', permission: 'reports:view' },
    ],
  },
  {
    label: 'Access',
    page: 'page:access',
    icon: 'access',
    entries: [
      { label: 'Users, Roles & Permissions', path: '/dashboard/access', permission: 'users:assign_role' },
    ],
  },
  {
    label: 'Settings',
    page: 'page:settings',
    icon: 'settings',
    entries: [
      { label: 'General', path: '/dashboard/settings', permission: 'page:settings' },
      { label: 'AI Credits', path: '/dashboard/settings/ai-credits', permission: 'ai:credits:manage' },
      { label: 'Printers', path: '/dashboard/settings/printers', permission: 'settings:manage' },
      { label: 'Devices', path: '/dashboard/settings/devices', permission: 'settings:manage' },
      { label: 'Network', path: '/dashboard/settings/network', permission: 'settings:manage' },
      { label: 'Backups', path: '/dashboard/settings/backups', permission: 'settings:manage' },
      { label: 'API', path: '/dashboard/api', permission: 'settings:manage' },
    ],
  },
];

export interface VisibleGroup extends NavGroup {
  entries?: NavEntry[];
}

// The groups and entries the holder of `perms` sees. A group whose entries are all hidden is left
// out too, so the sidebar never offers an empty section.
function holds(perms: Set<string>, need: string | readonly string[] | undefined): boolean {
  if (need === undefined) return true;
  return typeof need === 'string' ? perms.has(need) : need.some((c) => perms.has(c));
}

export function visibleNavigation(perms: Set<string>): VisibleGroup[] {
  const out: VisibleGroup[] = [];
  for (const g of NAVIGATION) {
    const page = perms.has(g.page);
    if (!g.entries) {
      if (page) out.push(g);
      continue;
    }
    const entries = g.entries.filter((e) => (page || e.standalone) && holds(perms, e.permission));
    if (entries.length > 0) out.push({ ...g, entries });
  }
  return out;
}

// Whether the holder of `perms` may open `path` (a sidebar screen); paths outside the sidebar
// need only a session.
export function mayOpen(perms: Set<string>, path: string): boolean {
  const need = requirementsFor(path);
  if (need.standalone && holds(perms, need.permission)) return true;
  return (!need.page || perms.has(need.page)) && holds(perms, need.permission);
}

// The sidebar entry a path belongs to: the entry itself or the longest entry path it lies under,
// so a screen inside a section keeps its entry highlighted.
export function currentEntryPath(path: string): string | null {
  let best: string | null = null;
  for (const g of NAVIGATION) {
    for (const p of [g.path, ...(g.entries ?? []).map((e) => e.path)]) {
      if (!p) continue;
      if ((path === p || path.startsWith(p + '/')) && (!best || p.length > best.length)) best = p;
    }
  }
  if (best === '/dashboard' && path !== '/dashboard') return null;
  return best;
}

// Screens of the system that are reached inside the sidebar's sections rather than from an entry
// of their own. An address that is neither one of these nor an entry is "page not found".
const FURTHER_SCREENS: RegExp[] = [
  /^\/dashboard\/menu\/[^/]+\/edit$/,
  /^\/dashboard\/pos\/(menu\/new|orders)$/,
  /^\/dashboard\/(orders|purchases|suppliers|about)$/,
  /^\/dashboard\/inventory(\/(departments(\/[^/]+)?|adjustments|items|requisitions|recipes))?$/,
  /^\/dashboard\/accounting\/(payable|accounts-payable)$/,
  /^\/dashboard\/reports(\/(ap-ageing|ap-aging|cashbook|guest-registry|menu-item-sales|nationality-summary|pos-sales|purchase-summary|room-revenue))?$/,
];

export function isKnownScreen(path: string): boolean {
  if (requirementsFor(path).page) return true;
  return FURTHER_SCREENS.some((re) => re.test(path));
}

// The permission a dashboard path needs, taken from the sidebar: the group's page permission and
// the entry's own. Paths outside the table need only a session.
export function requirementsFor(path: string): {
  page?: string;
  permission?: string | readonly string[];
  standalone?: boolean;
} {
  for (const g of NAVIGATION) {
    if (g.path === path) return { page: g.page };
    const e = g.entries?.find((x) => x.path === path);
    if (e) return { page: g.page, permission: e.permission, standalone: e.standalone };
  }
  return {};
}
