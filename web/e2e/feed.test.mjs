// The staff feed in two signed-in browsers against the real server: a booking made in one rings
// the bell of the other within about a second, and the bell's item opens the reservation.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { shot } from './support/artifacts.mjs';
import { launch } from './support/browser.mjs';
import { localAt } from './support/reservations-scenario.mjs';
import { signIn } from './support/scenario.mjs';
import { realServerSuite, routeExists } from './support/suites.mjs';

const env = realServerSuite();
const { skip } = env;
const SUITE = 'feed';

async function call(base, token, method, path, body) {
  const res = await fetch(`${base}/api/v1${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const json = await res.json();
  assert.ok(res.ok, `${method} ${path}: ${res.status} ${json.message}`);
  return json.data;
}

async function choose(page, field, option) {
  await field.click();
  await page.getByRole('option', { name: option }).first().click();
}

const bellCount = (page) => page.getByRole('button', { name: 'Notifications' }).getAttribute('data-count').then(Number);

test('a booking in one browser rings the bell in the other', { skip }, async (t) => {
  const base = env.stack.url;
  if (!(await routeExists(base, '/api/v1/notifications/ws'))) {
    t.skip('the server has no staff feed');
    return;
  }
  const tag = String(Math.floor(Math.random() * 90) + 10);
  const { access_token: token } = await call(base, null, 'POST', '/auth/login', env.stack.admin);
  const type = await call(base, token, 'POST', '/rooms/types', {
    name: `Feed ${tag}`, code: `FD${tag}`, description: '', base_rate: 9000, advanced_rates_enabled: false, rates: [],
  });
  const room = `8${tag}1`;
  await call(base, token, 'POST', '/rooms', { room_number: room, room_type_id: type.id, floor: 8, status: 'AVAILABLE', notes: '' });

  // The approver watches the bell in a browser of its own.
  const watcherBrowser = await launch();
  t.after(() => watcherBrowser.close());
  const watcher = await watcherBrowser.context.newPage();
  watcher.setDefaultTimeout(15000);
  await signIn(watcher, base, env.stack.admin.email, env.stack.admin.password);
  await watcher.waitForURL('**/dashboard');
  await watcher.getByRole('button', { name: 'Notifications' }).waitFor();
  // The socket is up once the first summary is in: give it a moment after the page settles.
  await watcher.waitForLoadState('networkidle');
  const before = await bellCount(watcher);

  // The clerk books in the other browser.
  const clerk = await env.browser.context.newPage();
  clerk.setDefaultTimeout(15000);
  await signIn(clerk, base, env.stack.admin.email, env.stack.admin.password);
  await clerk.waitForURL('**/dashboard');
  await clerk.goto(base + '/dashboard/reservations/list/new');
  await clerk.getByTestId('stay-form').waitFor();
  const guest = `Bell Ringer ${tag}`;
  await clerk.getByRole('button', { name: 'New guest' }).click();
  const dialog = clerk.getByRole('dialog', { name: 'New guest' });
  await dialog.getByLabel('Full name').fill(guest);
  await dialog.getByLabel('Phone').fill(`0778${tag}0000`.slice(0, 10));
  await dialog.getByRole('button', { name: 'Register guest' }).click();
  await dialog.waitFor({ state: 'detached' });
  const form = clerk.getByTestId('stay-form');
  await choose(clerk, form.getByRole('textbox', { name: 'Board plan' }), 'Bed & breakfast (BB)');
  await form.getByLabel('Check-in').fill(localAt(5, 14));
  await form.getByLabel('Check-out').fill(localAt(6, 12));
  await choose(clerk, form.locator('[data-room-line]').nth(0).getByRole('textbox', { name: 'Room' }), new RegExp(`^${room} · `));
  const booked = Date.now();
  await form.getByRole('button', { name: 'Book' }).click();
  await clerk.waitForURL(/\/dashboard\/reservations\/list\/[0-9a-f-]{36}$/);
  const reservationId = clerk.url().split('/').pop();

  // The watcher's bell rings without a reload.
  await watcher.waitForFunction(
    (n) => Number(document.querySelector('[aria-label="Notifications"]')?.getAttribute('data-count')) > n,
    before,
    { timeout: 5000 },
  );
  const took = Date.now() - booked;
  console.log(`bell rang ${took} ms after the Book click (the answer's round trip included)`);
  assert.ok(took < 3000, `the bell rang after ${took} ms`);
  await watcher.getByText(guest, { exact: false }).first().waitFor();  // the toast
  await shot(watcher, SUITE, '01-bell-rang');

  await watcher.getByRole('button', { name: 'Notifications' }).click();
  const item = watcher.getByRole('button', { name: new RegExp(`Room ${room} · ${guest}`) });
  await item.waitFor();
  await shot(watcher, SUITE, '02-bell-open');
  await item.click();
  await watcher.waitForURL(`**/dashboard/reservations/list/${reservationId}`);
  await watcher.getByTestId('reservation-detail').waitFor();
  await shot(watcher, SUITE, '03-reservation-opened');
  await clerk.close();
});
