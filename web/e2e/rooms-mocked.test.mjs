// The rooms screens against the mocked routes: the same journey as against the real server, and
// the status board of a small hotel with stays, on a tablet in the dark scheme.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { shot } from './support/artifacts.mjs';
import { CHROMIUM, launch } from './support/browser.mjs';
import { createMockApi } from './support/mock-api.mjs';
import { createMockRooms } from './support/mock-rooms.mjs';
import { roomsJourney } from './support/rooms-scenario.mjs';
import { serveDist } from './support/static-server.mjs';

const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const skip = !existsSync(join(dist, 'index.html'))
  ? 'web/dist is not built'
  : !existsSync(CHROMIUM)
    ? `no browser at ${CHROMIUM}`
    : false;

const admin = { email: 'admin@dorvex.test', password: 'E2e-admin-passw0rd', name: 'Hotel Administrator' };
let site;
let browser;

before(async () => {
  if (skip) return;
  site = await serveDist(dist);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

async function mockedPage(rooms) {
  const mock = createMockApi({ adminEmail: admin.email, adminPassword: admin.password, extraRoutes: createMockRooms(rooms) });
  const page = await browser.context.newPage();
  await page.route(/\/(api\/v1\/|health$)/, mock.route);
  return { page, mock };
}

test('rooms journey against the mocked routes', { skip }, async () => {
  const { page, mock } = await mockedPage({
    stays: [{ room_number: '201', guest: 'Nimal Perera', status: 'CONFIRMED', from: 3, nights: 4 }],
  });
  await roomsJourney({ page, base: site.url, admin, suite: 'rooms-smoke' });
  // Status changes from quick actions keep the room's notes by sending them back.
  const patches = mock.requests.filter((r) => /^\/rooms\/[^/]+\/status$/.test(r.path));
  assert.deepEqual(patches.map((r) => r.status), [200, 200]);
  await page.close();
});

test('status board and calendar of a small hotel, on a tablet in the dark scheme', { skip }, async () => {
  const { page } = await mockedPage({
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
  await page.setViewportSize({ width: 1024, height: 768 });
  await page.goto(site.url + '/login');
  await page.evaluate(() => localStorage.setItem('dorvex_color_scheme', 'dark'));
  await page.reload();
  await page.getByLabel('E-mail').fill(admin.email);
  await page.getByLabel('Password', { exact: true }).fill(admin.password);
  await page.getByLabel('Password', { exact: true }).press('Enter');
  await page.waitForURL('**/dashboard');
  await page.goto(site.url + '/dashboard/reservations');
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
  await page.goto(site.url + '/dashboard/rooms/housekeeping');
  await page.locator('[data-queue-room]').first().waitFor();
  assert.deepEqual(
    await page.locator('[data-queue-room]').evaluateAll((els) => els.map((e) => e.getAttribute('data-queue-room'))),
    ['203', '102', '104'],
  );
  await shot(page, 'rooms-smoke', 'tablet-dark-housekeeping');

  // A room type still used by active rooms is refused with the server's words.
  await page.goto(site.url + '/dashboard/rooms/types');
  await page.getByRole('button', { name: 'Deactivate Garden Suite' }).click();
  await page.getByRole('dialog', { name: 'Deactivate room type' }).getByRole('button', { name: 'Deactivate' }).click();
  await page.getByText('room type is in use').waitFor();

  // Light scheme on a front-desk monitor.
  await page.evaluate(() => localStorage.setItem('dorvex_color_scheme', 'light'));
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.goto(site.url + '/dashboard/reservations');
  await page.locator('[data-stay]').first().waitFor();
  await shot(page, 'rooms-smoke', 'monitor-light-status-board');
  await page.goto(site.url + '/dashboard/rooms');
  await page.getByTestId('rooms-table').getByText('Garden Suite (STE)').first().waitFor();
  await shot(page, 'rooms-smoke', 'monitor-light-all-rooms');
  await page.close();
});
