// The rooms journey against the real server and database (see support/stack.mjs).
import { test } from 'node:test';
import { roomsJourney } from './support/rooms-scenario.mjs';
import { realServerSuite, routeExists } from './support/suites.mjs';

const env = realServerSuite();
const { skip } = env;

test('rooms, housekeeping and the status board against the real server', { skip }, async (t) => {
  if (!(await routeExists(env.stack.url, '/api/v1/auth/login', 'POST'))) {
    t.skip('the server does not answer /api/v1/auth/login yet');
    return;
  }
  for (const path of ['/api/v1/rooms/types', '/api/v1/housekeeping/tasks']) {
    if (!(await routeExists(env.stack.url, path))) {
      t.skip(`the server does not answer ${path} yet`);
      return;
    }
  }
  // A server the tests did not start may already hold these numbers and codes.
  const tag = process.env.DORVEX_E2E_BASE_URL ? String(Math.floor(Math.random() * 90) + 10) : '';
  const page = await env.browser.context.newPage();
  await roomsJourney({
    page,
    base: env.stack.url,
    admin: env.stack.admin,
    suite: 'rooms-real',
    typeCode: `DLX${tag}`,
    rooms: tag ? [`1${tag}`, `2${tag}`] : ['101', '201'],
  });
  await page.close();
});
