// The billing journey against the real server and database: a walk-in bill is opened, charged,
// partly paid, finalised and voided, with the totals and balance read from the screen each time.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { shot } from './support/artifacts.mjs';
import { signIn } from './support/scenario.mjs';
import { realServerSuite, routeExists } from './support/suites.mjs';

const TIMEOUT = 15000;
const env = realServerSuite();
const { skip } = env;

async function figure(detail, id) {
  return (await detail.getByTestId(id).innerText()).trim();
}

test('a walk-in bill from creation to void', { skip }, async (t) => {
  if (!(await routeExists(env.stack.url, '/api/v1/billing/unified'))) {
    t.skip('the server does not answer /api/v1/billing/unified yet');
    return;
  }
  const base = env.stack.url;
  const page = await env.browser.context.newPage();
  page.setDefaultTimeout(TIMEOUT);
  const guest = `Walk-in ${Date.now() % 100000}`;

  await signIn(page, base, env.stack.admin.email, env.stack.admin.password);
  await page.waitForURL('**/dashboard');
  await page.goto(base + '/dashboard/billing');
  await page.getByTestId('billing-list').waitFor();

  await page.getByRole('button', { name: 'New bill' }).click();
  const create = page.getByRole('dialog', { name: 'New bill' });
  await create.getByLabel('Guest name').fill(guest);
  await create.getByLabel('Mobile').fill('0771234567');
  await create.getByRole('button', { name: 'Create bill' }).click();
  await create.waitFor({ state: 'detached' });

  const detail = page.getByTestId('bill-detail');
  await detail.waitFor();
  const number = (await detail.getByRole('heading').innerText()).trim();
  assert.match(number, /^BILL-\d{5}$/);
  assert.equal(await figure(detail, 'bill-status'), 'OPEN');
  assert.equal(await figure(detail, 'bill-balance'), 'LKR 0.00 settled');

  const addLine = async (type, description, quantity, price) => {
    await detail.getByRole('button', { name: 'Add line' }).click();
    const dialog = page.getByRole('dialog', { name: `Add line to ${number}` });
    await dialog.getByRole('textbox', { name: 'Type' }).click();
    await page.getByRole('option', { name: type, exact: true }).click();
    await dialog.getByLabel('Description').fill(description);
    await dialog.getByLabel('Quantity').fill(String(quantity));
    await dialog.getByLabel('Unit price').fill(String(price));
    await dialog.getByRole('button', { name: 'Add line' }).click();
    await dialog.waitFor({ state: 'detached' });
  };
  await addLine('Room', 'Room 101 night', 1, 10000);
  await addLine('Service', 'Laundry', 3, 150.5);
  await addLine('Discount', 'Loyalty', 1, 3000);
  await detail.getByText('Loyalty').waitFor();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="bill-grand-total"]')?.textContent?.includes('7,451.50'),
  );
  assert.equal(await figure(detail, 'bill-sub-total'), 'LKR 10,451.50');
  assert.equal(await figure(detail, 'bill-discount'), 'LKR 3,000.00');
  assert.equal(await figure(detail, 'bill-balance'), 'LKR 7,451.50 owed');
  await shot(page, 'billing', '01-bill-with-lines');

  await detail.getByRole('button', { name: 'Add payment' }).click();
  const pay = page.getByRole('dialog', { name: `Add payment to ${number}` });
  await pay.getByLabel('Amount').fill('8000');
  await pay.getByRole('textbox', { name: 'Method' }).click();
  await page.getByRole('option', { name: 'CARD' }).click();
  await pay.getByRole('button', { name: 'Record payment' }).click();
  await pay.waitFor({ state: 'detached' });
  await page.waitForFunction(
    () => document.querySelector('[data-testid="bill-balance"]')?.textContent?.includes('in credit'),
  );
  assert.equal(await figure(detail, 'bill-paid'), 'LKR 8,000.00');
  assert.equal(await figure(detail, 'bill-balance'), 'LKR 548.50 in credit');
  await detail.getByTestId('bill-payment').first().waitFor();
  await shot(page, 'billing', '02-bill-paid');

  await detail.getByRole('button', { name: 'Finalise' }).click();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="bill-status"]')?.textContent === 'FINALIZED',
  );
  assert.equal(await detail.getByRole('button', { name: 'Add line' }).count(), 0);

  await detail.getByRole('button', { name: 'Void' }).click();
  const confirm = page.getByRole('dialog', { name: `Void bill ${number}?` });
  await confirm.getByText(`Bill ${number} for ${guest}`).waitFor();
  await shot(page, 'billing', '03-void-confirmation');
  await confirm.getByRole('button', { name: `Void ${number}` }).click();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="bill-status"]')?.textContent === 'VOIDED',
  );
  await page.keyboard.press('Escape');

  const row = page.locator(`[data-testid="billing-list"] tr[data-number="${number}"]`);
  await row.getByText('Voided').waitFor();
  assert.match(await row.innerText(), new RegExp(guest));
  await shot(page, 'billing', '04-list-after-void');
  await page.close();
});
