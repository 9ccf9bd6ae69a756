// A new install as a hotel meets it: the desktop host on a fresh data directory, the first-run
// page, the keys shown once, the dashboard; then the general settings.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { shot } from './support/artifacts.mjs';
import { CHROMIUM, launch } from './support/browser.mjs';
import { desktopBinary, pngSquare, startDesktop } from './support/desktop.mjs';
import { existsSync } from 'node:fs';

const SUITE = 'setup';
const OWNER = { hotel: 'Lagoon Hotel', name: 'Ann Perera', email: 'ann@lagoon.test', password: 'Lagoon-passw0rd' };

const skip = !desktopBinary() ? 'dorvex-desktop is not built' : !existsSync(CHROMIUM) ? `no browser at ${CHROMIUM}` : false;
let host = null;
let browser = null;

before(async () => {
  if (skip) return;
  host = await startDesktop();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

async function settingsOf(page) {
  return page.evaluate(async () => {
    const res = await fetch('/api/v1/settings', { headers: { Authorization: 'Bearer ' + localStorage.getItem('access_token') } });
    return (await res.json()).data;
  });
}

test('a new install opens on setup, shows the keys once and lands signed in', { skip }, async () => {
  const page = await browser.context.newPage();
  await page.goto(host.url + '/');
  await page.waitForURL('**/setup');
  await page.getByRole('heading', { name: 'Set up your hotel' }).or(page.getByText('Set up your hotel')).first().waitFor();
  await shot(page, SUITE, '01-setup-form');

  // The form refuses at the field what the server would refuse.
  await page.getByLabel('Hotel name').fill(OWNER.hotel);
  await page.getByLabel('Your name').fill(OWNER.name);
  await page.getByLabel('E-mail').fill(OWNER.email);
  await page.getByLabel(/^Password/).fill('short');
  await page.getByLabel('Confirm password').fill('short');
  await page.getByRole('button', { name: 'Create hotel' }).click();
  await page.getByText('At least 8 characters', { exact: true }).waitFor();

  await page.getByLabel(/^Password/).fill(OWNER.password);
  await page.getByLabel('Confirm password').fill(OWNER.password);
  await page.getByRole('button', { name: 'Create hotel' }).click();

  const recovery = page.getByTestId('recovery-key');
  await recovery.waitFor();
  assert.match(await recovery.innerText(), /^[A-HJKMNP-Z2-9]{4}(-[A-HJKMNP-Z2-9]{4}){5}$/);
  assert.ok((await page.getByTestId('backup-key').innerText()).trim().length > 0);
  const continueButton = page.getByRole('button', { name: 'Continue to the dashboard' });
  assert.equal(await continueButton.isDisabled(), true, 'leaving needs the keys acknowledged');
  await shot(page, SUITE, '02-keys-shown-once');
  await page.getByLabel('I have stored the recovery key and the backup key in a safe place').check();
  await continueButton.click();

  await page.waitForURL((u) => u.pathname === '/dashboard');
  await page.getByText(OWNER.name).first().waitFor();
  await shot(page, SUITE, '03-dashboard-signed-in');
  assert.equal((await settingsOf(page)).business_name, OWNER.hotel);

  // Setup is over: a browser without a session gets the sign-in page, never setup again.
  await page.evaluate(() => localStorage.clear());
  await page.goto(host.url + '/setup');
  await page.waitForURL('**/login');
  await page.reload();
  await page.getByRole('button', { name: 'Sign in' }).waitFor();
  assert.equal(new URL(page.url()).pathname, '/login');
  await shot(page, SUITE, '04-reload-shows-sign-in');

  await page.getByLabel('E-mail').fill(OWNER.email);
  await page.getByLabel('Password').fill(OWNER.password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.waitForURL((u) => u.pathname === '/dashboard');
  await page.close();
});

test('general settings: the tax rate and the logo in the receipt header preview', { skip }, async () => {
  const page = await browser.context.newPage();
  await page.goto(host.url + '/dashboard/settings');
  const tax = page.getByLabel('Tax rate (%)');
  await tax.waitFor();
  assert.equal(await tax.inputValue(), '12');
  await tax.fill('8.5');
  await page.getByRole('button', { name: 'Save settings' }).click();
  await page.getByText('The settings have been saved.').waitFor();
  assert.equal(String((await settingsOf(page)).tax_rate), '8.5');

  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Upload logo' }).click();
  await (await chooser).setFiles({ name: 'lagoon.png', mimeType: 'image/png', buffer: pngSquare() });
  const logo = page.getByTestId('receipt-header-preview').getByTestId('receipt-logo');
  await logo.waitFor();
  assert.match(await logo.getAttribute('src'), /^\/uploads\/branding\/logo_\d+\.png$/);
  await page.waitForFunction(() => {
    const img = document.querySelector('[data-testid="receipt-logo"]');
    return img instanceof HTMLImageElement && img.complete && img.naturalWidth > 0;
  });
  await page.getByTestId('receipt-header-preview').getByText(OWNER.hotel).waitFor();
  await shot(page, SUITE, '05-settings-logo-and-tax');

  await page.reload();
  await page.getByLabel('Tax rate (%)').waitFor();
  assert.equal(await page.getByLabel('Tax rate (%)').inputValue(), '8.5');
  await page.close();
});

test('charges: create, deactivate and delete after confirming', { skip }, async () => {
  const page = await browser.context.newPage();
  await page.goto(host.url + '/dashboard/settings');
  await page.getByRole('button', { name: 'New charge' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel(/^Name/).fill('Service charge 10');
  await dialog.getByRole('textbox', { name: 'Kind' }).click();
  await page.getByRole('option', { name: 'Service charge' }).click();
  await dialog.getByLabel(/^Rate/).fill('10');
  await dialog.getByRole('button', { name: 'Create charge' }).click();
  const table = page.getByTestId('charges-table');
  await table.getByText('Service charge 10').waitFor();
  await table.getByText('10%').waitFor();

  await page.getByRole('button', { name: 'Deactivate Service charge 10' }).click();
  await table.getByText('Inactive').waitFor();
  await shot(page, SUITE, '06-charges');

  await page.getByRole('button', { name: 'Delete Service charge 10' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
  await table.getByText('No discounts or service charges yet').waitFor();
  await page.close();
});
