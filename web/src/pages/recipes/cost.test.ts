import { expect, it } from 'vitest';
import { servingCost } from './cost';

it('prices each line with its waste', () => {
  expect(
    servingCost([
      { quantity: 0.1, waste_pct: 10, cost: 80 },
      { quantity: 0.05, waste_pct: 0, cost: 80 },
    ]),
  ).toBe(12.8);
  expect(servingCost([])).toBe(0);
});
