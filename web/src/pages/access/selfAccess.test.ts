import { describe, expect, it } from 'vitest';
import type { Role } from '../../api/types';
import { afterRoleEdit, lostCodes, permissionsOfRoles } from './selfAccess';

const role = (id: number, keys: string[]): Role => ({
  id,
  name: `r${id}`,
  description: '',
  permissions: keys.map((key, i) => ({ id: id * 100 + i, key, description: '' })),
});
const admin = role(1, ['page:access', 'users:assign_role', 'rooms:manage']);
const desk = role(2, ['page:rooms', 'rooms:manage']);
const auditor = role(3, ['page:access', 'users:assign_role']);

describe('losing one\'s own access', () => {
  it.each([
    ['dropping the only role that grants it', [admin, desk], [desk], ['page:access', 'users:assign_role']],
    ['dropping it while another role still grants it', [admin, auditor], [auditor], []],
    ['adding a role', [admin], [admin, desk], []],
    ['never having had it', [desk], [], []],
  ])('%s', (_name, before, after, lost) => {
    expect(lostCodes(permissionsOfRoles(before), permissionsOfRoles(after))).toEqual(lost);
  });

  it('sees a role edit through the user\'s other roles', () => {
    const mine = [admin, desk];
    expect(lostCodes(permissionsOfRoles(mine), afterRoleEdit(mine, 1, ['page:access', 'rooms:manage']))).toEqual(['users:assign_role']);
    expect(lostCodes(permissionsOfRoles(mine), afterRoleEdit(mine, 2, []))).toEqual([]);
    expect(lostCodes(permissionsOfRoles([admin, auditor]), afterRoleEdit([admin, auditor], 1, []))).toEqual([]);
  });
});
