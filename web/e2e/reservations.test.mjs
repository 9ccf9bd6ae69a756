// The reservation journey against the real server and database (see support/stack.mjs): booking,
// approval, check-in with the stay's bill on the billing screen, check-out and a walk-in.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { reservationsJourney } from './support/reservations-scenario.mjs';
import { realServerSuite, routeExists } from './support/suites.mjs';

const env = realServerSuite();
const { skip } = env;

async function call(base, token, method, path, body) {
  const res = await fetch(`${base}/api/v1${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const json = await res.json();
  assert.ok(res.ok, `${method} ${path}: ${res.status} ${json.message}`);
  return json.data;
}

// Two room types (one with a bed-and-breakfast grid) and three free rooms, made through the API.
async function hotel(base, admin, tag) {
  const { access_token: token } = await call(base, null, 'POST', '/auth/login', { email: admin.email, password: admin.password });
  const dlx = await call(base, token, 'POST', '/rooms/types', {
    name: `Deluxe Double ${tag}`, code: `RDX${tag}`, description: '', base_rate: 15000, advanced_rates_enabled: true,
    rates: [{ booking_type: 'BB', enabled: true, price_1: 18000, price_2: 22000, price_3: 26000, price_4_plus: 30000 }],
  });
  const std = await call(base, token, 'POST', '/rooms/types', {
    name: `Standard Double ${tag}`, code: `RST${tag}`, description: '', base_rate: 12000, advanced_rates_enabled: false, rates: [],
  });
  const numbers = [`7${tag}1`, `7${tag}2`, `7${tag}3`];
  for (const [i, room_number] of numbers.entries()) {
    await call(base, token, 'POST', '/rooms', { room_number, room_type_id: i < 2 ? dlx.id : std.id, floor: 7, status: 'AVAILABLE', notes: '' });
  }
  return numbers;
}

test('reservations from booking to check-out, and a walk-in, against the real server', { skip }, async (t) => {
  for (const [path, method] of [['/api/v1/reservations', 'GET'], ['/api/v1/reservations/walk-in', 'POST'], ['/api/v1/billing/unified', 'GET']]) {
    if (!(await routeExists(env.stack.url, path, method))) {
      t.skip(`the server does not answer ${path} yet`);
      return;
    }
  }
  // A server the tests did not start may already hold rooms; these numbers and codes are its own.
  const tag = String(Math.floor(Math.random() * 90) + 10);
  const [first, second, walkIn] = await hotel(env.stack.url, env.stack.admin, tag);
  const page = await env.browser.context.newPage();
  await reservationsJourney({
    page,
    base: env.stack.url,
    admin: env.stack.admin,
    suite: 'reservations-real',
    rooms: [first, second],
    walkIn,
    walkInRate: '12,000.00',
    real: true,
  });
  await page.close();
});
