import { describe, expect, it } from 'vitest';
import { NAVIGATION, visibleNavigation } from './nav';

const labels = (perms: string[]) =>
  visibleNavigation(new Set(perms)).map((g) => [g.label, ...(g.entries ?? []).map((e) => e.label)]);

describe('sidebar', () => {
  it('keeps the order of the groups', () => {
    expect(NAVIGATION.map((g) => g.label)).toEqual([
      'Dashboard', 'Reservations', 'POS', 'Menu', 'Billing', 'Rooms', 'Inventory', 'Accounting', 'Reports',
      'Access', 'Settings',
    ]);
  });

  it.each([
    ['nothing without permissions', [], []],
    ['a page permission alone opens a single-link group', ['page:pos'], [['POS']]],
    ['an entry needs its own permission too', ['page:reservations'], []],
    [
      'any one of a list suffices',
      ['page:reservations', 'reservations:view'],
      [['Reservations', 'Room Status', 'Reservation List', 'Guests']],
    ],
    ['an entry without its group stays hidden', ['users:assign_role'], []],
    [
      'only the allowed entries of a group',
      ['page:accounting', 'inventory:items:manage'],
      [['Accounting', 'Supplier Bills']],
    ],
    [
      'settings general is gated by the page permission itself',
      ['page:settings'],
      [['Settings', 'General']],
    ],
  ])('%s', (_name, perms, expected) => {
    expect(labels(perms)).toEqual(expected);
  });
});
