// The rooms screens against the mocked routes: the same journey as against the real server, and
// the status board of a small hotel with stays, on a tablet in the dark scheme.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { shot } from './support/artifacts.mjs';
import { createMockRooms } from './support/mock-rooms.mjs';
import { roomsJourney } from './support/rooms-scenario.mjs';
import { signInDarkTablet } from './support/scenario.mjs';
import { MOCK_ADMIN as admin, mockedPage, mockedSuite } from './support/suites.mjs';

const env = mockedSuite();
const { skip } = env;

// The rooms routes join the mock's own, seeded with `rooms` (see mock-rooms.mjs).
const roomsPage = (rooms) => mockedPage(env.browser, { extraRoutes: createMockRooms(rooms) });

test('rooms journey against the mocked routes', { skip }, async () => {
  const { page, mock } = await roomsPage({
    stays: [{ room_number: '201', guest: 'Nimal Perera', status: 'CONFIRMED', from: 3, nights: 4 }],
  });
  await roomsJourney({ page, base: env.site.url, admin, suite: 'rooms-smoke' });
  // Status changes from quick actions keep the room's notes by sending them back.
  const patches = mock.requests.filter((r) => /^\/rooms\/[^/]+\/status$/.test(r.path));
  assert.deepEqual(patches.map((r) => r.status), [200, 200]);
  await page.close();
});

test('status board and calendar of a small hotel, on a tablet in the dark scheme', { skip }, async () => {
  const { page } = await roomsPage({
    seed: true,
    stays: [
      { room_number: '101', guest: 'Nimal Perera', status: 'CHECKED_IN', from: -2, nights: 5 },
      { room_number: '101', guest: 'Anna Schmidt', status: 'CONFIRMED', from: 6, nights: 3 },
      { room_number: '105', guest: 'Kamala Silva', status: 'CHECKED_IN', from: -1, nights: 2, children: 1 },
      { room_number: '201', guest: 'Ravi Fernando', status: 'CHECKED_IN', from: -4, nights: 10, booking_type: 'HB' },
      { room_number: '203', guest: 'Li Wei', status: 'CONFIRMED', from: 0, nights: 2 },
      { room_number: '205', guest: 'James Cooper', status: 'CHECKED_IN', from: 0, nights: 7, booking_type: 'FB' },
      { room_number: '202', guest: 'Priya Nair', status: 'PENDING', from: 9, nights: 5 },
      { room_number: '103', guest: 'Tom Baker', status: 'CHECKED_OUT', from: -6, nights: 3 },
    ],
  });
  await signInDarkTablet(page, env.site.url, admin);
  await page.goto(env.site.url + '/dashboard/reservations');
  const tile = page.locator('[data-testid="room-tile"][data-room="101"]');
  await tile.getByText('Nimal Perera').waitFor();
  await page.locator('[data-stay]').first().waitFor();
  await shot(page, 'rooms-smoke', 'tablet-dark-status-board');

  // A status filter narrows the board; the arrival today leads the cleaning queue.
  await page.locator('[data-count-status="DIRTY"]').click();
  assert.deepEqual(
    await page.locator('[data-testid="room-tile"]').evaluateAll((els) => els.map((e) => e.getAttribute('data-room'))),
    ['102', '203'],
  );
  await page.goto(env.site.url + '/dashboard/rooms/housekeeping');
  await page.locator('[data-queue-room]').first().waitFor();
  assert.deepEqual(
    await page.locator('[data-queue-room]').evaluateAll((els) => els.map((e) => e.getAttribute('data-queue-room'))),
    ['203', '102', '104'],
  );
  await shot(page, 'rooms-smoke', 'tablet-dark-housekeeping');

  // A room type still used by active rooms is refused in plain words.
  await page.goto(env.site.url + '/dashboard/rooms/types');
  await page.getByRole('button', { name: 'Deactivate Garden Suite' }).click();
  await page.getByRole('dialog', { name: 'Deactivate room type' }).getByRole('button', { name: 'Deactivate' }).click();
  await page.getByText('Rooms still use this room type. Move them to another type first.').waitFor();

  // Light scheme on a front-desk monitor.
  await page.evaluate(() => localStorage.setItem('dorvex_color_scheme', 'light'));
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.goto(env.site.url + '/dashboard/reservations');
  await page.locator('[data-stay]').first().waitFor();
  await shot(page, 'rooms-smoke', 'monitor-light-status-board');
  await page.goto(env.site.url + '/dashboard/rooms');
  await page.getByTestId('rooms-table').getByText('Garden Suite (STE)').first().waitFor();
  await shot(page, 'rooms-smoke', 'monitor-light-all-rooms');
  await page.close();
});
