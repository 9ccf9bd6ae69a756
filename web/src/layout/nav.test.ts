import { describe, expect, it } from 'vitest';
import { currentEntryPath, isKnownScreen, mayOpen, NAVIGATION, visibleNavigation } from './nav';
import { startPath } from '../pages/startPath';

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

describe('no dead ends', () => {
  it('shows Housekeeping in the Rooms group to its holder without the Rooms page', () => {
    expect(labels(['housekeeping:manage'])).toEqual([['Rooms', 'Housekeeping']]);
    expect(labels(['page:rooms', 'rooms:manage'])).toEqual([['Rooms', 'All Rooms', 'Room Types']]);
    expect(mayOpen(new Set(['housekeeping:manage']), '/dashboard/rooms/housekeeping')).toBe(true);
    expect(mayOpen(new Set(['housekeeping:manage']), '/dashboard/rooms')).toBe(false);
  });

  it('starts a user on the first built screen he may open', () => {
    const ready = new Set(['/dashboard', '/dashboard/reservations', '/dashboard/rooms/housekeeping']);
    const start = (perms: string[]) =>
      startPath(visibleNavigation(new Set(perms)), perms.includes('page:dashboard'), ready);
    expect(start(['housekeeping:manage'])).toBe('/dashboard/rooms/housekeeping');
    expect(start(['page:billing', 'page:reservations', 'reservations:view'])).toBe('/dashboard/reservations');
    expect(start(['page:billing'])).toBe('/dashboard/billing');
    expect(start(['page:dashboard', 'housekeeping:manage'])).toBe('/dashboard');
    expect(start([])).toBeNull();
  });

  it.each([
    ['/dashboard/rooms/housekeeping', '/dashboard/rooms/housekeeping'],
    ['/dashboard/rooms/types', '/dashboard/rooms/types'],
    ['/dashboard/settings/printers', '/dashboard/settings/printers'],
    // One department's stock lives under its list.
    ['/dashboard/inventory/departments/7', '/dashboard/inventory/departments'],
    ['/dashboard', '/dashboard'],
    ['/dashboard/romos', null],
  ])('highlights the entry of %s', (path, entry) => {
    expect(currentEntryPath(path)).toBe(entry);
  });

  it.each([
    ['/dashboard/reports/payments', true],
    ['/dashboard/inventory/departments/7', true],
    ['/dashboard/reports/room-revenue', true],
    ['/dashboard/romos', false],
    ['/dashboard/rooms/typos', false],
  ])('%s is a screen of the system: %s', (path, known) => {
    expect(isKnownScreen(path)).toBe(known);
  });
});
