import type { Permission } from '../../api/types';

// Permission codes grouped by the part of the hotel they concern, for the role editor.
const AREAS: { area: string; label: string; prefixes: string[] }[] = [
  { area: 'pages', label: 'Sidebar pages', prefixes: ['page:'] },
  { area: 'access', label: 'Access control', prefixes: ['users:', 'roles:', 'permissions:'] },
  { area: 'front', label: 'Front office', prefixes: ['reservations:', 'rooms:', 'housekeeping:'] },
  { area: 'billing', label: 'Billing', prefixes: ['billing:'] },
  { area: 'pos', label: 'Restaurant & POS', prefixes: ['pos:'] },
  { area: 'cashbook', label: 'Accounting', prefixes: ['cashbook:'] },
  { area: 'locations', label: 'Inventory departments', prefixes: ['inventory:location:'] },
  { area: 'inventory', label: 'Inventory', prefixes: ['inventory:'] },
  { area: 'reports', label: 'Reports', prefixes: ['reports:'] },
  { area: 'settings', label: 'Settings', prefixes: ['settings:'] },
  { area: 'ai', label: 'AI assistant', prefixes: ['ai:'] },
];

export function areaOf(key: string): { area: string; label: string } {
  const hit = AREAS.find((a) => a.prefixes.some((p) => key.startsWith(p)));
  if (hit) return hit;
  const head = key.split(':')[0] || 'other';
  return { area: head, label: head.charAt(0).toUpperCase() + head.slice(1) };
}

export function groupByArea(perms: Permission[]): { area: string; label: string; permissions: Permission[] }[] {
  const out = new Map<string, { area: string; label: string; permissions: Permission[] }>();
  for (const a of AREAS) out.set(a.area, { ...a, permissions: [] });
  for (const p of perms) {
    const a = areaOf(p.key);
    if (!out.has(a.area)) out.set(a.area, { ...a, permissions: [] });
    out.get(a.area)!.permissions.push(p);
  }
  return [...out.values()].filter((g) => g.permissions.length > 0);
}
