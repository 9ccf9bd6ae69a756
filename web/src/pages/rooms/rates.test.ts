import { describe, expect, it } from 'vitest';
import type { RoomType } from '../../api/rooms';
import { emptyGrid, gridFromType, gridIsValid, gridToInput, parseAmount, proposeRate, validateGrid, type RateRow } from './rates';

function grid(patch: Partial<Record<string, Partial<RateRow>>>): RateRow[] {
  return emptyGrid().map((r) => ({ ...r, ...patch[r.booking_type] }));
}

describe('amounts in the price grid', () => {
  it.each([
    ['', 0],
    [0, 0],
    [18000, 18000],
    ['18000.5', 18000.5],
    ['18,000.50', 18000.5],
    [' 12 ', 12],
    ['.5', 0.5],
  ] as const)('%j reads as %d', (input, value) => {
    expect(parseAmount(input)).toEqual({ value });
  });

  it.each([
    [-1, 'Cannot be negative'],
    ['-0.01', 'Cannot be negative'],
    ['12.345', 'At most two decimals'],
    [0.001, 'At most two decimals'],
    ['abc', 'Enter an amount'],
    ['1e5', 'Enter an amount'],
    ['.', 'Enter an amount'],
    ['1.2.3', 'Enter an amount'],
    [Number.NaN, 'Enter an amount'],
    ['10000000000', 'Too large'],
  ] as const)('%j is refused with %j', (input, error) => {
    expect(parseAmount(input)).toEqual({ error });
  });
});

describe('grid validation', () => {
  it('accepts an empty grid while advanced rates are off', () => {
    expect(gridIsValid(validateGrid(emptyGrid(), false))).toBe(true);
  });

  it('asks for a plan when advanced rates are on and none is switched on', () => {
    const e = validateGrid(emptyGrid(), true);
    expect(e.grid).toBe('Switch on at least one board plan, or turn advanced rates off');
  });

  it('points at a plan that is on without any price, only when advanced rates are used', () => {
    const rows = grid({ BB: { enabled: true }, HB: { enabled: true, price_2: 25000 } });
    expect(validateGrid(rows, true)).toEqual({
      fields: { BB: 'Enter at least one price, or switch this plan off' },
      grid: null,
    });
    expect(gridIsValid(validateGrid(rows, false))).toBe(true);
  });

  it('marks each bad field by plan and column, and no plan-level error on top', () => {
    const rows = grid({ BB: { enabled: true, price_1: -5, price_3: '1.999' }, FB: { price_4_plus: 'x' } });
    expect(validateGrid(rows, true).fields).toEqual({
      'BB.price_1': 'Cannot be negative',
      'BB.price_3': 'At most two decimals',
      'FB.price_4_plus': 'Enter an amount',
    });
  });
});

describe('grid to request', () => {
  it('sends plans that are on or carry a price, with empty prices as 0', () => {
    const rows = grid({
      BB: { enabled: true, price_1: 18000, price_2: '22000.50' },
      FB: { enabled: false, price_1: 30000 },
    });
    expect(gridToInput(rows)).toEqual([
      { booking_type: 'BB', enabled: true, price_1: 18000, price_2: 22000.5, price_3: 0, price_4_plus: 0 },
      { booking_type: 'FB', enabled: false, price_1: 30000, price_2: 0, price_3: 0, price_4_plus: 0 },
    ]);
  });

  it('reads a stored grid back into the four plans, whatever order or case it came in', () => {
    const rows = gridFromType({
      rates: [
        { booking_type: 'fb', enabled: false, price_1: '0.00', price_2: 0, price_3: 0, price_4_plus: '45000.00' },
        { booking_type: 'BB', enabled: true, price_1: 18000, price_2: 22000, price_3: 0, price_4_plus: 0 },
      ],
    });
    expect(rows.map((r) => r.booking_type)).toEqual(['RO', 'BB', 'HB', 'FB']);
    expect(rows[1]).toMatchObject({ enabled: true, price_1: 18000, price_2: 22000, price_3: '' });
    expect(rows[3]).toMatchObject({ enabled: false, price_1: '', price_4_plus: 45000 });
  });
});

describe('proposed nightly rate', () => {
  const type: Pick<RoomType, 'base_rate' | 'advanced_rates_enabled' | 'rates'> = {
    base_rate: 15000,
    advanced_rates_enabled: true,
    rates: [
      { booking_type: 'BB', enabled: true, price_1: 18000, price_2: 22000, price_3: 0, price_4_plus: 30000 },
      { booking_type: 'HB', enabled: false, price_1: 25000, price_2: 28000, price_3: 31000, price_4_plus: 34000 },
    ],
  };

  it.each([
    ['BB', 1, 18000],
    ['bb ', 2, 22000],
    ['BB', 0, 18000], // no count counts as one adult
    ['BB', null, 18000],
    ['BB', 3, 15000], // a zero price falls back to the base rate
    ['BB', 4, 30000],
    ['BB', 7, 30000],
    ['HB', 2, 15000], // plan switched off
    ['FB', 2, 15000], // no row for the plan
  ] as const)('%s for %s adults proposes %d', (plan, adults, rate) => {
    expect(proposeRate(type, plan, adults)).toBe(rate);
  });

  it('uses the base rate whenever advanced rates are off', () => {
    expect(proposeRate({ ...type, advanced_rates_enabled: false }, 'BB', 2)).toBe(15000);
  });
});
