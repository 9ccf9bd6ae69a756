// The restaurant journey against the real server and database: a cash order with change, an
// order charged to an in-house guest's room and found on the bill, a dish turning unavailable when
// its kitchen runs short, and the day's automatic cashbook entries after "Refresh now".
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { shot } from './support/artifacts.mjs';
import { signIn } from './support/scenario.mjs';
import { realServerSuite, routeExists } from './support/suites.mjs';

const env = realServerSuite();
const { skip } = env;
const TIMEOUT = 15000;
const SUITE = 'pos-real';

async function apiAs(base, token, method, path, body) {
  const res = await fetch(base + '/api/v1' + path, {
    method,
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json().catch(() => ({}));
  assert.ok(res.ok, `${method} ${path} answered ${res.status}: ${JSON.stringify(json)}`);
  return json.data;
}

test('cash and room orders reach the bill, the menu and the cashbook', { skip }, async (t) => {
  const base = env.stack.url;
  if (!(await routeExists(base, '/api/v1/pos/orders', 'POST'))) {
    t.skip('the server does not answer /api/v1/pos/orders yet');
    return;
  }
  const login = await fetch(base + '/api/v1/auth/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: env.stack.admin.email, password: env.stack.admin.password }),
  }).then((r) => r.json());
  const token = login.data.access_token;
  const call = (method, path, body) => apiAs(base, token, method, path, body);
  const tag = String(Date.now() % 100000);

  // The hotel's pricing: 10% promotion from 1,000, 12% tax, a 10% service charge.
  await call('PUT', '/settings', { tax_enabled: true, tax_rate: 12, discount_enabled: true, discount_rate: 10, discount_min_amount: 1000 });
  await call('POST', '/settings/charges', { name: 'Service Charge', charge_type: 'SERVICE_CHARGE', amount_type: 'PERCENTAGE', amount: 10 });
  await call('POST', '/pos/menu-categories', { name: `Mains ${tag}` });
  await call('POST', '/pos/menu-items', { name: 'Chicken Kottu', code: `CHK${tag}`, category: `Mains ${tag}`, price: 1100 });
  // A dish cooked from stock: 0.2 kg of rice with 10% waste per serving.
  const kitchen = await call('POST', '/inventory/locations', { code: `KIT${tag}`, name: 'Kitchen', type: 'KITCHEN' });
  const rice = await call('POST', '/inventory/items', { name: `Rice ${tag}`, unit_type: 'KG' });
  const recipe = await call('POST', '/inventory/recipes', { name: `Fried rice ${tag}`, code: `FR${tag}`, lines: [{ item_id: rice.id, quantity: 0.2, waste_pct: 10 }] });
  await call('POST', '/pos/menu-items', {
    name: 'Fried Rice',
    code: `FRR${tag}`,
    category: `Mains ${tag}`,
    price: 950,
    recipe_id: recipe.id,
    inventory_location_id: kitchen.id,
  });
  await call('PUT', '/inventory/location-stocks', { item_id: rice.id, location_id: kitchen.id, current_stock: 0.22 });
  // An in-house guest: a stay that began an hour ago is checked in at once, with its bill.
  const type = await call('POST', '/rooms/types', { name: `Deluxe ${tag}`, code: `DLX${tag}`, base_rate: 12000 });
  const room = await call('POST', '/rooms', { room_number: `R${tag}`, room_type_id: type.id });
  const guest = await call('POST', '/guests', { name: 'Nimal Perera', phone: `077${tag.padStart(7, '0')}` });
  const iso = (d) => d.toISOString().slice(0, 16);
  const stay = await call('POST', '/reservations', {
    guest_id: guest.id,
    booking_type: 'RO',
    check_in: iso(new Date(Date.now() - 3600_000)),
    check_out: iso(new Date(Date.now() + 2 * 86400_000)),
    rooms: [{ room_id: room.id, room_rate: 12000, adults: 2 }],
  });
  if (stay.status !== 'CHECKED_IN') {
    if (!stay.is_approved) await call('POST', `/reservations/${stay.id}/approve`, {});
    const checkedIn = await call('POST', `/reservations/${stay.id}/check-in`, {});
    assert.equal(checkedIn.status, 'CHECKED_IN');
  }

  const page = await env.browser.context.newPage();
  page.setDefaultTimeout(TIMEOUT);
  await signIn(page, base, env.stack.admin.email, env.stack.admin.password);
  await page.waitForURL('**/dashboard', { timeout: TIMEOUT });

  // Cash: two portions, the service charge, tender 2,500 → change 62.40.
  await page.goto(base + '/dashboard/pos/menu');
  await page.getByTestId(`dish-CHK${tag}`).click();
  await page.getByTestId(`dish-CHK${tag}`).click();
  await page.getByRole('checkbox', { name: /Service Charge/ }).check();
  await page.getByTestId('pos-total').getByText('LKR 2,437.60').waitFor();
  await page.getByLabel('Tendered').fill('2500');
  await page.getByTestId('pos-change').getByText('LKR 62.40').waitFor();
  await shot(page, SUITE, '01-cash-order');
  await page.getByTestId('pos-place').click();
  const done = page.getByTestId('pos-last');
  await done.getByText(/COMPLETED · LKR 2,437\.60 · change LKR 62\.40/).waitFor();

  // The rice dish is available while one serving (0.22 kg) is in the kitchen.
  await page.getByTestId(`dish-FRR${tag}`).waitFor();
  assert.equal(await page.getByTestId(`unavailable-FRR${tag}`).count(), 0);

  // To the room: the guest's order goes on the stay's bill.
  await page.getByText('In-house guest', { exact: true }).click();
  await page.getByTestId('pos-guest').click();
  await page.getByRole('option', { name: /Nimal Perera/ }).click();
  await page.getByTestId(`dish-CHK${tag}`).click();
  await page.getByText('To the room', { exact: true }).click();
  await page.getByTestId('pos-place').click();
  await done.getByText(/on the guest bill/).waitFor();
  await shot(page, SUITE, '02-room-order');
  const bill = await call('GET', `/billing/bills/by-reservation/${stay.id}`);
  assert.ok(bill.items.some((i) => i.item_type === 'POS' && i.description === 'Chicken Kottu'), JSON.stringify(bill.items));

  // The kitchen runs short: the dish is marked unavailable.
  await call('PUT', '/inventory/location-stocks', { item_id: rice.id, location_id: kitchen.id, current_stock: 0.21 });
  await page.reload();
  await page.getByTestId(`unavailable-FRR${tag}`).waitFor();
  await shot(page, SUITE, '03-unavailable');

  // The cashbook shows today's restaurant takings once refreshed.
  await page.goto(base + '/dashboard/cashbook/entries');
  await page.getByTestId('cashbook-refresh').click();
  await page.getByText(/POS \/ F&B income \(cash\) – \d{4}-\d{2}-\d{2}/).first().waitFor();
  await shot(page, SUITE, '04-cashbook');
  await page.close();
});
