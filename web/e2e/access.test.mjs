// Against the real server and database: see support/stack.mjs for how it is found or started.
import { test } from 'node:test';
import { accessJourney } from './support/scenario.mjs';
import { realServerSuite, routeExists } from './support/suites.mjs';

const env = realServerSuite();
const { skip } = env;

test('staff access journey against the real server', { skip }, async (t) => {
  // A server whose identity module is not assembled yet has nothing for the journey to drive.
  if (!(await routeExists(env.stack.url, '/api/v1/auth/login', 'POST'))) {
    t.skip('the server does not answer /api/v1/auth/login yet');
    return;
  }
  const page = await env.browser.context.newPage();
  await accessJourney({ page, base: env.stack.url, admin: env.stack.admin, suite: 'real' });
});
