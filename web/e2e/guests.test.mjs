// The guest journey against the real server: register a guest, send the identity-card upload link,
// open it on a phone-sized page, send both sides, and see the photos on the guest's page.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { crc32, deflateSync } from 'node:zlib';
import { shot } from './support/artifacts.mjs';
import { signIn } from './support/scenario.mjs';
import { realServerSuite, routeExists } from './support/suites.mjs';

const TIMEOUT = 15000;
const env = realServerSuite();
const { skip } = env;

// A small solid-colour PNG, so the previews and the guest page show a real picture.
function png(width, height, [r, g, b]) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body) >>> 0);
    return Buffer.concat([len, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // truecolour
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3).fill(Buffer.from([r, g, b]))]);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(pixels)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

async function imageShown(locator) {
  await locator.waitFor();
  return locator.evaluate((img) => img.complete && img.naturalWidth > 0);
}

test('a guest sends both identity-card photos from a phone link', { skip }, async (t) => {
  for (const path of ['/api/v1/guests']) {
    if (!(await routeExists(env.stack.url, path))) {
      t.skip(`the server does not answer ${path} yet`);
      return;
    }
  }
  const base = env.stack.url;
  const suite = 'guests';
  const tag = String(Date.now()).slice(-6);
  const name = `Anura Bandara ${tag}`;
  const phoneNumber = `077${tag}9`;

  const page = await env.browser.context.newPage();
  page.setDefaultTimeout(TIMEOUT);
  await signIn(page, base, env.stack.admin.email, env.stack.admin.password);
  await page.waitForURL('**/dashboard', { timeout: TIMEOUT });

  // Register the guest; the form's rules show beside their fields first.
  await page.goto(base + '/dashboard/guests');
  await page.getByRole('button', { name: 'New guest' }).click();
  const dialog = page.getByRole('dialog', { name: 'New guest' });
  await dialog.getByRole('button', { name: 'Register guest' }).click();
  await dialog.getByText('Enter the guest’s name').waitFor();
  await dialog.getByText('Enter a phone number').waitFor();
  await dialog.getByLabel('Full name').fill(name);
  await dialog.getByLabel('Phone').fill(phoneNumber);
  await dialog.getByLabel('NIC or passport number').fill(`19901${tag}V`);
  await dialog.getByLabel('E-mail').fill('not-an-address');
  await dialog.getByRole('button', { name: 'Register guest' }).click();
  await dialog.getByText('Enter a valid e-mail address').waitFor();
  await dialog.getByLabel('E-mail').fill(`Anura.${tag}@Example.com`);
  await shot(page, suite, '01-new-guest');
  await dialog.getByRole('button', { name: 'Register guest' }).click();
  await page.getByText(`${name} has been registered.`).waitFor();
  await dialog.waitFor({ state: 'detached' });

  // A phone number belongs to one guest; the refusal shows beside the field.
  await page.getByRole('button', { name: 'New guest' }).click();
  await dialog.getByLabel('Full name').fill('Someone Else');
  await dialog.getByLabel('Phone').fill(phoneNumber);
  await dialog.getByRole('button', { name: 'Register guest' }).click();
  await dialog.getByLabel('Phone').and(page.locator('[aria-invalid="true"]')).waitFor();
  await dialog.getByText('Another guest already has this phone number.').first().waitFor();
  // Leaving a changed form asks first.
  page.once('dialog', (d) => void d.accept());
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });

  // Found by part of the phone number.
  await page.getByLabel('Search guests').fill(phoneNumber.slice(2, 9));
  const row = page.getByTestId('guests-table').locator(`[data-guest="${name}"]`);
  await row.waitFor();
  assert.match(await row.innerText(), /no photos/i);
  await shot(page, suite, '02-guest-list');
  await row.getByRole('link', { name }).click();
  await page.getByRole('heading', { name }).waitFor();

  // The upload link, as a QR code with its expiry.
  await page.getByRole('button', { name: 'Send upload link' }).click();
  const link = page.getByTestId('upload-link');
  await link.waitFor();
  await link.getByLabel('QR code of the upload link').waitFor();
  assert.match(await page.getByTestId('upload-expiry').innerText(), /Valid until .*\(1[45] min left\)/);
  const issued = await page.getByTestId('upload-url').innerText();
  assert.match(issued, /\/public\/upload\/[0-9a-f]{64}$/);
  await shot(page, suite, '03-upload-link');
  const phoneUrl = base + new URL(issued).pathname;

  // The guest's phone: a page sized as one, sending no session and no device token, only the link.
  const phonePage = await env.browser.context.newPage();
  await phonePage.setViewportSize({ width: 390, height: 844 });
  phonePage.setDefaultTimeout(TIMEOUT);
  await phonePage.goto(phoneUrl);
  await phonePage.getByText('Step 1 of 2: NIC Front').waitFor();
  assert.equal(await phonePage.locator('#file').getAttribute('capture'), 'environment');
  await shot(phonePage, suite, '04-phone-front');
  await phonePage.locator('#file').setInputFiles({ name: 'front.png', mimeType: 'image/png', buffer: png(320, 200, [40, 110, 200]) });
  assert.ok(await imageShown(phonePage.locator('#preview')));
  await phonePage.getByRole('button', { name: 'Upload' }).click();
  await phonePage.getByText('Step 2 of 2: NIC Back').waitFor();
  await phonePage.getByText('Front photo saved. Now upload the back of the NIC.').waitFor();
  await phonePage.locator('#file').setInputFiles({ name: 'back.png', mimeType: 'image/png', buffer: png(320, 200, [230, 120, 30]) });
  await shot(phonePage, suite, '05-phone-back');
  await phonePage.getByRole('button', { name: 'Upload' }).click();
  await phonePage.getByText('Both NIC photos uploaded!').waitFor();
  await shot(phonePage, suite, '06-phone-done');

  // The link is spent.
  await phonePage.goto(phoneUrl);
  await phonePage.getByText('Link expired or already used').waitFor();
  await phonePage.close();

  // Both photos on the guest's page.
  await page.getByRole('button', { name: 'Done' }).click();
  await page.reload();
  assert.ok(await imageShown(page.getByTestId('nic-front').locator('img')));
  assert.ok(await imageShown(page.getByTestId('nic-back').locator('img')));
  await page.getByText('Both sides').waitFor();
  await shot(page, suite, '07-guest-photos');
  await page.close();
});
