// The API page against the real server (see support/stack.mjs): the administrator reaches it from
// the sidebar and reads the served description of the API; a clerk without `settings:manage` gets
// the usual no-access page. The viewer must not reach any other site.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { shot } from './support/artifacts.mjs';
import { openFromSidebar, signIn } from './support/scenario.mjs';
import { realServerSuite, routeExists } from './support/suites.mjs';

const env = realServerSuite();
const { skip } = env;
const TIMEOUT = 20000;
const SUITE = 'api-real';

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

// A Front Desk clerk with a password of their own, made through the API.
async function frontDeskClerk(base, admin) {
  const { access_token: token } = await call(base, '/auth/login', { method: 'POST', body: admin });
  const roles = await call(base, '/roles', { token });
  const list = Array.isArray(roles) ? roles : (roles.roles ?? roles.items ?? []);
  const role = list.find((r) => r.name === 'Front Desk');
  assert.ok(role, 'the Front Desk role is seeded');
  const email = `api-page-clerk-${Date.now()}@dorvex.test`;
  const { temp_password: temp } = await call(base, '/users/onboard', {
    method: 'POST',
    token,
    body: { email, name: 'Front Desk Clerk', phone: '0771234567', role_ids: [role.id] },
  });
  const { access_token: clerkToken } = await call(base, '/auth/login', { method: 'POST', body: { email, password: temp } });
  const password = 'Clerk-passw0rd-1';
  await call(base, '/auth/change-password', {
    method: 'POST',
    token: clerkToken,
    body: { current_password: temp, new_password: password, confirm_password: password },
  });
  return { email, password };
}

test('the administrator reads the API description; a clerk without settings:manage is refused', { skip }, async (t) => {
  const base = env.stack.url;
  if (!(await routeExists(base, '/api/v1/openapi.json'))) {
    t.skip('the server does not serve /api/v1/openapi.json yet');
    return;
  }
  const page = await env.browser.context.newPage();
  page.setDefaultTimeout(TIMEOUT);
  const origin = new URL(base).origin;
  const elsewhere = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (/^https?:$/.test(u.protocol) && u.origin !== origin) elsewhere.push(r.url());
  });

  await signIn(page, base, env.stack.admin.email, env.stack.admin.password);
  await page.waitForURL('**/dashboard', { timeout: TIMEOUT });
  await openFromSidebar(page, 'Settings', 'API', '**/dashboard/api');

  // The summary of a route every server has, as the served document states it.
  const doc = await (await fetch(base + '/api/v1/openapi.json')).json();
  const served = doc.openapi ? doc : doc.data;
  // The viewer draws the first group of operations at once and the rest as they scroll in: the
  // route checked is the document's first.
  const [, ops] = Object.entries(served.paths)[0];
  const first = Object.values(ops).find((op) => op && typeof op === 'object' && (op.summary || op.operationId));
  const reference = page.getByTestId('api-reference');
  await reference.getByText(served.info.title, { exact: false }).first().waitFor();
  const summary = first?.summary ?? first?.operationId;
  assert.ok(summary, 'the first route has a summary');
  await reference.getByText(summary, { exact: true }).first().waitFor();
  await shot(page, SUITE, '01-api-reference');
  assert.deepEqual(elsewhere, [], 'the viewer stays on this server');

  // The clerk signs in on a fresh page and opens the address directly.
  const clerk = await frontDeskClerk(base, { email: env.stack.admin.email, password: env.stack.admin.password });
  await page.evaluate(() => localStorage.clear());
  await signIn(page, base, clerk.email, clerk.password);
  await page.waitForURL('**/dashboard', { timeout: TIMEOUT });
  assert.equal(await page.locator('[data-nav-entry="API"]').count(), 0, 'no sidebar entry without settings:manage');
  await page.goto(base + '/dashboard/api');
  await page.getByText('You do not have access to this page').waitFor();
  assert.equal(await page.getByTestId('api-reference').count(), 0);
  await shot(page, SUITE, '02-api-no-access');
  await page.close();
});
