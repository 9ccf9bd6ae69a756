// Requisitions and adjustment tickets on a department's screen, against the real server: a kitchen
// user requests stock from the main store, an approver approves it, a storekeeper fulfils part of
// it and the stock moves; a waste ticket raised in the kitchen is approved and shows in the
// history and the movements.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { shot } from './support/artifacts.mjs';
import { signIn, signOut } from './support/scenario.mjs';
import { realServerSuite, routeExists } from './support/suites.mjs';

const TIMEOUT = 15000;
const SUITE = 'requisitions-real';

const env = realServerSuite();
const { skip } = env;

async function call(base, path, { method = 'GET', token, body } = {}) {
  const res = await fetch(base + '/api/v1' + path, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json().catch(() => ({}));
  return { status: res.status, data: json.data ?? json };
}

async function ok(base, path, options) {
  const r = await call(base, path, options);
  assert.ok(r.status < 300, `${options?.method ?? 'GET'} ${path}: ${r.status} ${JSON.stringify(r.data)}`);
  return r.data;
}

// A staff member holding exactly `permissions`, with a password of their own.
async function staff(base, token, email, name, permissions) {
  const role = await ok(base, '/roles', { method: 'POST', token, body: { name: `role of ${email}`, description: 'e2e', permission_keys: permissions } });
  const { temp_password: temp } = await ok(base, '/users/onboard', { method: 'POST', token, body: { email, name, phone: '0770000000', role_ids: [role.id] } });
  const { access_token: own } = await ok(base, '/auth/login', { method: 'POST', body: { email, password: temp } });
  const password = 'Staff-passw0rd-1';
  await ok(base, '/auth/change-password', { method: 'POST', token: own, body: { current_password: temp, new_password: password, confirm_password: password } });
  return { email, password };
}

async function as(page, base, user) {
  await signIn(page, base, user.email, user.password);
  await page.waitForURL('**/dashboard', { timeout: TIMEOUT });
}

test('request from MAIN, approve, fulfil part; a waste ticket approved and in the history', { skip }, async (t) => {
  const base = env.stack.url;
  for (const path of ['/api/v1/inventory/requisitions', '/api/v1/inventory/adjustment-tickets']) {
    if (!(await routeExists(base, path))) {
      t.skip(`the server does not answer ${path} yet`);
      return;
    }
  }
  const { access_token: token } = await ok(base, '/auth/login', { method: 'POST', body: { email: env.stack.admin.email, password: env.stack.admin.password } });
  const tag = String(Date.now() % 100000);
  let main = (await call(base, '/inventory/locations/code/MAIN', { token })).data;
  if (!main?.id) main = await ok(base, '/inventory/locations', { method: 'POST', token, body: { code: 'MAIN', name: 'Main Store', type: 'STORE' } });
  const kitchenCode = `KIT${tag}`;
  const kitchen = await ok(base, '/inventory/locations', { method: 'POST', token, body: { code: kitchenCode, name: 'Kitchen', type: 'KITCHEN' } });
  const itemName = `Basmati ${tag}`;
  const item = await ok(base, '/inventory/items', { method: 'POST', token, body: { name: itemName, unit_type: 'kg' } });
  await ok(base, '/inventory/adjustments', {
    method: 'POST',
    token,
    body: { item_id: item.id, location_id: main.id, quantity_change: 20, movement_type: 'PURCHASE', unit_cost: 450 },
  });
  const k = kitchenCode.toLowerCase();
  const cook = await staff(base, token, `cook-${tag}@dorvex.test`, 'Kitchen Cook', [
    'inventory:department:manage', 'inventory:requisitions:manage', 'inventory:stock:adjust', `inventory:location:${k}`, 'inventory:location:main',
  ]);
  const approver = await staff(base, token, `approver-${tag}@dorvex.test`, 'Stock Approver', [
    'inventory:department:manage', 'inventory:requisitions:approve', 'inventory:stock:approve', 'inventory:stock:adjust', `inventory:location:${k}`,
  ]);
  const keeper = await staff(base, token, `keeper-${tag}@dorvex.test`, 'Store Keeper', [
    'inventory:department:manage', 'inventory:requisitions:manage', 'inventory:location:main', `inventory:location:${k}`,
  ]);

  const page = await env.browser.context.newPage();
  page.setDefaultTimeout(TIMEOUT);
  const screen = (tab) => `${base}/dashboard/inventory/departments/${kitchen.id}?tab=${tab}`;

  // The cook asks the main store for 8 kg.
  await as(page, base, cook);
  await page.goto(screen('requisitions'));
  await page.getByRole('button', { name: 'Request from MAIN' }).click();
  const request = page.getByRole('dialog', { name: /Request stock from/ });
  await request.getByRole('textbox', { name: 'Item 1' }).click();
  await page.getByRole('option', { name: itemName, exact: true }).click();
  await request.getByRole('textbox', { name: 'Quantity 1' }).fill('8');
  await request.getByLabel('Notes').fill('Weekend banquet');
  await shot(page, SUITE, '01-request');
  await request.getByRole('button', { name: 'Send request' }).click();
  await page.getByText(/has been sent for approval/).waitFor();
  const row = page.getByTestId('requisitions').locator('tbody tr').first();
  await row.getByText('PENDING').waitFor();
  assert.match(await row.innerText(), new RegExp(`MAIN → ${kitchenCode}[\\s\\S]*${itemName}: 8\\.000 kg`));
  await signOut(page);

  // The approver approves it.
  await as(page, base, approver);
  await page.goto(screen('requisitions'));
  await row.getByRole('button', { name: 'Approve' }).click();
  await row.getByText('APPROVED').waitFor();
  await shot(page, SUITE, '02-approved');
  await signOut(page);

  // The storekeeper hands over 5 of the 8: more than requested is refused before sending.
  await as(page, base, keeper);
  await page.goto(screen('requisitions'));
  await row.getByRole('button', { name: 'Fulfil' }).click();
  const fulfil = page.getByRole('dialog', { name: /Fulfil REQ-/ });
  const lines = fulfil.getByTestId('fulfil-lines');
  await lines.getByText('20.000 kg').waitFor(); // what the main store holds
  const handed = fulfil.getByRole('textbox', { name: `Handed over of ${itemName}` });
  await handed.fill('9');
  await fulfil.getByText('More than requested').waitFor();
  assert.ok(await fulfil.getByRole('button', { name: 'Fulfil and move stock' }).isDisabled());
  await handed.fill('5');
  await shot(page, SUITE, '03-fulfil');
  await fulfil.getByRole('button', { name: 'Fulfil and move stock' }).click();
  await page.getByText(/has been fulfilled and the stock moved/).waitFor();
  await row.getByText('FULFILLED').waitFor();
  assert.match(await row.innerText(), /handed over 5\.000 kg/);
  await page.getByRole('tab', { name: 'Stock' }).click();
  await page.getByTestId('department-stock').getByText('5.000 kg').waitFor();
  await shot(page, SUITE, '04-kitchen-stock');
  await signOut(page);

  // The cook reports 2 kg spoilt as waste.
  await as(page, base, cook);
  await page.goto(screen('adjustments'));
  await page.getByRole('button', { name: 'Raise adjustment' }).click();
  const raise = page.getByRole('dialog', { name: /Raise an adjustment/ });
  await raise.getByRole('textbox', { name: 'Item' }).click();
  await page.getByRole('option', { name: itemName, exact: true }).click();
  await raise.getByLabel('Quantity (kg)').fill('2');
  await raise.getByTestId('ticket-change').getByText('-2.000 kg').waitFor();
  await raise.getByLabel('Note').fill('Rice got wet');
  await shot(page, SUITE, '05-raise-waste');
  await raise.getByRole('button', { name: 'Send for review' }).click();
  await page.getByText(/has been sent for review/).waitFor();
  await page.getByTestId('pending-tickets').getByText('Kitchen Cook').waitFor();
  await signOut(page);

  // The approver applies it with a comment; it moves to the history and the movements.
  await as(page, base, approver);
  await page.goto(screen('adjustments'));
  const pending = page.getByTestId('pending-tickets').getByRole('row', { name: new RegExp(itemName) });
  await pending.getByRole('button', { name: 'Approve' }).click();
  const review = page.getByRole('dialog', { name: 'Approve and apply' });
  await review.getByLabel('Comment').fill('Checked the bag');
  await review.getByRole('button', { name: 'Approve and apply' }).click();
  await page.getByText(/applied\./).waitFor();
  const history = page.getByTestId('ticket-history').getByRole('row', { name: new RegExp(itemName) });
  await history.getByText('APPLIED').waitFor();
  assert.match(await history.innerText(), /-2\.000 kg[\s\S]*Waste[\s\S]*Checked the bag[\s\S]*Kitchen Cook \/ Stock Approver/);
  await shot(page, SUITE, '06-ticket-history');
  await page.getByRole('tab', { name: 'Movements' }).click();
  const moves = page.getByTestId('department-movements');
  await moves.getByText('Waste').waitFor();
  const text = await moves.innerText();
  assert.match(text, /Waste[\s\S]*-2\.000 kg/);
  assert.match(text, /Transfer in[\s\S]*\+5\.000 kg/);
  await shot(page, SUITE, '07-movements');
  await page.getByRole('tab', { name: 'Stock' }).click();
  await page.getByTestId('department-stock').getByText('3.000 kg').waitFor();
  await page.close();

  const after = await ok(base, `/inventory/items/${item.id}`, { token });
  assert.equal(Number(after.current_stock), 18);
});
