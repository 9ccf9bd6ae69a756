import { describe, expect, it } from 'vitest';
import { positiveAmount } from './amount';

describe('positiveAmount', () => {
  it('accepts positive amounts of at most two decimals, as typed or as numbers', () => {
    expect(positiveAmount('1,200.25')).toEqual({ value: 1200.25 });
    expect(positiveAmount(5000)).toEqual({ value: 5000 });
    expect(positiveAmount(' 0.01 ')).toEqual({ value: 0.01 });
  });

  it('refuses what the cashbook cannot store instead of rounding it', () => {
    for (const v of ['', '0', '0.00', '-5', '1.005', 'abc', 0, -1]) {
      expect(positiveAmount(v)).toHaveProperty('error');
    }
    expect(positiveAmount('')).toEqual({ error: 'Enter the amount' });
    expect(positiveAmount('0')).toEqual({ error: 'The amount must be more than zero' });
  });
});
