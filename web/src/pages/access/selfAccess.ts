import type { Role } from '../../api/types';

// What the signed-in user needs to stay on the access screen: its sidebar page and the right to
// assign roles.
export const ACCESS_SCREEN_NEEDS = ['page:access', 'users:assign_role'] as const;

export function permissionsOfRoles(roles: readonly Pick<Role, 'permissions'>[]): Set<string> {
  const out = new Set<string>();
  for (const r of roles) for (const p of r.permissions ?? []) out.add(p.key);
  return out;
}

// The needed codes the user holds now and would no longer hold after the change.
export function lostCodes(before: Set<string>, after: Set<string>, needs: readonly string[] = ACCESS_SCREEN_NEEDS): string[] {
  return needs.filter((c) => before.has(c) && !after.has(c));
}

// The signed-in user's permissions once `role` carries `keys` instead of what it has now.
export function afterRoleEdit(myRoles: readonly Role[], roleId: number, keys: readonly string[]): Set<string> {
  return permissionsOfRoles(
    myRoles.map((r) => (r.id === roleId ? { permissions: keys.map((key, i) => ({ id: -i - 1, key, description: '' })) } : r)),
  );
}

export function selfDemotionMessage(lost: string[]): string {
  return (
    `After this change you can no longer open Users, Roles & Permissions (you lose ${lost.join(' and ')}), ` +
    'and only another user who may assign roles can give it back.'
  );
}
