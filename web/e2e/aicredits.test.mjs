// The AI credit wallet against the real server (see support/stack.mjs), run with an assistant
// secret so the assistant service's internal routes exist: the assistant reports runs, the
// software vendor (ai:credits:manage) reads the negative balance, tops up after a confirmation,
// pages and filters the ledger; a storekeeper using the assistant sees the balance on Inventory.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { test } from 'node:test';
import { shot } from './support/artifacts.mjs';
import { openFromSidebar, signIn, signOut } from './support/scenario.mjs';
import { realServerSuite, routeExists } from './support/suites.mjs';

// Read by the server this file starts (it inherits the environment).
const SECRET = process.env.AI_SERVICE_SECRET || randomBytes(24).toString('hex');
process.env.AI_SERVICE_SECRET = SECRET;

const env = realServerSuite();
const { skip } = env;
const TIMEOUT = 20000;
const SUITE = 'aicredits-real';

async function call(base, path, { method = 'GET', token, body } = {}) {
  const res = await fetch(base + '/api/v1' + path, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json().catch(() => ({}));
  assert.ok(res.ok, `${method} ${path}: ${res.status} ${json.message ?? ''}`);
  return json.data ?? json;
}

async function debit(base, body) {
  const res = await fetch(base + '/internal/ai/credits/debit', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Internal-Secret': SECRET },
    body: JSON.stringify(body),
  });
  const json = await res.json();
  assert.equal(res.status, 200, json.message);
  return json.data;
}

// A staff member holding exactly `permissions`, with a password of their own.
async function staff(base, adminToken, label, permissions) {
  const stamp = `${Date.now()}${Math.floor(Math.random() * 1000)}`;
  const role = await call(base, '/roles', {
    method: 'POST',
    token: adminToken,
    body: { name: `${label} ${stamp}`, description: 'e2e', permission_keys: permissions },
  });
  const email = `${label.toLowerCase().replace(/\W+/g, '-')}-${stamp}@dorvex.test`;
  const { temp_password: temp, user } = await call(base, '/users/onboard', {
    method: 'POST',
    token: adminToken,
    body: { email, name: label, phone: '0771234567', role_ids: [role.id] },
  });
  const { access_token: token } = await call(base, '/auth/login', { method: 'POST', body: { email, password: temp } });
  const password = 'Staff-passw0rd-1';
  await call(base, '/auth/change-password', {
    method: 'POST',
    token,
    body: { current_password: temp, new_password: password, confirm_password: password },
  });
  return { email, password, id: user.id };
}

test('the vendor tops up after a confirmation and audits the ledger; assistant users see the balance', { skip }, async (t) => {
  const base = env.stack.url;
  if (!(await routeExists(base, '/api/v1/ai/credits/balance'))) {
    t.skip('the server does not answer /api/v1/ai/credits/balance yet');
    return;
  }
  const { access_token: adminToken } = await call(base, '/auth/login', { method: 'POST', body: env.stack.admin });
  const vendor = await staff(base, adminToken, 'Software Vendor', ['ai:credits:manage', 'page:settings']);
  const storekeeper = await staff(base, adminToken, 'Storekeeper', ['ai:assistant:use', 'inventory:items:manage', 'page:inventory']);

  // The assistant reports 55 runs of the storekeeper and one of the administrator: more than one
  // page of the ledger, and a balance below zero.
  const before = (await fetch(base + '/internal/ai/credits/balance', { headers: { 'X-Internal-Secret': SECRET } }).then((r) => r.json())).data.balance;
  const stamp = Date.now();
  await Promise.all(
    Array.from({ length: 55 }, (_, i) =>
      debit(base, { user_id: storekeeper.id, run_id: `e2e-${stamp}-${i}`, thread_id: 'stock-count', model: 'assistant-small', input_tokens: 1200, output_tokens: 300 }),
    ),
  );
  await debit(base, { user_id: 1, run_id: `e2e-${stamp}-admin`, model: 'assistant-small', input_tokens: 10, output_tokens: 10 });
  const afterRuns = before - 55 * 3 - 1;

  const page = await env.browser.context.newPage();
  page.setDefaultTimeout(TIMEOUT);
  await signIn(page, base, vendor.email, vendor.password);
  await page.waitForURL('**/dashboard', { timeout: TIMEOUT });
  await openFromSidebar(page, 'Settings', 'AI Credits', '**/dashboard/settings/ai-credits');
  const balance = page.getByTestId('ai-balance');
  await balance.waitFor();
  assert.equal(await balance.innerText(), afterRuns.toLocaleString('en-US'));
  await page.getByText('The assistant has used more credits than were added.', { exact: false }).waitFor();
  await page.getByRole('navigation', { name: /pagination/i }).or(page.locator('.mantine-Pagination-root')).first().waitFor();
  assert.equal(await page.getByTestId('credit-row').count(), 50);
  await shot(page, SUITE, '01-ledger-negative');

  // A top-up: the amount, then the confirmation naming the balance it leads to.
  await page.getByRole('button', { name: 'Top up credits' }).click();
  let dialog = page.getByRole('dialog', { name: 'Top up AI credits' });
  await dialog.getByLabel('Credits to add').fill('1.5');
  await dialog.getByRole('button', { name: 'Review' }).click();
  await dialog.getByText('Credits are whole numbers, e.g. 5000').waitFor();
  await dialog.getByLabel('Credits to add').fill('5,000');
  await dialog.getByLabel('Note').fill('Pack INV-2231');
  await dialog.getByRole('button', { name: 'Review' }).click();
  dialog = page.getByRole('dialog', { name: 'Confirm the top-up' });
  await dialog.getByText(`The balance goes from ${afterRuns.toLocaleString('en-US')} to ${(afterRuns + 5000).toLocaleString('en-US')}`, { exact: false }).waitFor();
  await shot(page, SUITE, '02-topup-confirm');
  await dialog.getByRole('button', { name: 'Add 5,000 credits' }).click();
  await page.getByText(`5,000 credits added. The balance is now ${(afterRuns + 5000).toLocaleString('en-US')}.`).waitFor();
  await dialog.waitFor({ state: 'detached' });
  await page.waitForFunction(
    ([id, want]) => document.querySelector(`[data-testid="${id}"]`)?.textContent === want,
    ['ai-balance', (afterRuns + 5000).toLocaleString('en-US')],
  );
  const newest = page.getByTestId('credit-row').first();
  await newest.getByText('Top-up').waitFor();
  await newest.getByText('Pack INV-2231').waitFor();
  await newest.getByText(vendor.email).waitFor();

  // Filters: top-ups only, then one person's assistant use, page two of it.
  await page.getByRole('textbox', { name: 'Type' }).click();
  await page.getByRole('option', { name: 'Top-up', exact: true }).click();
  await page.getByText(/^\d+ changes?$/).waitFor();
  for (const row of await page.getByTestId('credit-row').all()) await row.getByText('Top-up').waitFor();
  await page.getByRole('textbox', { name: 'Type' }).click();
  await page.getByRole('option', { name: 'Assistant use', exact: true }).click();
  await page.getByTestId('credit-row').getByText(storekeeper.email).first().click();
  await page.getByText('55 changes').waitFor();
  await page.locator('.mantine-Pagination-root').getByRole('button', { name: '2' }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="credit-row"]').length === 5);
  await shot(page, SUITE, '03-ledger-filtered-page-2');
  await signOut(page);

  // The storekeeper uses the assistant: the balance shows on Inventory; the ledger stays closed.
  await signIn(page, base, storekeeper.email, storekeeper.password);
  await page.waitForURL('**/dashboard', { timeout: TIMEOUT });
  await page.goto(base + '/dashboard/inventory');
  await page.getByTestId('ai-credits-badge').getByText(`AI credits: ${(afterRuns + 5000).toLocaleString('en-US')}`).waitFor();
  await shot(page, SUITE, '04-inventory-balance');
  await page.goto(base + '/dashboard/settings/ai-credits');
  await page.getByText('You do not have access to this').first().waitFor();
  await page.close();
});
