// The set-up every journey file shares: the browser and either the real server (see stack.mjs)
// or the built client with the API answered by the in-memory mock. Each returns an object whose
// fields are filled in by the `before` hook it registers, and `skip` says why the file cannot run.
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { CHROMIUM, launch } from './browser.mjs';
import { createMockApi } from './mock-api.mjs';
import { realServerAvailable, startRealServer } from './stack.mjs';
import { serveDist } from './static-server.mjs';

const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');

export const MOCK_ADMIN = { email: 'admin@dorvex.test', password: 'E2e-admin-passw0rd', name: 'Hotel Administrator' };

export function realServerSuite() {
  const suite = {
    skip: realServerAvailable() ? false : 'no server: set DORVEX_E2E_BASE_URL or build dorvex-server',
    stack: null,
    browser: null,
  };
  before(async () => {
    if (suite.skip) return;
    suite.stack = await startRealServer();
    suite.browser = await launch();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.stack?.stop();
  });
  return suite;
}

// A server without a module answers that module's routes with the router's 404 before any guard;
// a journey that needs them is then reported as skipped rather than failed.
export async function routeExists(url, path, method = 'GET') {
  const res = await fetch(url + path, method === 'GET' ? {} : { method, headers: { 'Content-Type': 'application/json' }, body: '{}' });
  if (res.status !== 404) return true;
  const body = await res.json().catch(() => ({}));
  return body.message !== 'route not found';
}

export function mockedSuite() {
  const suite = {
    skip: !existsSync(join(dist, 'index.html'))
      ? 'web/dist is not built'
      : !existsSync(CHROMIUM)
        ? `no browser at ${CHROMIUM}`
        : false,
    site: null,
    browser: null,
  };
  before(async () => {
    if (suite.skip) return;
    suite.site = await serveDist(dist);
    suite.browser = await launch();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.site?.close();
  });
  return suite;
}

// A fresh page whose API calls are all answered by a new mock signed up for MOCK_ADMIN.
export async function mockedPage(browser, options = {}) {
  const mock = createMockApi({ adminEmail: MOCK_ADMIN.email, adminPassword: MOCK_ADMIN.password, ...options });
  const page = await browser.context.newPage();
  // The pages of a run share one browser profile: tokens an earlier test left behind would be
  // renewed against this new mock, fail, and reload the page under the test's feet. Each page
  // starts signed out (once; what the test stores later stays).
  await page.addInitScript(() => {
    if (!sessionStorage.getItem('e2e-fresh')) {
      localStorage.removeItem('access_token');
      localStorage.removeItem('refresh_token');
      sessionStorage.setItem('e2e-fresh', '1');
    }
  });
  await page.route(/\/(api\/v1\/|health$)/, mock.route);
  return { page, mock };
}
