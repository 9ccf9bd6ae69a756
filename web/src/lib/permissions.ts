import type { User } from '../api/types';

// The caller's permission set: every key of every permission of every role.
export function permissionSet(user: User | null | undefined): Set<string> {
  const set = new Set<string>();
  for (const role of user?.roles ?? []) {
    for (const p of role.permissions ?? []) if (p.key) set.add(p.key);
  }
  return set;
}

// A single code must be held; a list is satisfied by any one of its codes; none means open.
export function allows(set: Set<string>, need: string | readonly string[] | undefined): boolean {
  if (need === undefined) return true;
  if (typeof need === 'string') return set.has(need);
  return need.some((c) => set.has(c));
}
