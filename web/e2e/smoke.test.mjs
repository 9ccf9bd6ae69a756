// Smoke test of the harness and the built client: web/dist behind a static server, the API
// answered by the in-memory mock through request interception.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { shot } from './support/artifacts.mjs';
import { CHROMIUM, launch } from './support/browser.mjs';
import { createMockApi } from './support/mock-api.mjs';
import { accessJourney } from './support/scenario.mjs';
import { serveDist } from './support/static-server.mjs';

const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const skip = !existsSync(join(dist, 'index.html'))
  ? 'web/dist is not built'
  : !existsSync(CHROMIUM)
    ? `no browser at ${CHROMIUM}`
    : false;

const admin = { email: 'admin@dorvex.test', password: 'E2e-admin-passw0rd' };
let site;
let browser;

before(async () => {
  if (skip) return;
  site = await serveDist(dist);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

async function mockedPage() {
  const mock = createMockApi({ adminEmail: admin.email, adminPassword: admin.password });
  const page = await browser.context.newPage();
  await page.route(/\/(api\/v1\/|health$)/, mock.route);
  return { page, mock };
}

test('staff access journey against the mocked routes', { skip }, async () => {
  const { page } = await mockedPage();
  await accessJourney({ page, base: site.url, admin, suite: 'smoke' });
  await page.close();
});

test('the banner shows while the server is unreachable and a write is refused locally', { skip }, async () => {
  const { page, mock } = await mockedPage();
  await page.goto(site.url + '/login');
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
  const manifest = await (await fetch(site.url + '/manifest.webmanifest')).json();
  assert.equal(manifest.name, 'Dorvex Hotel');
  assert.equal(manifest.theme_color, '#F3521C');
  for (const icon of manifest.icons) {
    const res = await fetch(site.url + icon.src);
    assert.equal(res.headers.get('content-type'), 'image/png', icon.src);
  }
  for (const p of ['/brand/dorvex-hotel-logo.png', '/brand/dorvex-hotel-logo.svg', '/brand/dorvex-hotel-logo-white.svg', '/brand/dorvex-mark.png']) {
    assert.equal((await fetch(site.url + p)).status, 200, p);
  }
  const sw = await (await fetch(site.url + '/sw.js')).text();
  assert.match(sw, /"\/index\.html"/);
  assert.match(sw, /"\/assets\/index-[^"]+\.js"/);
});
