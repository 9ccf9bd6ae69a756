import { describe, expect, it } from 'vitest';
import type { User } from '../api/types';
import { feedSocketUrl } from '../feed/useStaffFeed';
import { allows, permissionSet } from './permissions';

describe('permission set', () => {
  const user: User = {
    id: 7,
    email: 'desk@hotel.test',
    name: 'Desk',
    roles: [
      { id: 1, name: 'a', description: '', permissions: [{ id: 1, key: 'page:billing', description: '' }] },
      {
        id: 2,
        name: 'b',
        description: '',
        permissions: [
          { id: 1, key: 'page:billing', description: '' },
          { id: 2, key: 'billing:view', description: '' },
          { id: 3, key: '', description: '' },
        ],
      },
      { id: 3, name: 'c', description: '' },
    ],
  };

  it('is the union of every role, without empty keys', () => {
    expect([...permissionSet(user)].sort()).toEqual(['billing:view', 'page:billing']);
    expect(permissionSet(undefined).size).toBe(0);
  });

  it.each([
    ['billing:view', true],
    ['billing:manage', false],
    [['billing:manage', 'billing:view'], true],
    [['rooms:view'], false],
    [[], false],
  ] as const)('allows %j → %s', (need, expected) => {
    expect(allows(permissionSet(user), need)).toBe(expected);
  });
});

describe('staff-feed socket address', () => {
  it.each([
    ['http://127.0.0.1:8080', 'T1', null, 'ws://127.0.0.1:8080/api/v1/notifications/ws?token=T1'],
    [
      'https://hotel.lan',
      'a.b+c',
      'dev/tok=',
      'wss://hotel.lan/api/v1/notifications/ws?token=a.b%2Bc&device_token=dev%2Ftok%3D',
    ],
  ])('%s', (origin, token, device, expected) => {
    expect(feedSocketUrl(origin, token, device)).toBe(expected);
  });
});
