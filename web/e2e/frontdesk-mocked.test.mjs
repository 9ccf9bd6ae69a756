// A front desk's day without dead ends, against the mocked routes: prices refused rather than
// changed, keyboard-only use, self-demotion asked about and refused, phones, a housekeeper's own
// start page, forms that ask before their changes are thrown away, and a large hotel's board.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { shot } from './support/artifacts.mjs';
import { createMockRooms } from './support/mock-rooms.mjs';
import { signIn, sidebar } from './support/scenario.mjs';
import { MOCK_ADMIN as admin, mockedPage, mockedSuite } from './support/suites.mjs';

const env = mockedSuite();
const { skip } = env;
const SUITE = 'frontdesk';
const HOUSEKEEPER = { email: 'nimal@dorvex.test', password: 'Housekeeper-passw0rd', name: 'Nimal Perera', keys: ['housekeeping:manage'] };

async function adminPage(options = {}) {
  const { page, mock } = await mockedPage(env.browser, { extraRoutes: createMockRooms(options.rooms ?? { seed: true }), staff: [HOUSEKEEPER], ...options.api });
  page.setDefaultTimeout(20000);
  await signIn(page, env.site.url, admin.email, admin.password);
  await page.waitForURL('**/dashboard');
  return { page, mock };
}

test('typed prices are saved as typed or refused with a message, never changed', { skip }, async () => {
  const { page, mock } = await adminPage();
  await page.goto(env.site.url + '/dashboard/rooms/types');
  await page.getByRole('button', { name: 'New room type' }).click();
  const dialog = page.getByRole('dialog', { name: 'New room type' });
  await dialog.getByLabel('Name').fill('Family Room');
  await dialog.getByLabel('Code').fill('FAM');
  const base = dialog.getByLabel('Base rate (LKR per night)');

  // What is typed into the base rate, what the field then shows, and the message beside it.
  const cases = [
    ['-5', '-5', 'Cannot be negative'],
    ['12.345', '12.345', 'At most two decimals'],
    ['abc', 'abc', 'Enter an amount'],
    ['15000', '15,000.00', null],
    ['1,250.5', '1,250.50', null],
  ];
  for (const [typed, shown, message] of cases) {
    await base.fill(typed);
    await dialog.getByLabel('Name').click();
    assert.equal(await base.inputValue(), shown, `typed ${typed}`);
    const error = dialog.locator('.mantine-TextInput-error');
    if (message) assert.equal((await error.first().innerText()).trim(), message, `typed ${typed}`);
    else assert.equal(await error.count(), 0, `typed ${typed}`);
  }

  // An empty base rate is refused; nothing is sent.
  await base.fill('');
  await dialog.getByRole('button', { name: 'Create room type' }).click();
  await dialog.getByText('Enter the base rate (0 only if the room is given free)').waitFor();

  // A zero base rate is asked about; cancelling sends nothing.
  await base.fill('0');
  await dialog.getByRole('button', { name: 'Create room type' }).click();
  const zero = page.getByRole('dialog', { name: 'Base rate of 0.00?' });
  await zero.waitFor();
  await zero.getByRole('button', { name: 'Cancel' }).click();
  await zero.waitFor({ state: 'detached' });
  assert.equal(mock.requests.filter((r) => r.method === 'POST' && r.path === '/rooms/types').length, 0);

  // A plan price typed while the board-plan switch is off switches the plan and the switch on.
  await base.fill('14000');
  const plans = dialog.getByRole('switch', { name: 'Price by board plan and number of adults' });
  assert.equal(await plans.isChecked(), false);
  await dialog.getByLabel('BB 2 adults').fill('-1');
  await dialog.getByLabel('BB 3 adults').click();
  await dialog.getByText('Cannot be negative').waitFor();
  await dialog.getByLabel('BB 2 adults').fill('21000');
  assert.equal(await plans.isChecked(), true);
  assert.equal(await dialog.getByRole('checkbox', { name: 'Bed & breakfast on' }).isChecked(), true);
  await shot(page, SUITE, 'price-grid');
  await dialog.getByRole('button', { name: 'Create room type' }).click();
  await page.getByText('Family Room has been created.').waitFor();

  // The list shows the plan's prices, not only its code.
  const row = page.getByTestId('room-types-table').getByRole('row', { name: /Family Room/ });
  assert.match(await row.innerText(), /14,000\.00[\s\S]*BB[\s\S]*base \/ 21,000 \/ base \/ base/);
  await shot(page, SUITE, 'room-types-with-plan-prices');
  await page.close();
});

test('Room Status and Users are reached with the keyboard alone; a menu confirmation takes the focus', { skip }, async () => {
  const { page } = await adminPage();
  await page.goto(env.site.url + '/dashboard');
  await page.getByText('Figures coming soon').waitFor();

  // The first Tab stop is the skip link; it moves the focus to the screen.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Skip to content');

  // Tab to the Reservations group, open it with Enter, Tab to Room Status, follow it with Enter.
  const focusOn = async (predicate, limit = 40) => {
    for (let i = 0; i < limit; i++) {
      await page.keyboard.press('Tab');
      if (await page.evaluate(predicate)) return;
    }
    throw new Error('focus never reached the target');
  };
  await focusOn(() => document.activeElement?.getAttribute('data-nav-group') === 'Reservations');
  await page.keyboard.press('Enter');
  await focusOn(() => document.activeElement?.getAttribute('data-nav-entry') === 'Room Status', 5);
  await page.keyboard.press('Enter');
  await page.waitForURL('**/dashboard/reservations');
  await page.getByTestId('room-status').waitFor();

  await focusOn(() => document.activeElement?.getAttribute('data-nav-group') === 'Access', 60);
  await page.keyboard.press('Enter');
  await focusOn(() => document.activeElement?.getAttribute('data-nav-entry') === 'Users, Roles & Permissions', 5);
  await page.keyboard.press('Enter');
  await page.waitForURL('**/dashboard/access');
  await page.getByTestId('users-table').getByText(HOUSEKEEPER.email).waitFor();
  // Groups opened stay open on the next screen.
  assert.equal(await page.locator('[data-nav-entry="Room Status"]').isVisible(), true);
  await shot(page, SUITE, 'keyboard-users');

  // A confirmation opened from a row's ⋮ menu: the focus moves into it, Esc closes it, and the
  // focus comes back to the menu button.
  const more = page.getByRole('button', { name: `More for ${HOUSEKEEPER.name}` });
  await more.focus();
  await page.keyboard.press('Enter');
  await page.getByRole('menuitem', { name: 'Reset password' }).waitFor();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  const confirm = page.getByRole('dialog', { name: 'Reset password' });
  await confirm.waitFor();
  await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]') !== null);
  await page.keyboard.press('Escape');
  await confirm.waitFor({ state: 'detached' });
  await page.waitForFunction((label) => document.activeElement?.getAttribute('aria-label') === label, `More for ${HOUSEKEEPER.name}`);
  await page.close();
});

test('an administrator is warned before removing his own access, and the server refuses the last one', { skip }, async () => {
  const { page, mock } = await adminPage();
  await page.goto(env.site.url + '/dashboard/access');
  await page.getByRole('button', { name: 'Edit Hotel Administrator' }).click();
  const dialog = page.getByRole('dialog', { name: 'Edit user' });
  // Give Front Desk, take admin away.
  await dialog.getByRole('textbox', { name: 'Roles' }).click();
  await page.getByRole('option', { name: 'Front Desk' }).click();
  await page.keyboard.press('Escape');
  await dialog.locator('.mantine-Pill-remove').first().click();
  await dialog.getByRole('button', { name: 'Save' }).click();
  const warning = page.getByRole('dialog', { name: 'Remove your own access?' });
  await warning.waitFor();
  assert.match(await warning.innerText(), /users:assign_role/);
  await shot(page, SUITE, 'self-demotion-warning');
  await warning.getByRole('button', { name: 'Remove my access' }).click();
  await dialog.getByText('At least one active user must keep the right to assign roles. Give it to someone else first.').waitFor();
  const removal = mock.requests.find((r) => r.method === 'DELETE' && r.path === '/users/1/roles/1');
  assert.equal(removal?.status, 409);
  await page.close();
});

test('on a phone the status dialog shows the chosen status whole, and status words are never cut', { skip }, async () => {
  const { page } = await adminPage();
  await page.setViewportSize({ width: 390, height: 844 });
  await page.goto(env.site.url + '/dashboard/reservations');
  await page.getByRole('button', { name: /^Room 102, / }).click();
  const dialog = page.getByRole('dialog', { name: 'Room 102: status' });
  await dialog.locator('.mantine-Chip-label', { hasText: 'Out of service' }).click();
  assert.equal(await dialog.getByRole('radio', { name: 'Out of service' }).isChecked(), true);
  assert.equal(await dialog.getByRole('radio', { name: 'Cleaning' }).isChecked(), false);
  // The chosen chip lies wholly inside the dialog.
  const box = await dialog.locator('label', { hasText: 'Out of service' }).boundingBox();
  const frame = await dialog.boundingBox();
  assert.ok(box && frame && box.x >= frame.x && box.x + box.width <= frame.x + frame.width, 'the chip is not clipped');
  await shot(page, SUITE, 'phone-status-dialog');
  await dialog.getByRole('button', { name: 'Save status' }).click();
  await page.getByText('Room 102 is now out of service.').waitFor();

  // Tables become cards; no badge cuts its word.
  await page.goto(env.site.url + '/dashboard/rooms');
  await page.getByTestId('row-card').first().waitFor();
  const cut = await page.locator('.mantine-Badge-label').evaluateAll((els) =>
    els.filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent),
  );
  assert.deepEqual(cut, []);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `the page is ${overflow}px wider than the phone`);
  await shot(page, SUITE, 'phone-rooms-cards');
  await page.close();
});

test('a housekeeping-only user lands on Housekeeping and sees staff by name', { skip }, async () => {
  const { page: adminTab } = await adminPage();
  await adminTab.close();
  const { page } = await mockedPage(env.browser, { extraRoutes: createMockRooms({ seed: true }), staff: [HOUSEKEEPER] });
  page.setDefaultTimeout(20000);
  await signIn(page, env.site.url, HOUSEKEEPER.email, HOUSEKEEPER.password);
  await page.waitForURL('**/dashboard/rooms/housekeeping');
  const nav = await sidebar(page);
  assert.deepEqual(nav.groups, ['Rooms']);
  assert.deepEqual(nav.entries, ['Housekeeping']);
  await page.locator('[data-nav-entry="Housekeeping"][data-active]').waitFor();
  await page.getByTestId('tasks-table').waitFor();
  await shot(page, SUITE, 'housekeeper-start');
  await page.close();

  // The administrator assigns a task by name and the list shows the name.
  const { page: desk } = await adminPage();
  await desk.goto(env.site.url + '/dashboard/rooms/housekeeping');
  await desk.locator('[data-nav-entry="Housekeeping"][data-active]').waitFor();
  await desk.getByRole('button', { name: 'New task' }).click();
  const dialog = desk.getByRole('dialog', { name: 'New housekeeping task' });
  await dialog.getByRole('textbox', { name: 'Room' }).click();
  await desk.getByRole('option', { name: /^102 / }).click();
  await dialog.getByRole('textbox', { name: 'Assign to' }).click();
  await desk.getByRole('option', { name: HOUSEKEEPER.name }).click();
  await dialog.getByLabel('Task').fill('Full clean after check-out');
  await dialog.getByRole('button', { name: 'Create task' }).click();
  await desk.getByText('Task “Full clean after check-out” has been created.').waitFor();
  const row = desk.getByTestId('tasks-table').getByRole('row', { name: /Full clean/ });
  assert.match(await row.innerText(), new RegExp(HOUSEKEEPER.name));
  assert.doesNotMatch(await row.innerText(), /User #/);
  await desk.close();
});

test('a changed form asks before closing; a temporary password stays until Done', { skip }, async () => {
  const { page, mock } = await adminPage();
  await page.goto(env.site.url + '/dashboard/rooms');
  await page.getByTestId('rooms-tabs').getByText('Room Types').click();
  await page.waitForURL('**/dashboard/rooms/types');
  await page.getByRole('button', { name: 'New room type' }).click();
  const dialog = page.getByRole('dialog', { name: 'New room type' });
  await dialog.getByLabel('Name').fill('Garden View');
  await dialog.getByLabel('BB 1 adult').fill('18000');

  // Esc asks; keeping goes back to the form as it was.
  await page.keyboard.press('Escape');
  const ask = page.getByRole('dialog', { name: 'Discard changes?' });
  await ask.waitFor();
  await shot(page, SUITE, 'discard-question');
  await ask.getByRole('button', { name: 'Keep editing' }).click();
  await ask.waitFor({ state: 'detached' });
  assert.equal(await dialog.getByLabel('Name').inputValue(), 'Garden View');
  assert.equal(await dialog.getByLabel('BB 1 adult').inputValue(), '18,000.00');

  // Back asks too; discarding leaves.
  await page.goBack();
  await ask.waitFor();
  await ask.getByRole('button', { name: 'Keep editing' }).click();
  assert.ok(page.url().endsWith('/dashboard/rooms/types'));
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await ask.getByRole('button', { name: 'Discard changes' }).click();
  await dialog.waitFor({ state: 'detached' });

  // An untouched form closes at once.
  await page.getByRole('button', { name: 'New room type' }).click();
  await dialog.waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });

  // A password reset shows the one-time password; Esc and clicks outside leave it open.
  await page.goto(env.site.url + '/dashboard/access');
  await page.getByRole('button', { name: `More for ${HOUSEKEEPER.name}` }).click();
  await page.getByRole('menuitem', { name: 'Reset password' }).click();
  await page.getByRole('dialog', { name: 'Reset password' }).getByRole('button', { name: 'Reset password' }).click();
  const once = page.getByRole('dialog', { name: 'Password reset' });
  await once.waitFor();
  const temp = (await page.getByTestId('temp-password').innerText()).trim();
  assert.ok(temp.length >= 8);
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 5);
  await page.waitForTimeout(300);
  assert.equal(await once.isVisible(), true);
  await shot(page, SUITE, 'one-time-password');
  await once.getByRole('button', { name: 'Done' }).click();
  await once.waitFor({ state: 'detached' });
  assert.equal(mock.requests.filter((r) => r.path === '/users/10/reset-password').map((r) => r.status).join(), '200');

  // Closing the window (or reloading) with a changed form asks the browser's own question.
  await page.getByRole('button', { name: 'Onboard user' }).click();
  await page.getByRole('dialog', { name: 'Onboard a user' }).getByLabel('Name').fill('Kamala Silva');
  const unload = new Promise((resolve) => page.once('dialog', (d) => {
    resolve(d.type());
    void d.accept();
  }));
  await page.close({ runBeforeUnload: true });
  assert.equal(await unload, 'beforeunload');
});

test('navigation: placeholders marked, unknown addresses not found, the feed asked once a session', { skip }, async () => {
  const { page, mock } = await adminPage();
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  await page.goto(env.site.url + '/dashboard/romos');
  await page.getByTestId('page-not-found').waitFor();
  await page.goto(env.site.url + '/dashboard/reports/payments');
  await page.getByTestId('not-available').waitFor();
  await page.locator('[data-nav-entry="Payments"][data-placeholder][data-active]').waitFor();
  assert.equal(await page.locator('[data-nav-entry="Room Status"][data-placeholder]').count(), 0);
  await shot(page, SUITE, 'placeholder-marked');
  await page.reload();
  await page.getByTestId('not-available').waitFor();
  await page.waitForTimeout(1000);
  // The server has no staff feed: it was asked once, then never again, and no socket was tried.
  assert.equal(mock.requests.filter((r) => r.path === '/notifications').length, 1);
  assert.deepEqual(errors.filter((e) => /WebSocket/.test(e)), []);
  await page.close();
});

test('the board of a 187-room hotel: search, filters, a fixed calendar header and today\'s departures', { skip }, async () => {
  const { page } = await adminPage({
    rooms: {
      seed: true,
      bulk: 174,
      stays: [
        { room_number: '101', guest: 'Nimal Perera', status: 'CHECKED_IN', from: -3, nights: 3 },
        { room_number: '305', guest: 'Anna Schmidt', status: 'CHECKED_IN', from: -1, nights: 4 },
      ],
    },
  });
  await page.goto(env.site.url + '/dashboard/reservations');
  await page.getByTestId('virtual-board').waitFor();
  const drawn = await page.locator('[data-testid="room-tile"]').count();
  assert.ok(drawn > 0 && drawn < 187, `only the rows on screen are drawn (${drawn})`);
  assert.match(await page.getByTestId('status-legend').innerText(), /All 187/i);

  // Jump to a room by number; search by guest.
  await page.getByLabel('Find a room or guest').fill('1105');
  await page.locator('[data-testid="room-tile"][data-room="1105"]').waitFor();
  assert.equal(await page.locator('[data-testid="room-tile"]').count(), 1);
  await page.getByLabel('Find a room or guest').fill('anna');
  await page.locator('[data-testid="room-tile"][data-room="305"]').waitFor();
  await page.getByRole('button', { name: 'Show all rooms' }).click();
  await page.getByRole('textbox', { name: 'Floor' }).click();
  await page.getByRole('option', { name: 'Floor 4' }).click();
  await page.locator('[data-testid="room-tile"][data-room="401"]').waitFor();
  assert.equal(await page.locator('[data-testid="room-tile"]').count(), 20);

  // The guest leaving today is drawn on today's column.
  await page.getByRole('button', { name: 'Show all rooms' }).click();
  await page.locator('[data-calendar-room="101"] [data-departing]').waitFor();

  // Scrolled down and sideways, the calendar keeps its day header and room column in view.
  const scroller = page.getByTestId('calendar-scroll');
  await scroller.scrollIntoViewIfNeeded();
  await scroller.evaluate((el) => el.scrollTo(400, 1500));
  await page.waitForTimeout(300);
  const frame = await scroller.boundingBox();
  const header = await page.locator('[data-calendar-header]').boundingBox();
  assert.ok(frame && header && Math.abs(header.y - frame.y) < 2, 'the day header stays on top');
  const roomCell = await page.locator('[data-room-cell]').first().boundingBox();
  assert.ok(roomCell && Math.abs(roomCell.x - frame.x) < 2, 'the room column stays on the left');
  await shot(page, SUITE, 'large-hotel-calendar');
  await page.close();
});
