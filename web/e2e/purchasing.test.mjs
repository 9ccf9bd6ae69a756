// The purchasing journey against the real server and database: a supplier, an order entered by
// package, its approval, two deliveries (on credit, then in cash) with their stock, bills and cash
// entry, and the credit bill paid by cheque in part and then in full.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { shot } from './support/artifacts.mjs';
import { signIn } from './support/scenario.mjs';
import { realServerSuite, routeExists } from './support/suites.mjs';

const TIMEOUT = 15000;
const SUITE = 'purchasing-real';

const env = realServerSuite();
const { skip } = env;

async function choose(page, scope, label, option) {
  const input = scope.getByRole('textbox', { name: label });
  if ((await input.inputValue()) === option) return;
  await input.click();
  await page.getByRole('option', { name: option, exact: true }).click();
  assert.equal(await input.inputValue(), option);
}

async function call(base, token, method, path, body) {
  const res = await fetch(base + '/api/v1' + path, {
    method,
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: body ? JSON.stringify(body) : undefined,
  });
  const json = await res.json();
  assert.ok(res.ok, `${method} ${path}: ${res.status} ${JSON.stringify(json)}`);
  return json.data;
}

test('supplier, order by package, approval, two deliveries, bills paid by cheque', { skip }, async (t) => {
  if (!(await routeExists(env.stack.url, '/api/v1/inventory/purchase-orders'))) {
    t.skip('the server does not answer /api/v1/inventory/purchase-orders yet');
    return;
  }
  const base = env.stack.url;
  const admin = env.stack.admin;
  const tag = String(Math.floor(Math.random() * 9000) + 1000);
  const supplierName = `Island Rice Co ${tag}`;
  const itemName = `Jasmine Rice ${tag}`;
  const page = await env.browser.context.newPage();
  page.setDefaultTimeout(TIMEOUT);

  await signIn(page, base, admin.email, admin.password);
  await page.waitForURL('**/dashboard', { timeout: TIMEOUT });
  const token = await page.evaluate(() => localStorage.getItem('access_token'));
  const store = await call(base, token, 'POST', '/inventory/locations', { code: `DRY${tag}`, name: `Dry Store ${tag}`, type: 'STORE' });
  await call(base, token, 'POST', '/inventory/items', { name: itemName, unit_type: 'kg' });

  // The supplier.
  await page.locator('[data-nav-entry="Suppliers"]').waitFor({ state: 'attached' });
  await page.goto(base + '/dashboard/suppliers');
  await page.getByRole('button', { name: 'New supplier' }).click();
  const supplierDialog = page.getByRole('dialog', { name: 'New supplier' });
  await supplierDialog.getByLabel('Name').fill(supplierName);
  await supplierDialog.getByLabel('Phone').fill('0112 345 678');
  await supplierDialog.getByRole('button', { name: 'Add supplier' }).click();
  await page.getByText(`${supplierName} has been added.`).waitFor();
  await supplierDialog.waitFor({ state: 'detached' });

  // An order of two 5 kg bags at 252.50 a bag: 10 kg at 50.50.
  await page.goto(base + '/dashboard/purchases');
  await page.getByRole('button', { name: 'New order' }).click();
  const orderDialog = page.getByRole('dialog', { name: 'New purchase order' });
  await choose(page, orderDialog, 'Supplier', supplierName);
  await choose(page, orderDialog, 'Deliver to', `Dry Store ${tag} (DRY${tag})`);
  await choose(page, orderDialog, 'Item 1', itemName);
  await orderDialog.getByText('By package').click();
  await orderDialog.getByLabel('Packages').fill('2');
  await orderDialog.getByLabel('Package size (kg)').fill('5');
  await orderDialog.getByLabel('Cost per package (LKR)').fill('252.5');
  await orderDialog.getByTestId('package-figures-0').filter({ hasText: '10.000 kg at LKR 50.5000 each' }).waitFor();
  await orderDialog.getByTestId('order-total').filter({ hasText: 'LKR 505.00' }).waitFor();
  await shot(page, SUITE, '01-order-by-package');
  await orderDialog.getByRole('button', { name: 'Request order' }).click();
  await page.getByText(/Purchase order PO-.* has been requested\./).waitFor();
  await orderDialog.waitFor({ state: 'detached' });

  // Approval.
  const row = page.getByTestId('orders-table').getByRole('row', { name: new RegExp(supplierName) });
  await row.getByRole('button', { name: /^Open PO-/ }).click();
  const detail = page.getByRole('dialog', { name: /^Purchase order PO-/ });
  await detail.getByRole('button', { name: 'Approve' }).click();
  await page.getByText(/Purchase order PO-.* is approved\./).waitFor();

  // First delivery: one bag, on credit (the proposed payment).
  await detail.getByRole('button', { name: 'Receive delivery' }).click();
  let receive = page.getByRole('dialog', { name: /^Receive PO-/ });
  const packages = receive.getByLabel('Packages of 5.000 kg');
  assert.equal(await packages.inputValue(), '2');
  assert.equal(await receive.getByRole('textbox', { name: 'Payment' }).inputValue(), 'Credit (Pay Later)');
  await packages.fill('1');
  await receive.getByTestId('receipt-value').filter({ hasText: 'LKR 252.50' }).waitFor();
  await shot(page, SUITE, '02-receive-on-credit');
  await receive.getByRole('button', { name: 'Receive delivery' }).click();
  await page.getByText(/Delivery received on GRN-.*: the order is now partly received\./).waitFor();
  await receive.waitFor({ state: 'detached' });

  // Second delivery: the other bag, in cash, proposed once the order shows the first.
  await detail.getByTestId('received-0').filter({ hasText: '5.000 kg' }).waitFor();
  await detail.getByRole('button', { name: 'Receive delivery' }).click();
  receive = page.getByRole('dialog', { name: /^Receive PO-/ });
  assert.equal(await receive.getByLabel('Packages of 5.000 kg').inputValue(), '1');
  await choose(page, receive, 'Payment', 'Cash');
  await receive.getByRole('button', { name: 'Receive delivery' }).click();
  await page.getByText(/Delivery received on GRN-.*: the order is now received\./).waitFor();
  await receive.waitFor({ state: 'detached' });

  // Each delivery owes its own bill: one open on credit, one paid in cash.
  const bills = detail.getByTestId('order-bills');
  await bills.locator('tr').nth(1).waitFor();
  const billRows = await bills.locator('tr').allInnerTexts();
  assert.equal(billRows.length, 2);
  assert.ok(billRows.some((r) => /252\.50[\s\S]*Open/.test(r)), billRows.join(' | '));
  assert.ok(billRows.some((r) => /252\.50[\s\S]*Paid/.test(r)), billRows.join(' | '));
  await shot(page, SUITE, '03-order-received-with-bills');
  await page.keyboard.press('Escape');

  // The stock in the department, and its orders tab.
  await page.goto(`${base}/dashboard/inventory/departments/${store.id}`);
  await page.getByTestId('department-stock').getByRole('row', { name: new RegExp(itemName) }).getByText('10.000 kg').waitFor();
  await page.goto(`${base}/dashboard/inventory/departments/${store.id}?tab=po`);
  await page.getByTestId('orders-table').getByRole('row', { name: new RegExp(supplierName) }).getByText('Received').waitFor();
  await shot(page, SUITE, '04-department-orders');

  // The cash bill's payment and its cash entry.
  await page.goto(base + '/dashboard/accounting/supplier-bills');
  const table = page.getByTestId('bills-table');
  const paidRow = table.getByRole('row', { name: new RegExp(`${supplierName}[\\s\\S]*Paid`) });
  await paidRow.getByRole('button', { name: /^Open SB-/ }).click();
  const paidDetail = page.getByRole('dialog', { name: /^Bill SB-/ });
  const cashLine = await paidDetail.getByTestId('bill-payments').locator('tbody tr').innerText();
  assert.match(cashLine, /Cash[\s\S]*CB-\d{5}[\s\S]*252\.50/);
  await page.keyboard.press('Escape');
  await paidDetail.waitFor({ state: 'detached' });

  // The credit bill paid by cheque: 100.00 first, then the 152.50 left.
  const openRow = table.getByRole('row', { name: new RegExp(`${supplierName}[\\s\\S]*Open`) });
  await openRow.getByRole('button', { name: /^Pay SB-/ }).click();
  let pay = page.getByRole('dialog', { name: /^Pay SB-/ });
  assert.equal(await pay.getByLabel('Amount (LKR)').inputValue(), '252.50');
  await pay.getByLabel('Amount (LKR)').fill('100');
  await choose(page, pay, 'Method', 'Cheque');
  await pay.getByLabel('Reference').fill('CHQ-7781');
  await shot(page, SUITE, '05-pay-by-cheque');
  await pay.getByRole('button', { name: 'Record payment' }).click();
  await page.getByText(/Payment of LKR 100\.00 recorded as CB-\d{5}\./).waitFor();
  await pay.waitFor({ state: 'detached' });

  const partRow = table.getByRole('row', { name: new RegExp(`${supplierName}[\\s\\S]*Partly paid`) });
  await partRow.getByRole('button', { name: /^Pay SB-/ }).click();
  pay = page.getByRole('dialog', { name: /^Pay SB-/ });
  assert.equal(await pay.getByLabel('Amount (LKR)').inputValue(), '152.50');
  await choose(page, pay, 'Method', 'Cheque');
  await pay.getByRole('button', { name: 'Record payment' }).click();
  await page.getByText(/Payment of LKR 152\.50 recorded as CB-\d{5}\./).waitFor();
  await pay.waitFor({ state: 'detached' });

  const rows = await table.getByRole('row', { name: new RegExp(supplierName) }).allInnerTexts();
  assert.equal(rows.length, 2);
  assert.ok(rows.every((r) => /Paid/.test(r) && !/Partly/.test(r)), rows.join(' | '));
  await table.getByRole('row', { name: new RegExp(supplierName) }).first().getByRole('button', { name: /^Open SB-/ }).click();
  const paid = page.getByRole('dialog', { name: /^Bill SB-/ });
  await paid.getByTestId('bill-balance').filter({ hasText: 'LKR 0.00' }).waitFor();
  await shot(page, SUITE, '06-bills-paid');
  await page.close();
});
