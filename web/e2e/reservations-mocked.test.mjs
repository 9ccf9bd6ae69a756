// The reservation journey against the mocked routes (see support/mock-reservations.mjs).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { shot } from './support/artifacts.mjs';
import { createMockFrontOffice } from './support/mock-reservations.mjs';
import { localAt, reservationsJourney } from './support/reservations-scenario.mjs';
import { signIn } from './support/scenario.mjs';
import { MOCK_ADMIN as admin, mockedPage, mockedSuite } from './support/suites.mjs';

const env = mockedSuite();
const { skip } = env;

test('reservations journey against the mocked routes', { skip }, async () => {
  const { page } = await mockedPage(env.browser, { extraRoutes: createMockFrontOffice({ rooms: { seed: true } }) });
  // The seeded hotel: 103 and 202 are Deluxe Doubles with a BB grid, 106 a Standard Double at 12000.
  await reservationsJourney({ page, base: env.site.url, admin, suite: 'reservations-mocked', rooms: ['103', '202'], walkIn: '106', walkInRate: '12,000.00', real: false });
  await page.close();
});

test('a stay on the calendar opens with the keyboard; an approved stay changed loses its approval; on a phone the list and the stay read as cards', { skip }, async () => {
  const { page } = await mockedPage(env.browser, {
    extraRoutes: createMockFrontOffice({
      rooms: { seed: true },
      stays: [
        { room_number: '202', guest: 'Priya Nair', status: 'PENDING', from: 2, nights: 3 },
        { room_number: '204', guest: 'James Cooper', status: 'CONFIRMED', from: 1, nights: 2 },
      ],
    }),
  });
  page.setDefaultTimeout(15000);
  await signIn(page, env.site.url, admin.email, admin.password);
  await page.waitForURL('**/dashboard');
  await page.goto(env.site.url + '/dashboard/reservations');
  const bar = page.locator('[data-calendar-room="202"] [data-stay]');
  await bar.waitFor();
  await bar.focus();
  await page.keyboard.press('Enter');
  await page.waitForURL(/\/dashboard\/reservations\/list\/[0-9a-f-]{36}$/);
  await page.getByRole('heading', { name: 'Priya Nair' }).waitFor();
  // A pending stay offers approval, check-in, a change and cancellation; cancelling names guest and room.
  const actions = await page.getByTestId('stay-actions').getByRole('button').allInnerTexts();
  assert.deepEqual(actions.map((a) => a.trim()), ['Approve', 'Check in', 'Cancel reservation']);
  await page.getByTestId('stay-actions').getByRole('link', { name: 'Change' }).waitFor();
  await page.getByRole('button', { name: 'Cancel reservation' }).click();
  const ask = page.getByRole('dialog', { name: 'Cancel reservation?' });
  await ask.getByText('Priya Nair').waitFor();
  await ask.getByText('202').waitFor();
  await ask.getByRole('button', { name: 'Keep reservation' }).click();
  await ask.waitFor({ state: 'detached' });

  // Changing an approved stay: the new nights and total show before saving, and the approval goes.
  await page.goto(env.site.url + '/dashboard/reservations/list');
  await page.locator('tr[data-guest="James Cooper"]').getByRole('link', { name: 'Open' }).click();
  await page.getByRole('heading', { name: 'James Cooper' }).waitFor();
  await page.getByRole('link', { name: 'Change' }).click();
  const form = page.getByTestId('stay-form');
  await form.getByText('Saving a change withdraws the approval').waitFor();
  assert.equal(await form.getByTestId('stay-total').innerText(), 'LKR 30,000.00');
  await form.getByLabel('Check-out').fill(localAt(4, 11));
  await form.getByTestId('stay-nights').getByText('3 nights').waitFor();
  assert.equal(await form.getByTestId('stay-total').innerText(), 'LKR 45,000.00');
  await form.getByRole('button', { name: 'Save changes' }).click();
  await page.waitForURL(/\/dashboard\/reservations\/list\/[0-9a-f-]{36}$/);
  await page.getByTestId('reservation-detail').getByText('Not approved yet').waitFor();
  assert.equal(await page.getByTestId('stay-total').innerText(), 'LKR 45,000.00');

  await page.setViewportSize({ width: 390, height: 844 });
  await page.goto(env.site.url + '/dashboard/reservations/list');
  await page.getByTestId('row-card').first().waitFor();
  assert.equal(await page.getByTestId('row-card').count(), 2);
  const overflow = () => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok((await overflow()) <= 0, 'the list is wider than the phone');
  await shot(page, 'reservations-mocked', 'phone-list');
  await page.getByTestId('row-card').filter({ hasText: 'James Cooper' }).getByRole('link', { name: 'Open' }).click();
  await page.getByRole('heading', { name: 'James Cooper' }).waitFor();
  assert.ok((await overflow()) <= 0, 'the stay is wider than the phone');
  await shot(page, 'reservations-mocked', 'phone-detail');
  await page.goto(env.site.url + '/dashboard/reservations/list/new');
  await page.getByTestId('room-lines').waitFor();
  assert.ok((await overflow()) <= 0, 'the booking form is wider than the phone');
  await shot(page, 'reservations-mocked', 'phone-booking-form');
  await page.close();
});
