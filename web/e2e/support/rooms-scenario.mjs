// The rooms journey, written once and driven against the real server and against the mocked
// routes: a room type with a price grid, rooms on two floors, a room made dirty and clean again
// through the housekeeping view, and the status board following each change.
import assert from 'node:assert/strict';
import { shot } from './artifacts.mjs';
import { signIn } from './scenario.mjs';

const TIMEOUT = 15000;

async function tileStatus(page, number) {
  const tile = page.locator(`[data-testid="room-tile"][data-room="${number}"]`);
  await tile.waitFor();
  return tile.getAttribute('data-status');
}

async function waitForTile(page, number, status) {
  await page.locator(`[data-testid="room-tile"][data-room="${number}"][data-status="${status}"]`).waitFor();
}

export async function roomsJourney({ page, base, admin, suite, typeCode = 'DLX', rooms = ['101', '201'] }) {
  page.setDefaultTimeout(TIMEOUT);
  const [low, high] = rooms;

  await signIn(page, base, admin.email, admin.password);
  await page.waitForURL('**/dashboard', { timeout: TIMEOUT });

  // Room type with a board-plan price grid; the code is typed in lower case with spaces.
  await page.goto(base + '/dashboard/rooms/types');
  await page.locator('[data-nav-entry="Room Types"][data-active]').waitFor();
  await page.getByTestId('room-types-table').waitFor();
  await page.getByRole('button', { name: 'New room type' }).click();
  const typeDialog = page.getByRole('dialog', { name: 'New room type' });
  await typeDialog.getByLabel('Name').fill('Deluxe Double');
  await typeDialog.getByLabel('Code').fill(` ${typeCode.toLowerCase()} `);
  await typeDialog.getByLabel('Base rate (LKR per night)').fill('15000');
  await typeDialog.getByRole('switch', { name: 'Price by board plan and number of adults' }).click();
  // Advanced rates with no plan switched on are pointed out before anything is sent.
  await typeDialog.getByRole('button', { name: 'Create room type' }).click();
  await typeDialog.getByText('Switch on at least one board plan, or turn advanced rates off').waitFor();
  await typeDialog.getByRole('checkbox', { name: 'Bed & breakfast on' }).check();
  await typeDialog.getByLabel('BB 1 adult').fill('18000');
  await typeDialog.getByLabel('BB 2 adults').fill('22000.50');
  await typeDialog.getByLabel('BB 3 adults').fill('26000');
  await typeDialog.getByLabel('BB 4+ adults').fill('30000');
  await shot(page, suite, '01-room-type-editor');
  await typeDialog.getByRole('button', { name: 'Create room type' }).click();
  await page.getByText('Deluxe Double has been created.').waitFor();
  await typeDialog.waitFor({ state: 'detached' });
  const typeRow = page.getByTestId('room-types-table').getByRole('row', { name: /Deluxe Double/ });
  assert.match(await typeRow.innerText(), new RegExp(`${typeCode}[\\s\\S]*15,000\\.00[\\s\\S]*BB`));
  await shot(page, suite, '02-room-types');

  // The grid reads back as it was saved.
  await page.getByRole('button', { name: 'Edit Deluxe Double' }).click();
  const editDialog = page.getByRole('dialog', { name: `Edit room type ${typeCode}` });
  const amount = async (label) => Number((await editDialog.getByLabel(label).inputValue()).replace(/,/g, ''));
  assert.equal(await amount('BB 2 adults'), 22000.5);
  assert.equal(await amount('BB 4+ adults'), 30000);
  assert.equal(await amount('BB 3 adults'), 26000);
  await page.keyboard.press('Escape');
  await editDialog.waitFor({ state: 'detached' });

  // Rooms on two floors.
  await page.getByTestId('rooms-tabs').getByText('All Rooms').click();
  await page.waitForURL('**/dashboard/rooms');
  for (const [number, floor] of [[low, '1'], [high, '2']]) {
    await page.getByRole('button', { name: 'New room', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'New room' });
    await dialog.getByLabel('Room number').fill(number);
    await dialog.getByLabel('Floor').fill(floor);
    // With a single room type the dialog may already have chosen it; otherwise pick it.
    const typeLabel = `Deluxe Double (${typeCode})`;
    const typeInput = dialog.getByRole('textbox', { name: 'Room type' });
    for (let i = 0; i < 3 && (await typeInput.inputValue()) !== typeLabel; i++) {
      await typeInput.click();
      await page.getByRole('option', { name: typeLabel }).click();
      await page.waitForTimeout(200);
    }
    assert.equal(await typeInput.inputValue(), typeLabel);
    await dialog.getByRole('button', { name: 'Create room' }).click();
    await page.getByText(`Room ${number} has been created.`).waitFor();
    await dialog.waitFor({ state: 'detached' });
  }
  const table = page.getByTestId('rooms-table');
  await table.getByRole('cell', { name: low, exact: true }).waitFor();
  await table.getByRole('cell', { name: high, exact: true }).waitFor();

  // Filtering by floor leaves only that floor's rooms.
  await page.getByRole('textbox', { name: 'Filter by floor' }).click();
  await page.getByRole('option', { name: 'Floor 2' }).click();
  await table.getByRole('cell', { name: low, exact: true }).waitFor({ state: 'detached' });
  await table.getByRole('cell', { name: high, exact: true }).waitFor();
  await shot(page, suite, '03-rooms-floor-2');
  await page.getByRole('button', { name: 'Clear filters' }).click();
  await table.getByRole('cell', { name: low, exact: true }).waitFor();

  // Both rooms start available on the board, each on its own floor.
  await page.goto(base + '/dashboard/reservations');
  assert.equal(await tileStatus(page, low), 'AVAILABLE');
  assert.equal(await tileStatus(page, high), 'AVAILABLE');
  assert.equal(await page.locator(`[data-floor="1"] [data-room="${low}"]`).count(), 1);
  assert.equal(await page.locator(`[data-floor="2"] [data-room="${high}"]`).count(), 1);
  await page.locator(`[data-calendar-room="${low}"]`).waitFor();

  // Housekeeping: the room is marked dirty, gets a task, and heads the cleaning queue.
  await page.goto(base + '/dashboard/rooms/housekeeping');
  const chip = page.locator(`[data-state-room="${low}"]`);
  await chip.click();
  await page.getByRole('menuitem', { name: 'Mark dirty' }).click();
  await page.getByText(`Room ${low} is now dirty.`).waitFor();
  await page.locator(`[data-state-room="${low}"][data-status="DIRTY"]`).waitFor();
  await page.getByTestId('clean-first').locator(`[data-queue-room="${low}"]`).waitFor();

  await page.locator(`[data-state-room="${low}"]`).click();
  await page.getByRole('menuitem', { name: 'New task for this room' }).click();
  const taskDialog = page.getByRole('dialog', { name: 'New housekeeping task' });
  await taskDialog.getByLabel('Task').fill('Full clean after check-out');
  await taskDialog.getByText('High', { exact: true }).click();
  await taskDialog.getByRole('textbox', { name: 'Assign to' }).click();
  await page.getByRole('option', { name: admin.name }).click();
  await taskDialog.getByRole('button', { name: 'Create task' }).click();
  await page.getByText('Task “Full clean after check-out” has been created.').waitFor();
  await taskDialog.waitFor({ state: 'detached' });
  const taskRow = page.getByTestId('tasks-table').getByRole('row', { name: /Full clean after check-out/ });
  assert.match(await taskRow.innerText(), new RegExp(`High[\\s\\S]*Open[\\s\\S]*${admin.name}`, "i"));
  await page.getByRole('button', { name: `Start Full clean after check-out (room ${low})` }).click();
  await taskRow.locator('[data-task-status="IN_PROGRESS"]').waitFor();
  await shot(page, suite, '04-housekeeping-dirty');

  // The board shows the dirty room.
  await page.goto(base + '/dashboard/reservations');
  await waitForTile(page, low, 'DIRTY');
  assert.equal(await tileStatus(page, high), 'AVAILABLE');
  await page.locator('[data-count-status="DIRTY"]').filter({ hasText: 'Dirty 1' }).waitFor();
  await shot(page, suite, '05-status-board-dirty');

  // Cleaned: the room leaves the queue, the task is done, the board shows it available again.
  await page.goto(base + '/dashboard/rooms/housekeeping');
  await page.getByRole('button', { name: `Mark room ${low} clean` }).click();
  await page.getByText(`Room ${low} is now available.`).waitFor();
  await page.getByTestId('clean-first').getByText('Every room is clean.').waitFor();
  await page.getByRole('button', { name: `Complete Full clean after check-out (room ${low})` }).click();
  await page.getByText('“Full clean after check-out” is now completed.').waitFor();
  await page.getByTestId('tasks-table').getByText('Nothing to do').waitFor();
  await shot(page, suite, '06-housekeeping-clean');

  await page.goto(base + '/dashboard/reservations');
  await waitForTile(page, low, 'AVAILABLE');
  await page.getByTestId('calendar-strip').locator(`[data-calendar-room="${high}"]`).waitFor();
  await shot(page, suite, '07-status-board-clean');
}
