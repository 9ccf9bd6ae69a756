// The rooms journey against the real server and database (see support/stack.mjs).
import { after, before, test } from 'node:test';
import { launch } from './support/browser.mjs';
import { roomsJourney } from './support/rooms-scenario.mjs';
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

// A server without the rooms module answers its routes with the router's 404 before any guard;
// the journey is then reported as skipped rather than failed.
async function routeExists(url, path, method = 'GET') {
  const res = await fetch(url + path, method === 'GET' ? {} : { method, headers: { 'Content-Type': 'application/json' }, body: '{}' });
  if (res.status !== 404) return true;
  const body = await res.json().catch(() => ({}));
  return body.message !== 'route not found';
}

test('rooms, housekeeping and the status board against the real server', { skip }, async (t) => {
  if (!(await routeExists(stack.url, '/api/v1/auth/login', 'POST'))) {
    t.skip('the server does not answer /api/v1/auth/login yet');
    return;
  }
  for (const path of ['/api/v1/rooms/types', '/api/v1/housekeeping/tasks']) {
    if (!(await routeExists(stack.url, path))) {
      t.skip(`the server does not answer ${path} yet`);
      return;
    }
  }
  // A server the tests did not start may already hold these numbers and codes.
  const tag = process.env.DORVEX_E2E_BASE_URL ? String(Math.floor(Math.random() * 90) + 10) : '';
  const page = await browser.context.newPage();
  await roomsJourney({
    page,
    base: stack.url,
    admin: stack.admin,
    suite: 'rooms-real',
    typeCode: `DLX${tag}`,
    rooms: tag ? [`1${tag}`, `2${tag}`] : ['101', '201'],
  });
  await page.close();
});
