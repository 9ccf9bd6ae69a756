// The reservation journey against the mocked routes (see support/mock-reservations.mjs).
import { test } from 'node:test';
import { createMockFrontOffice } from './support/mock-reservations.mjs';
import { reservationsJourney } from './support/reservations-scenario.mjs';
import { MOCK_ADMIN as admin, mockedPage, mockedSuite } from './support/suites.mjs';

const env = mockedSuite();
const { skip } = env;

test('reservations journey against the mocked routes', { skip }, async () => {
  const { page } = await mockedPage(env.browser, { extraRoutes: createMockFrontOffice({ rooms: { seed: true } }) });
  // The seeded hotel: 103 and 202 are Deluxe Doubles with a BB grid, 106 a Standard Double at 12000.
  await reservationsJourney({ page, base: env.site.url, admin, suite: 'reservations-mocked', rooms: ['103', '202'], walkIn: '106', walkInRate: '12,000.00', real: false });
  await page.close();
});
