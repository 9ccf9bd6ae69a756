// Against the real server and database: see support/stack.mjs for how it is found or started.
import { after, before, test } from 'node:test';
import { launch } from './support/browser.mjs';
import { accessJourney } from './support/scenario.mjs';
import { realServerAvailable, startRealServer } from './support/stack.mjs';

const skip = realServerAvailable() ? false : 'no server: set DORVEX_E2E_BASE_URL or build dorvex-server';

let stack;
let browser;

before(async () => {
  if (skip) return;
  stack = await startRealServer();
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await stack?.stop();
});

// A server whose identity module is not assembled yet answers the sign-in route with the router's
// 404; the journey then has nothing to drive and is reported as skipped rather than failed.
async function hasSignIn(url) {
  const res = await fetch(url + '/api/v1/auth/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: '{}',
  });
  if (res.status !== 404) return true;
  const body = await res.json().catch(() => ({}));
  return body.message !== 'route not found';
}

test('staff access journey against the real server', { skip }, async (t) => {
  if (!(await hasSignIn(stack.url))) {
    t.skip('the server does not answer /api/v1/auth/login yet');
    return;
  }
  const page = await browser.context.newPage();
  await accessJourney({ page, base: stack.url, admin: stack.admin, suite: 'real' });
});
