// The inventory journey against the real server and database: a department and an item are
// created, stock is received into the department and adjusted, the item's movement history shows
// both changes and the department suggests what to reorder.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { shot } from './support/artifacts.mjs';
import { signIn } from './support/scenario.mjs';
import { realServerSuite, routeExists } from './support/suites.mjs';

const TIMEOUT = 15000;
const SUITE = 'inventory-real';

const env = realServerSuite();
const { skip } = env;

async function choose(page, dialog, label, option) {
  const input = dialog.getByRole('textbox', { name: label });
  if ((await input.inputValue()) === option) return;
  await input.click();
  await page.getByRole('option', { name: option, exact: true }).click();
  assert.equal(await input.inputValue(), option);
}

test('a department, an item, stock received and adjusted, history and reorder', { skip }, async (t) => {
  for (const path of ['/api/v1/inventory/items', '/api/v1/inventory/locations']) {
    if (!(await routeExists(env.stack.url, path))) {
      t.skip(`the server does not answer ${path} yet`);
      return;
    }
  }
  const base = env.stack.url;
  const admin = env.stack.admin;
  // A server the tests did not start may already hold these codes.
  const tag = process.env.DORVEX_E2E_BASE_URL ? String(Math.floor(Math.random() * 900) + 100) : '';
  const code = `BAR${tag}`;
  const itemName = `Lime Juice ${tag}`.trim();
  const page = await env.browser.context.newPage();
  page.setDefaultTimeout(TIMEOUT);

  await signIn(page, base, admin.email, admin.password);
  await page.waitForURL('**/dashboard', { timeout: TIMEOUT });

  // The department, typed in lower case; its code is stored in capitals.
  // Both screens are in the sidebar.
  await page.locator('[data-nav-entry="Departments"]').waitFor({ state: 'attached' });
  await page.locator('[data-nav-entry="Inventory"]').waitFor({ state: 'attached' });
  await page.goto(base + '/dashboard/inventory/departments');
  await page.getByRole('button', { name: 'New department' }).click();
  const deptDialog = page.getByRole('dialog', { name: 'New department' });
  await deptDialog.getByLabel('Code').fill(code.toLowerCase());
  await deptDialog.getByLabel('Type').fill('bar');
  await deptDialog.getByLabel('Name').fill('Bar & Lounge');
  await deptDialog.getByRole('button', { name: 'Create department' }).click();
  await page.getByText(`Bar & Lounge (${code}) has been created.`).waitFor();
  await deptDialog.waitFor({ state: 'detached' });
  await page.locator(`[data-department="${code}"]`).waitFor();
  await shot(page, SUITE, '01-departments');

  // The item.
  await page.goto(base + '/dashboard/inventory');
  await page.getByRole('button', { name: 'New item' }).click();
  const itemDialog = page.getByRole('dialog', { name: 'New item' });
  await itemDialog.getByLabel('Name').fill(itemName);
  await choose(page, itemDialog, 'Unit', 'l');
  await itemDialog.getByLabel('Reorder level').fill('4');
  await itemDialog.getByRole('button', { name: 'Create item' }).click();
  await page.getByText(`${itemName} has been created.`).waitFor();
  await itemDialog.waitFor({ state: 'detached' });
  const row = page.getByTestId('items-table').getByRole('row', { name: new RegExp(itemName) });
  await row.waitFor();

  // Stock received into the department at a cost.
  await page.getByRole('button', { name: `Adjust ${itemName}` }).click();
  let adjust = page.getByRole('dialog', { name: 'Adjust stock' });
  await choose(page, adjust, 'Department', `Bar & Lounge (${code})`);
  await adjust.getByLabel('Change (l)').fill('12');
  await choose(page, adjust, 'Reason', 'Purchase');
  await adjust.getByLabel('Unit cost (LKR)').fill('250');
  await adjust.getByLabel('Remarks').fill('Opening delivery');
  await shot(page, SUITE, '02-receive');
  await adjust.getByRole('button', { name: 'Save adjustment' }).click();
  await page.getByText(`Stock of ${itemName} changed by +12.000 l.`).waitFor();
  await adjust.waitFor({ state: 'detached' });

  // Two litres spilt.
  await page.getByRole('button', { name: `Adjust ${itemName}` }).click();
  adjust = page.getByRole('dialog', { name: 'Adjust stock' });
  await choose(page, adjust, 'Department', `Bar & Lounge (${code})`);
  await adjust.getByLabel('Change (l)').fill('-2');
  await choose(page, adjust, 'Reason', 'Waste');
  await adjust.getByLabel('Remarks').fill('Bottle dropped');
  await adjust.getByRole('button', { name: 'Save adjustment' }).click();
  await page.getByText(`Stock of ${itemName} changed by -2.000 l.`).waitFor();
  await adjust.waitFor({ state: 'detached' });

  await row.getByText(`${code}: 10.000 l`).waitFor();
  const text = await row.innerText();
  assert.match(text, /2,500\.00/); // 10 l at an average of 250.00
  await shot(page, SUITE, '03-items');

  // The movement history, newest first.
  await page.getByRole('button', { name: `Details of ${itemName}` }).click();
  const history = page.getByTestId('movement-history');
  await history.waitFor();
  const lines = await history.locator('tbody tr').allInnerTexts();
  assert.equal(lines.length, 2);
  assert.match(lines[0], /Waste[\s\S]*-2\.000 l[\s\S]*Bottle dropped/);
  assert.match(lines[1], /Purchase[\s\S]*\+12\.000 l[\s\S]*250\.00/);
  await shot(page, SUITE, '04-movement-history');
  await page.keyboard.press('Escape');

  // Par level 20 in the department: 10 are suggested.
  await page.goto(base + '/dashboard/inventory/departments');
  await page.locator(`[data-department="${code}"]`).click();
  await page.getByTestId('department-stock').getByText(itemName).waitFor();
  await page.getByRole('button', { name: `Levels of ${itemName}` }).click();
  const levels = page.getByRole('dialog', { name: `Counted stock and levels: ${itemName}` });
  await levels.getByLabel('Par level').fill('20');
  await levels.getByLabel('Reorder level').fill('5');
  await levels.getByRole('button', { name: 'Save' }).click();
  await page.getByText('Stock and levels have been saved.').waitFor();
  await levels.waitFor({ state: 'detached' });
  await page.getByRole('tab', { name: 'Reorder suggestions' }).click();
  const suggestion = page.getByTestId('reorder-suggestions').getByRole('row', { name: new RegExp(itemName) });
  await suggestion.getByTestId('suggested-qty').filter({ hasText: '10.000 l' }).waitFor();
  await shot(page, SUITE, '05-reorder-suggestion');

  await page.getByRole('tab', { name: 'Movements' }).click();
  await page.getByTestId('department-movements').getByText('Waste').waitFor();
  await shot(page, SUITE, '06-department-movements');
  await page.close();
});
