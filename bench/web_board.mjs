// The room status board in the browser: time from opening the screen to the rooms on screen, for
// hotels of 50, 200 and 500 rooms, beside the sign-in screen of the same build as the reference;
// then the compressed weight of the first screen's files. The API is answered in the page by the
// e2e mock, so the figure is the client's own cost. Usage: node bench/web_board.mjs [rounds]
import { readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, gzipSync } from 'node:zlib';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..');
const web = join(repo, 'web');
const dist = join(web, 'dist');
// playwright-core is the web client's own dev dependency.
createRequire(join(web, 'package.json'));
const { launch } = await import(join(web, 'e2e/support/browser.mjs'));
const { serveDist } = await import(join(web, 'e2e/support/static-server.mjs'));
const { createMockApi } = await import(join(web, 'e2e/support/mock-api.mjs'));
const { createMockRooms } = await import(join(web, 'e2e/support/mock-rooms.mjs'));
const { MOCK_ADMIN } = await import(join(web, 'e2e/support/suites.mjs'));

const rounds = Number(process.argv[2] ?? 7);
const SIZES = [50, 200, 500];

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// Marks in the page the moment the first element matching `selector` is in the document.
const MARK = `
  window.__mark = (selector) => new Promise((resolve) => {
    const seen = () => document.querySelector(selector);
    if (seen()) return resolve(performance.now());
    const mo = new MutationObserver(() => {
      if (seen()) { mo.disconnect(); requestAnimationFrame(() => resolve(performance.now())); }
    });
    mo.observe(document, { childList: true, subtree: true });
  });
`;

async function pageFor(browser, site, rooms) {
  const stays = Array.from({ length: Math.floor(rooms / 3) }, (_, i) => ({
    room_number: String(300 + Math.floor(i * 3 / 20) * 100 + ((i * 3) % 20) + 1),
    guest: `Guest ${i}`,
    status: i % 4 === 0 ? 'CONFIRMED' : 'CHECKED_IN',
    from: (i % 7) - 3,
    nights: 2 + (i % 5),
  }));
  const mock = createMockApi({
    adminEmail: MOCK_ADMIN.email,
    adminPassword: MOCK_ADMIN.password,
    extraRoutes: createMockRooms({ bulk: rooms, stays }),
  });
  const page = await browser.context.newPage();
  await page.route(/\/(api\/v1\/|health$)/, mock.route);
  await page.addInitScript(MARK);
  await page.goto(site.url + '/login');
  await page.getByLabel('E-mail').fill(MOCK_ADMIN.email);
  await page.getByLabel('Password', { exact: true }).fill(MOCK_ADMIN.password);
  await page.getByLabel('Password', { exact: true }).press('Enter');
  await page.waitForURL('**/dashboard');
  return page;
}

// Opens `path` afresh and answers the milliseconds from the start of the navigation until
// `selector` is drawn.
async function timeTo(page, url, selector) {
  await page.goto(url, { waitUntil: 'commit' });
  return page.evaluate((s) => window.__mark(s), selector);
}

const browser = await launch();
const site = await serveDist(dist);
try {
  const load = (await import('node:os')).loadavg()[0];
  console.log(`web board: median of ${rounds} openings, time from navigation to rooms on screen (load average ${load.toFixed(1)})`);
  const reference = [];
  const refPage = await browser.context.newPage();
  await refPage.addInitScript(MARK);
  for (let i = 0; i <= rounds; i++) {
    const t = await timeTo(refPage, site.url + '/login', 'input[type="email"]');
    if (i > 0) reference.push(t);
  }
  await refPage.close();
  const ref = median(reference);
  console.log(`  sign-in screen (reference)  ${ref.toFixed(0).padStart(5)} ms`);
  for (const rooms of SIZES) {
    const page = await pageFor(browser, site, rooms);
    const times = [];
    for (let i = 0; i <= rounds; i++) {
      const t = await timeTo(page, site.url + '/dashboard/reservations', '[data-testid="room-tile"]');
      if (i > 0) times.push(t); // the first opening warms the cache, as a working day does
    }
    const drawn = await page.locator('[data-testid="room-tile"]').count();
    // From the sidebar, the client already running: what a clerk feels switching screens.
    const switches = [];
    const renders = [];
    for (let i = 0; i <= rounds; i++) {
      await page.goto(site.url + '/dashboard');
      await page.locator('[data-nav-entry="Room Status"]').waitFor({ state: 'attached' });
      const t = await page.evaluate(async () => {
        const link = document.querySelector('[data-nav-entry="Room Status"]');
        const t0 = performance.now();
        link.click();
        const t1 = await window.__mark('[data-testid="room-tile"]');
        const answer = performance.getEntriesByType('resource').filter((e) => e.name.includes('/rooms/status-board')).at(-1);
        return [t1 - t0, answer ? t1 - answer.responseEnd : NaN];
      });
      if (i > 0) switches.push(t[0]);
      if (i > 0) renders.push(t[1]);
    }
    const m = median(times);
    const sw = median(switches);
    console.log(
      `  status board, ${String(rooms).padStart(3)} rooms     ${m.toFixed(0).padStart(5)} ms  (x${(m / ref).toFixed(2)} the sign-in screen; ${drawn} tiles drawn); from the sidebar ${sw.toFixed(0)} ms, of which ${median(renders).toFixed(0)} ms after the answer`,
    );
    await page.close();
  }

  // The first screen's files as the browser fetches them, and what they weigh compressed.
  const page = await browser.context.newPage();
  const files = new Set();
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.origin === site.url && !u.pathname.startsWith('/api/') && r.resourceType() !== 'image' && r.resourceType() !== 'manifest') files.add(u.pathname);
  });
  await page.goto(site.url + '/login', { waitUntil: 'networkidle' });
  await page.close();
  let raw = 0;
  let gz = 0;
  let br = 0;
  for (const p of files) {
    const file = join(dist, p === '/' || p === '/login' ? 'index.html' : p.slice(1));
    try {
      statSync(file);
    } catch {
      continue;
    }
    const data = readFileSync(file);
    raw += data.length;
    gz += gzipSync(data, { level: 9 }).length;
    br += brotliCompressSync(data).length;
  }
  const kb = (n) => `${(n / 1024).toFixed(0)} KiB`;
  console.log(`first screen (/login): ${files.size} files, ${kb(raw)} raw, ${kb(gz)} gzip, ${kb(br)} brotli`);
} finally {
  await site.close();
  await browser.close();
}
