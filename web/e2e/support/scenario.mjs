// The staff-access journey, written once and driven against the real server and, as a smoke test
// of the harness, against the mocked routes.
import assert from 'node:assert/strict';
import { shot } from './artifacts.mjs';

const TIMEOUT = 15000;

export async function sidebar(page) {
  await page.locator('[data-testid="sidebar"]').waitFor({ timeout: TIMEOUT });
  const groups = await page.locator('[data-nav-group]').evaluateAll((els) => els.map((e) => e.getAttribute('data-nav-group')));
  const entries = await page.locator('[data-nav-entry]').evaluateAll((els) => els.map((e) => e.getAttribute('data-nav-entry')));
  return { groups, entries };
}

export async function signIn(page, base, email, password) {
  await page.goto(base + '/login');
  await page.getByLabel('E-mail').fill(email);
  await page.getByLabel('Password', { exact: true }).fill(password);
  await page.getByLabel('Password', { exact: true }).press('Enter');
}

// Signs in on a tablet-sized window in the dark scheme, chosen before the client loads.
export async function signInDarkTablet(page, base, admin) {
  await page.setViewportSize({ width: 1024, height: 768 });
  await page.goto(base + '/login');
  await page.evaluate(() => localStorage.setItem('dorvex_color_scheme', 'dark'));
  await page.reload();
  await page.getByLabel('E-mail').fill(admin.email);
  await page.getByLabel('Password', { exact: true }).fill(admin.password);
  await page.getByLabel('Password', { exact: true }).press('Enter');
  await page.waitForURL('**/dashboard');
}

export async function signOut(page) {
  await page.getByTestId('user-menu').click();
  await page.getByRole('menuitem', { name: 'Sign out' }).click();
  await page.waitForURL('**/login', { timeout: TIMEOUT });
}

export async function accessJourney({ page, base, admin, suite }) {
  page.setDefaultTimeout(TIMEOUT);

  // The administrator signs in and lands on the dashboard.
  await signIn(page, base, admin.email, admin.password);
  await page.waitForURL('**/dashboard', { timeout: TIMEOUT });
  const adminNav = await sidebar(page);
  assert.deepEqual(adminNav.groups, [
    'Dashboard', 'Reservations', 'POS', 'Menu', 'Billing', 'Rooms', 'Inventory', 'Accounting', 'Reports', 'Access',
    'Settings',
  ].filter((g) => adminNav.groups.includes(g)));
  assert.ok(adminNav.groups.includes('Access'), 'the administrator sees Access');
  assert.ok(!adminNav.entries.includes('AI Credits'), 'AI Credits needs the vendor permission');
  await shot(page, suite, '01-admin-dashboard');

  // Onboard a user with the Front Desk role; the temporary password is shown once.
  await page.locator('[data-nav-group="Access"]').click();
  await page.locator('[data-nav-entry="Users, Roles & Permissions"]').click();
  await page.waitForURL('**/dashboard/access', { timeout: TIMEOUT });
  await page.getByTestId('users-table').getByText(admin.email).waitFor();
  await shot(page, suite, '02-access-users');

  const email = `desk-${Date.now()}@dorvex.test`;
  await page.getByRole('button', { name: 'Onboard user' }).click();
  const dialog = page.getByRole('dialog', { name: 'Onboard a user' });
  await dialog.getByLabel('E-mail').fill(email);
  await dialog.getByLabel('Name').fill('Dana Desk');
  await dialog.getByLabel('Phone').fill('0771234567');
  await dialog.getByRole('textbox', { name: 'Roles' }).click();
  await page.getByRole('option', { name: 'Front Desk' }).click();
  await dialog.getByLabel('Name').click();
  await shot(page, suite, '03-onboard-form');
  await dialog.getByRole('button', { name: 'Onboard' }).click();
  await page.getByRole('dialog', { name: 'User onboarded' }).waitFor();
  const temp = (await page.getByTestId('temp-password').innerText()).trim();
  assert.ok(temp.length >= 8, 'a temporary password is shown');
  await shot(page, suite, '04-temporary-password');
  await page.getByRole('button', { name: 'Done' }).click();
  await page.getByTestId('users-table').getByText(email).waitFor();
  await signOut(page);

  // The new user must choose a password before reaching any dashboard screen.
  await signIn(page, base, email, temp);
  await page.waitForURL('**/change-password', { timeout: TIMEOUT });
  await page.goto(base + '/dashboard/reservations');
  await page.waitForURL('**/change-password', { timeout: TIMEOUT });
  await shot(page, suite, '05-forced-password-change');
  await page.getByLabel('Current (temporary) password').fill(temp);
  await page.getByLabel('New password', { exact: true }).fill('Desk-passw0rd-1');
  await page.getByLabel('Repeat new password').fill('Desk-passw0rd-1');
  await page.getByRole('button', { name: 'Save and continue' }).click();

  // Only the sections the Front Desk role allows; the start page is the first of them.
  await page.waitForURL('**/dashboard/reservations', { timeout: TIMEOUT });
  const deskNav = await sidebar(page);
  assert.deepEqual(deskNav.groups, ['Reservations', 'Billing', 'Rooms']);
  assert.deepEqual(deskNav.entries, ['Room Status', 'Reservation List', 'Guests', 'All Rooms', 'Room Types']);
  await page.getByTestId('room-status').waitFor();
  await shot(page, suite, '06-front-desk-start');

  // A screen the user may not open is refused in the client, and the server refuses its data.
  await page.goto(base + '/dashboard/access');
  await page.getByTestId('no-access').waitFor();
  await shot(page, suite, '07-no-access');
  const answer = await page.evaluate(async () => {
    const res = await fetch('/api/v1/users', {
      headers: { Authorization: 'Bearer ' + localStorage.getItem('access_token') },
    });
    return { status: res.status, body: await res.json() };
  });
  assert.equal(answer.status, 403);
  assert.equal(answer.body.message, 'forbidden');
  assert.equal(answer.body.success, false);

  await signOut(page);
  assert.equal(await page.evaluate(() => localStorage.getItem('access_token')), null);
  assert.equal(await page.evaluate(() => localStorage.getItem('refresh_token')), null);
}

// Opens a page from a sidebar group. On a machine loaded to its limit a click on an entry still
// sliding open can land before the entry takes it; it is clicked again, as a person would.
export async function openFromSidebar(page, group, entry, urlGlob) {
  const groupButton = page.locator(`[data-nav-group="${group}"]`);
  if ((await groupButton.getAttribute('aria-expanded')) !== 'true') await groupButton.click();
  await page.locator(`[data-nav-group="${group}"][aria-expanded="true"]`).waitFor();
  for (let attempt = 1; ; attempt++) {
    await page.locator(`[data-nav-entry="${entry}"]`).click();
    try {
      await page.waitForURL(urlGlob, { timeout: 5000 });
      return;
    } catch (e) {
      if (attempt === 3) throw e;
    }
  }
}
