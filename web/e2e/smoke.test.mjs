// Smoke test of the harness and the built client: web/dist behind a static server, the API
// answered by the in-memory mock through request interception.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { shot } from './support/artifacts.mjs';
import { accessJourney, signInDarkTablet } from './support/scenario.mjs';
import { MOCK_ADMIN as admin, mockedPage, mockedSuite } from './support/suites.mjs';

const env = mockedSuite();
const { skip } = env;

test('staff access journey against the mocked routes', { skip }, async () => {
  const { page } = await mockedPage(env.browser);
  await accessJourney({ page, base: env.site.url, admin, suite: 'smoke' });
  await page.close();
});

test('the banner shows while the server is unreachable and a write is refused locally', { skip }, async () => {
  const { page, mock } = await mockedPage(env.browser);
  await page.goto(env.site.url + '/login');
  await page.evaluate(() => localStorage.clear());
  let down = true;
  await page.unroute(/\/(api\/v1\/|health$)/);
  await page.route(/\/(api\/v1\/|health$)/, (route) =>
    down ? route.fulfill({ status: 503, body: '' }) : mock.route(route),
  );
  await page.getByLabel('E-mail').fill(admin.email);
  await page.getByLabel('Password', { exact: true }).fill(admin.password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByTestId('offline-banner').waitFor();
  assert.match(await page.getByTestId('offline-banner').innerText(), /Connection to the main computer lost\.[\s\S]*Retrying…/);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByText("Not saved — the connection is lost. Try again when it's back.").waitFor();
  await shot(page, 'smoke', 'offline-banner');
  down = false;
  await page.getByTestId('offline-banner').waitFor({ state: 'detached', timeout: 10000 });
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.waitForURL('**/dashboard');
  await page.close();
});

test('the manifest, icons and service worker are served', { skip }, async () => {
  const manifest = await (await fetch(env.site.url + '/manifest.webmanifest')).json();
  assert.equal(manifest.name, 'Dorvex Hotel');
  assert.equal(manifest.theme_color, '#F3521C');
  for (const icon of manifest.icons) {
    const res = await fetch(env.site.url + icon.src);
    assert.equal(res.headers.get('content-type'), 'image/png', icon.src);
  }
  for (const p of ['/brand/dorvex-hotel-logo.png', '/brand/dorvex-hotel-logo.svg', '/brand/dorvex-hotel-logo-white.svg', '/brand/dorvex-mark.png']) {
    assert.equal((await fetch(env.site.url + p)).status, 200, p);
  }
  const sw = await (await fetch(env.site.url + '/sw.js')).text();
  assert.match(sw, /"\/index\.html"/);
  assert.match(sw, /"\/assets\/index-[^"]+\.js"/);
});

test('roles: the catalogue by area, confirmation before delete, dark scheme on a tablet', { skip }, async () => {
  const { page } = await mockedPage(env.browser);
  await signInDarkTablet(page, env.site.url, admin);
  await page.getByText('Figures coming soon').waitFor();
  await shot(page, 'smoke', 'tablet-dark-dashboard');

  await page.goto(env.site.url + '/dashboard/access?tab=roles');
  await page.getByTestId('roles-table').getByText('Front Desk').waitFor();
  await page.getByRole('button', { name: 'New role' }).click();
  const dialog = page.getByRole('dialog', { name: 'New role' });
  // Enter on an empty form shows the inline rule instead of calling the server.
  await dialog.getByLabel('Name').press('Enter');
  await dialog.getByText('Enter the role name').waitFor();
  await dialog.getByLabel('Name').fill('Night Auditor');
  await dialog.getByText('Sidebar pages').waitFor();
  await dialog.getByRole('checkbox', { name: 'Reports', exact: true }).check();
  await shot(page, 'smoke', 'tablet-dark-role-editor');
  await dialog.getByRole('button', { name: 'Create role' }).click();
  await page.getByText('The role has been created.').waitFor();
  await dialog.waitFor({ state: 'detached' });
  const row = page.getByTestId('roles-table').getByRole('row', { name: /Night Auditor/ });
  assert.equal((await row.getByRole('cell').nth(2).innerText()).trim(), '1');

  // Esc leaves the confirmation without deleting; confirming deletes.
  await page.getByRole('button', { name: 'Delete Night Auditor' }).click();
  await page.getByRole('dialog', { name: 'Delete role' }).waitFor();
  await page.keyboard.press('Escape');
  await page.getByRole('dialog', { name: 'Delete role' }).waitFor({ state: 'detached' });
  assert.equal(await row.count(), 1);
  await page.getByRole('button', { name: 'Delete Night Auditor' }).click();
  await page.getByRole('dialog', { name: 'Delete role' }).getByRole('button', { name: 'Delete role' }).click();
  await page.getByText('The role “Night Auditor” has been deleted.').waitFor();
  await row.waitFor({ state: 'detached' });

  // A refusal from the server is shown as a plain sentence.
  await page.getByRole('button', { name: 'Delete admin' }).click();
  await page.getByRole('dialog', { name: 'Delete role' }).getByRole('button', { name: 'Delete role' }).click();
  await page.getByText('This role is still given to at least one user. Take it away from them first.').waitFor();
  await page.close();
});

test('dashboard figures, changing a user\'s roles, and a PIN reset', { skip }, async () => {
  const { page, mock } = await mockedPage(env.browser, { withStats: true });
  await page.goto(env.site.url + '/login');
  await page.getByLabel('E-mail').fill(admin.email);
  await page.getByLabel('Password', { exact: true }).fill(admin.password);
  await page.getByLabel('Password', { exact: true }).press('Enter');
  await page.getByText('LKR 184,250.50').waitFor();
  await page.locator('.recharts-area').first().waitFor();
  await page.waitForTimeout(1500); // let the chart finish drawing for the screenshot
  await shot(page, 'smoke', 'dashboard-figures');

  // Swap the administrator's role set: the new role is added before the old one is removed, so
  // the user never drops to no role on the way.
  await page.goto(env.site.url + '/dashboard/access');
  await page.getByRole('button', { name: 'Edit Hotel Administrator' }).click();
  const dialog = page.getByRole('dialog', { name: 'Edit user' });
  await dialog.getByRole('textbox', { name: 'Roles' }).click();
  await page.getByRole('option', { name: 'Front Desk' }).click();
  await dialog.getByLabel('Phone').click();
  await dialog.getByRole('button', { name: 'Save' }).click();
  await page.getByText('The user has been updated.').waitFor();
  const calls = mock.requests.filter((r) => r.path.startsWith('/users/1/'));
  assert.deepEqual(calls.map((r) => `${r.method} ${r.path} ${r.status}`), ['POST /users/1/roles/2 200']);
  await page.getByTestId('users-table').getByText('Front Desk').waitFor();

  await page.evaluate(() => localStorage.clear());
  await page.goto(env.site.url + '/recover');
  await page.getByRole('tabpanel').getByLabel('E-mail').fill(admin.email);
  await page.getByRole('button', { name: 'Send PIN' }).click();
  await page.getByText(`If an account exists for ${admin.email}`).waitFor();
  await page.getByLabel('New password', { exact: true }).fill('New-passw0rd');
  await page.getByLabel('Repeat new password').fill('New-passw0rd');
  const pin = page.locator('.mantine-PinInput-input');
  await pin.first().click();
  await page.keyboard.type('999999');
  await page.getByRole('button', { name: 'Set new password' }).click();
  await page.getByText('That PIN is wrong or has expired. Ask for a new one.').waitFor();
  await shot(page, 'smoke', 'recover-pin-refused');
  await pin.last().click();
  for (let i = 0; i < 6; i++) await page.keyboard.press('Backspace');
  await pin.first().click();
  await page.keyboard.type('012345');
  await page.getByRole('button', { name: 'Set new password' }).click();
  await page.getByText('Your password has been reset.').waitFor();
  await page.close();
});

test('the service worker precaches the client but leaves the API viewer to load when opened', { skip }, async () => {
  const sw = await (await fetch(env.site.url + '/sw.js')).text();
  const list = JSON.parse(sw.slice(sw.indexOf('const PRECACHE = ') + 'const PRECACHE = '.length, sw.indexOf(';\nconst CACHE')));
  assert.ok(list.includes('/index.html'));
  assert.ok(list.some((f) => /^\/assets\/index-.*\.js$/.test(f)));
  assert.ok(list.some((f) => /^\/assets\/ReservationListPage-.*\.js$/.test(f)), 'lazily loaded pages stay precached');
  assert.ok(!list.some((f) => f.includes('ApiPage')), 'the API viewer is not precached');
  assert.ok(!list.some((f) => f.startsWith('/.vite/')));
});

test('the hotel name titles the sign-in page and Sinhala and Tamil draw with the faces the client carries', { skip }, async () => {
  const { page } = await mockedPage(env.browser);
  await page.goto(env.site.url + '/login');
  await page.evaluate(() => localStorage.setItem('dorvex.hotelName', 'Sea View සුනිල් கடல்'));
  await page.reload();
  await page.getByTestId('auth-hotel-name').waitFor();
  assert.equal(await page.getByTestId('auth-hotel-name').innerText(), 'Sea View සුනිල් கடல்');
  assert.equal(await page.title(), 'Sea View සුනිල් கடல் · Dorvex Hotel');
  // Each script resolves to a face served by the client itself (or one the device has), never
  // to a fallback box: the face is declared, fetched and loaded.
  const loaded = await page.evaluate(async () => {
    const out = {};
    for (const [family, text] of [['Noto Sans Sinhala', 'සුනිල්'], ['Noto Sans Tamil', 'கடல்']]) {
      const faces = await document.fonts.load(`16px "${family}"`, text);
      out[family] = faces.filter((f) => f.status === 'loaded').length;
    }
    return out;
  });
  assert.ok(loaded['Noto Sans Sinhala'] >= 1, JSON.stringify(loaded));
  assert.ok(loaded['Noto Sans Tamil'] >= 1, JSON.stringify(loaded));
  const served = await fetch(env.site.url + '/fonts/NotoSansSinhala-Regular.ttf');
  assert.equal(served.status, 200);
  await shot(page, 'smoke', 'sinhala-tamil-hotel-name');
  await page.evaluate(() => localStorage.removeItem('dorvex.hotelName'));
  await page.close();
});
