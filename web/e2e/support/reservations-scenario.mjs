// The front desk's reservation journey, written once and driven against the real server and the
// mocked routes: two rooms booked for a new guest with rates proposed from the grid, a clashing
// booking refused with the typed values kept, approval from the list, check-in (the stay's bill with
// its room lines), check-out (the rooms turn dirty), a walk-in from a free room on the board, and
// (real server) the board's tile and the guest's page leading to the stays.
import assert from 'node:assert/strict';
import { shot } from './artifacts.mjs';
import { signIn } from './scenario.mjs';

const TIMEOUT = 15000;

const pad = (n) => String(n).padStart(2, '0');
// A datetime-local value `days` from today at `hour`:00, in this machine's (and the browser's) time.
export function localAt(days, hour) {
  const d = new Date();
  d.setDate(d.getDate() + days);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(hour)}:00`;
}

async function choose(page, field, option) {
  await field.click();
  await page.getByRole('option', { name: option }).first().click();
}

async function waitForTile(page, number, status) {
  await page.locator(`[data-testid="room-tile"][data-room="${number}"][data-status="${status}"]`).waitFor();
}

// `rooms`: [first, second] booked together (a type with a BB grid: 22000 for two adults, 18000 for
// one), `walkIn`: a free room whose type has base rate `walkInRate` and no grid.
// `real`: the server's own billing screen and board, so the bill's lines and the board's guest are read too.
export async function reservationsJourney({ page, base, admin, suite, rooms: [first, second], walkIn, walkInRate, real }) {
  page.setDefaultTimeout(TIMEOUT);
  const guest = `Anura Bandara ${Date.now() % 10000}`;
  const phone = `077${String(Date.now() % 10_000_000).padStart(7, '0')}`;

  await signIn(page, base, admin.email, admin.password);
  await page.waitForURL('**/dashboard');
  await page.locator('[data-nav-group="Reservations"]').click();
  await page.locator('[data-nav-entry="Reservation List"]').click();
  await page.waitForURL('**/dashboard/reservations/list');
  await page.getByRole('button', { name: 'New reservation' }).or(page.getByRole('link', { name: 'New reservation' })).click();
  await page.getByTestId('stay-form').waitFor();

  // The guest is registered from the form.
  await page.getByRole('button', { name: 'New guest' }).click();
  const newGuest = page.getByRole('dialog', { name: 'New guest' });
  await newGuest.getByLabel('Full name').fill(guest);
  await newGuest.getByLabel('Phone').fill(phone);
  await newGuest.getByRole('button', { name: 'Register guest' }).click();
  await newGuest.waitFor({ state: 'detached' });
  assert.equal(await page.getByTestId('guest-picker').inputValue(), guest);

  const form = page.getByTestId('stay-form');
  await choose(page, form.getByRole('textbox', { name: 'Board plan' }), 'Bed & breakfast (BB)');
  await form.getByLabel('Check-in').fill(localAt(1, 14));
  await form.getByLabel('Check-out').fill(localAt(3, 12)); // 46 hours: 2 nights
  const line = (i) => form.locator('[data-room-line]').nth(i);
  await choose(page, line(0).getByRole('textbox', { name: 'Room' }), new RegExp(`^${first} · `));
  await line(0).getByLabel('Adults').fill('2');
  assert.equal(await line(0).getByLabel('Nightly rate').inputValue(), '22,000.00');
  await form.getByRole('button', { name: 'Add a room' }).click();
  await choose(page, line(1).getByRole('textbox', { name: 'Room' }), new RegExp(`^${second} · `));
  assert.equal(await line(1).getByLabel('Nightly rate').inputValue(), '18,000.00');
  await line(1).getByLabel('Nightly rate').fill('20000.50');
  await form.getByTestId('stay-nights').getByText('2 nights').waitFor();
  await page.waitForFunction(() => document.querySelector('[data-testid="stay-total"]')?.textContent === 'LKR 84,001.00');
  await shot(page, suite, '01-booking-form');
  await form.getByRole('button', { name: 'Book' }).click();

  await page.waitForURL(/\/dashboard\/reservations\/list\/[0-9a-f-]{36}$/);
  const detailUrl = page.url();
  const detail = page.getByTestId('reservation-detail');
  await detail.waitFor();
  assert.equal(await detail.getAttribute('data-status'), 'PENDING');
  assert.equal(await page.getByTestId('stay-total').innerText(), 'LKR 84,001.00');
  await page.getByText('Not approved', { exact: true }).first().waitFor();

  // The same first room for overlapping dates is refused; what was typed stays in the form.
  await page.goto(base + '/dashboard/reservations/list/new');
  await form.waitFor();
  await form.getByTestId('guest-picker').fill(guest.slice(0, 12));
  await page.getByRole('option', { name: guest }).click();
  await form.getByLabel('Check-in').fill(localAt(2, 14));
  await form.getByLabel('Check-out').fill(localAt(4, 12));
  await choose(page, line(0).getByRole('textbox', { name: 'Room' }), new RegExp(`^${first} · `));
  await form.getByLabel('Notes').fill('Late arrival');
  await form.getByRole('button', { name: 'Book' }).click();
  await page.getByTestId('stay-form-error').getByText(`Room ${first} is already booked for these dates.`).waitFor();
  await form.locator(`[data-room-line="${first}"][data-clash]`).waitFor();
  assert.equal(await form.getByLabel('Notes').inputValue(), 'Late arrival');
  assert.equal(await form.getByLabel('Check-in').inputValue(), localAt(2, 14));
  await shot(page, suite, '02-clash-kept');
  // Leaving the changed form asks first.
  await page.locator('[data-nav-entry="Reservation List"]').click();
  const ask = page.getByRole('dialog', { name: 'Discard changes?' });
  await ask.getByRole('button', { name: 'Discard changes' }).click();
  await page.waitForURL('**/dashboard/reservations/list');

  // Approval from the list.
  const row = page.locator(`[data-testid="reservations-table"] tr[data-guest="${guest}"]`);
  await row.waitFor();
  await shot(page, suite, '03-list');
  await row.getByRole('button', { name: /^Approve/ }).click();
  await row.getByRole('button', { name: /^Approve/ }).waitFor({ state: 'detached' });
  await row.getByRole('link', { name: 'Open' }).click();
  await page.waitForURL(detailUrl);
  await page.getByText('Approved', { exact: true }).first().waitFor();

  // Check-in: the rooms are occupied and the stay's bill is opened with its room lines.
  await page.getByRole('button', { name: 'Check in' }).click();
  await page.locator('[data-testid="reservation-detail"][data-status="CHECKED_IN"]').waitFor();
  const billLink = page.getByTestId('bill-link');
  await billLink.waitFor();
  assert.match(await billLink.innerText(), /^Bill BILL-\d{5}$/);
  await shot(page, suite, '04-checked-in');
  if (real) {
    await billLink.click();
    const bill = page.getByTestId('bill-detail');
    await bill.waitFor();
    await bill.getByText(`Room ${first} — 2 night(s) @ LKR 22000.00`).waitFor();
    await bill.getByText(`Room ${second} — 2 night(s) @ LKR 20000.50`).waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="bill-grand-total"]')?.textContent?.includes('84,001.00'));
    await shot(page, suite, '05-bill-with-room-lines');
    await page.goto(detailUrl);
  }

  // Check-out: the confirmation names what the guest still owes; the rooms show dirty on the board.
  await page.getByRole('button', { name: 'Check out' }).click();
  const out = page.getByRole('dialog', { name: 'Check out?' });
  await out.getByTestId('confirm-money').waitFor();
  if (real) assert.match(await out.getByTestId('confirm-money').innerText(), /owes LKR 84,001\.00 on Bill BILL-\d{5}/);
  await shot(page, suite, '05b-check-out-confirm');
  await out.getByRole('button', { name: 'Check out' }).click();
  await page.locator('[data-testid="reservation-detail"][data-status="CHECKED_OUT"]').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Cancel reservation' }).count(), 0);
  await page.goto(base + '/dashboard/reservations');
  await waitForTile(page, first, 'DIRTY');
  await waitForTile(page, second, 'DIRTY');

  // A walk-in from a free room on the board, checked in at once.
  await page.locator(`[data-walk-in="${walkIn}"]`).click();
  const dialog = page.getByRole('dialog', { name: `Walk-in: room ${walkIn}` });
  await dialog.getByLabel('Guest name').fill('Kasun Perera');
  await dialog.getByLabel('Phone').fill(`071${phone.slice(3)}`);
  await dialog.getByLabel('NIC or passport number').fill('199012345678');
  await dialog.getByLabel('Check-out').fill(localAt(2, 11));
  const rate = dialog.locator('[data-room-line]').getByLabel('Nightly rate');
  await page.waitForFunction((el) => el.value !== '', await rate.elementHandle());
  assert.equal(await rate.inputValue(), walkInRate);
  await dialog.getByLabel('Advance payment').fill('5000');
  await choose(page, dialog.getByRole('textbox', { name: 'Payment method' }), 'CARD');
  await shot(page, suite, '06-walk-in-form');
  await dialog.getByRole('button', { name: 'Check in' }).click();
  await page.waitForURL(/\/dashboard\/reservations\/list\/[0-9a-f-]{36}$/);
  await page.locator('[data-testid="reservation-detail"][data-status="CHECKED_IN"]').waitFor();
  await page.getByText('Kasun Perera').first().waitFor();
  if (real) {
    // The advance taken at the desk is on the bill the check-in opened.
    await page.getByTestId('bill-link').click();
    await page.getByTestId('bill-detail').waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="bill-paid"]')?.textContent === 'LKR 5,000.00');
  }
  await page.goto(base + '/dashboard/reservations');
  await waitForTile(page, walkIn, 'OCCUPIED');
  if (real) await page.locator(`[data-testid="room-tile"][data-room="${walkIn}"]`).getByText('Kasun Perera').waitFor();
  await shot(page, suite, '07-board-after-walk-in');
  if (!real) return;

  // The occupied tile opens its stay; the stay's guest page lists the guest's reservations and
  // starts a new booking with the guest chosen.
  await page.locator(`[data-open-stay="${walkIn}"]`).click();
  await page.waitForURL(/\/dashboard\/reservations\/list\/[0-9a-f-]{36}$/);
  await page.locator('[data-testid="reservation-detail"][data-status="CHECKED_IN"]').waitFor();
  await page.getByText('Kasun Perera').first().waitFor();
  await page.goto(detailUrl);
  await page.getByTestId('reservation-detail').getByRole('link', { name: guest }).click();
  await page.waitForURL(/\/dashboard\/guests\/[0-9a-f-]{36}$/);
  const stays = page.getByTestId('guest-stays');
  await stays.locator(`[data-stay="${detailUrl.split('/').pop()}"]`).getByText('Checked out').waitFor();
  await shot(page, suite, '08-guest-stays');
  await stays.getByRole('link', { name: 'New reservation' }).click();
  await page.getByTestId('stay-form').waitFor();
  assert.equal(await page.getByTestId('guest-picker').inputValue(), guest);
}
