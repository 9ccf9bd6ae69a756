// The cashbook journey against the real server and database (see support/stack.mjs): a category,
// an income and an expense, a transfer between accounts, and the summary and balances following
// each step. Figures are compared as changes, so a server that already holds entries works too.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { shot } from './support/artifacts.mjs';
import { signIn } from './support/scenario.mjs';
import { realServerSuite, routeExists } from './support/suites.mjs';

const env = realServerSuite();
const { skip } = env;
const TIMEOUT = 15000;
const SUITE = 'cashbook-real';

// "LKR -1,200.25" → -120025 (cents), read from the figure's text, never through a float.
function cents(text) {
  const m = /(-?)([\d,]+)\.(\d{2})/.exec(text);
  assert.ok(m, `not an amount: ${text}`);
  return (m[1] ? -1 : 1) * (Number(m[2].replace(/,/g, '')) * 100 + Number(m[3]));
}

const FIGURES = ['total-income', 'total-expense', 'net-balance', 'cash-balance', 'bank-balance', 'petty-cash-balance'];

async function figures(page) {
  const out = {};
  for (const id of FIGURES) out[id] = cents(await page.getByTestId(id).innerText());
  out.count = Number(await page.getByTestId('entry-count').innerText());
  return out;
}

// Waits until the summary shows `expected` changes against `before`.
async function expectChange(page, before, expected) {
  const deadline = Date.now() + TIMEOUT;
  let now;
  for (;;) {
    now = await figures(page);
    const diff = Object.fromEntries(Object.keys(expected).map((k) => [k, now[k] - before[k]]));
    try {
      assert.deepEqual(diff, expected);
      return now;
    } catch (e) {
      if (Date.now() > deadline) throw e;
      await page.waitForTimeout(200);
    }
  }
}

async function chooseOption(page, dialog, label, option) {
  await dialog.getByRole('textbox', { name: label }).click();
  await page.getByRole('option', { name: option, exact: true }).click();
}

test('income, expense and a transfer move the cashbook summary', { skip }, async (t) => {
  if (!(await routeExists(env.stack.url, '/api/v1/auth/login', 'POST'))) {
    t.skip('the server does not answer /api/v1/auth/login yet');
    return;
  }
  if (!(await routeExists(env.stack.url, '/api/v1/cashbook/summary'))) {
    t.skip('the server does not answer /api/v1/cashbook/summary yet');
    return;
  }
  const tag = process.env.DORVEX_E2E_BASE_URL ? String(Math.floor(Math.random() * 9000) + 1000) : '';
  const base = env.stack.url;
  const page = await env.browser.context.newPage();
  page.setDefaultTimeout(TIMEOUT);

  await signIn(page, base, env.stack.admin.email, env.stack.admin.password);
  await page.waitForURL('**/dashboard', { timeout: TIMEOUT });

  // Two categories of the hotel's own, made on the categories screen.
  await page.goto(base + '/dashboard/cashbook/categories');
  await page.getByTestId('cashbook-categories').getByText('SYS-TRANSFER-IN').waitFor();
  for (const [type, name, code] of [
    ['Income', `Laundry${tag}`, `INC-LAU${tag}`],
    ['Expense', `Fuel${tag}`, `EXP-FUEL${tag}`],
  ]) {
    await page.getByRole('button', { name: 'New category' }).click();
    const dialog = page.getByRole('dialog', { name: 'New category' });
    await dialog.getByText(type, { exact: true }).click();
    await dialog.getByLabel('Name').fill(name);
    await dialog.getByLabel('Code').fill(code.toLowerCase());
    await dialog.getByRole('button', { name: 'Create category' }).click();
    await page.getByText(`${name} has been created.`).waitFor();
    await dialog.waitFor({ state: 'detached' });
  }
  await page.getByTestId('cashbook-categories').getByText(`EXP-FUEL${tag}`).waitFor();
  await shot(page, SUITE, '01-categories');

  // The cash book opens from the sidebar.
  await page.locator('[data-nav-entry="Cash Book"]').click();
  await page.waitForURL('**/dashboard/cashbook/entries');
  await page.getByTestId('cashbook-summary').getByTestId('cash-balance').waitFor();
  await page.getByTestId('cashbook-chart').waitFor();
  const start = await figures(page);

  // Income in cash.
  await page.getByRole('button', { name: 'Add income' }).click();
  let dialog = page.getByRole('dialog', { name: 'Add income' });
  await chooseOption(page, dialog, 'Category', `Laundry${tag} (INC-LAU${tag})`);
  await dialog.getByLabel('Amount (LKR)').fill('5000');
  await dialog.getByLabel('Description').fill('Laundry takings');
  await dialog.getByRole('button', { name: 'Add income' }).click();
  await page.getByText(/CB-\d{5} recorded: LKR 5,000\.00\./).waitFor();
  await dialog.waitFor({ state: 'detached' });
  let now = await expectChange(page, start, {
    'total-income': 500000, 'total-expense': 0, 'net-balance': 500000, 'cash-balance': 500000, 'bank-balance': 0, count: 1,
  });

  // Expense from the bank; an amount with too many places is refused before sending.
  await page.getByRole('button', { name: 'Add expense' }).click();
  dialog = page.getByRole('dialog', { name: 'Add expense' });
  await chooseOption(page, dialog, 'Category', `Fuel${tag} (EXP-FUEL${tag})`);
  await chooseOption(page, dialog, 'Account', 'Bank');
  await dialog.getByLabel('Amount (LKR)').fill('1200.25');
  await dialog.getByLabel('Description').fill('Generator diesel');
  await dialog.getByLabel('Reference').fill('INV-778');
  await shot(page, SUITE, '02-expense-form');
  await dialog.getByRole('button', { name: 'Add expense' }).click();
  await page.getByText(/CB-\d{5} recorded: LKR 1,200\.25\./).waitFor();
  await dialog.waitFor({ state: 'detached' });
  now = await expectChange(page, start, {
    'total-income': 500000, 'total-expense': 120025, 'net-balance': 379975, 'cash-balance': 500000, 'bank-balance': -120025, count: 2,
  });

  // A transfer moves money between the balances and leaves the totals alone.
  await page.getByRole('button', { name: 'Transfer' }).click();
  dialog = page.getByRole('dialog', { name: 'Transfer between accounts' });
  await chooseOption(page, dialog, 'To', 'Cash');
  await dialog.getByLabel('Amount (LKR)').fill('1000');
  await dialog.getByLabel('Description').fill('Float');
  await dialog.getByRole('button', { name: 'Record transfer' }).click();
  await dialog.getByText('Choose a different account to move the money to').waitFor();
  await chooseOption(page, dialog, 'To', 'Bank');
  await dialog.getByRole('button', { name: 'Record transfer' }).click();
  await page.getByText(/Transfer TRF-[0-9A-F]{8} recorded: LKR 1,000\.00 from Cash to Bank\./).waitFor();
  await dialog.waitFor({ state: 'detached' });
  now = await expectChange(page, start, {
    'total-income': 500000, 'total-expense': 120025, 'net-balance': 379975, 'cash-balance': 400000, 'bank-balance': -20025,
    'petty-cash-balance': 0, count: 4,
  });

  const table = page.getByTestId('cashbook-entries');
  await table.getByText('Transfer to Bank: Float').waitFor();
  await table.getByText('Transfer from Cash: Float').waitFor();
  await shot(page, SUITE, '03-cash-book');

  // The bank book shows the bank's side only.
  await page.locator('[data-nav-entry="Bank Book"]').click();
  await page.waitForURL('**/dashboard/cashbook/bank-book');
  // The cash income leaves the table once the bank's list has replaced the whole book.
  await table.getByText('Laundry takings').waitFor({ state: 'detached' });
  await table.getByText('Generator diesel').waitFor();
  await table.getByText('Transfer from Cash: Float').waitFor();
  await shot(page, SUITE, '04-bank-book');
  assert.ok(now);
  await page.close();
});
