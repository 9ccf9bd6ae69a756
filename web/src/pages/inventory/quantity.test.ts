import { describe, expect, it } from 'vitest';
import { formatChange, formatQty, stockValue, sumQty, toScaled } from './quantity';

describe('inventory quantities', () => {
  it('shows quantities with the unit and three decimals', () => {
    expect(formatQty(20, 'kg')).toBe('20.000 kg');
    expect(formatQty('1234.5', 'l')).toBe('1,234.500 l');
    expect(formatQty(0.0005)).toBe('0.001');
    expect(formatQty(-1.2345, 'pcs')).toBe('-1.235 pcs');
    expect(formatQty(null, 'kg')).toBe('—');
    expect(formatChange(2, 'kg')).toBe('+2.000 kg');
    expect(formatChange(-1.5, 'kg')).toBe('-1.500 kg');
  });

  it('values stock exactly and rounds once to the cent', () => {
    expect(stockValue(20, 150)).toBe('3,000.00');
    // 0.1 × 0.3 is 0.030000000000000002 in binary floating point.
    expect(stockValue(0.1, 0.3)).toBe('0.03');
    // 7 × 10.5714 = 73.9998
    expect(stockValue(7, 10.5714)).toBe('74.00');
    expect(stockValue(1.005, 1)).toBe('1.01');
    expect(stockValue(undefined, 1)).toBe('—');
  });

  it('adds quantities without drift', () => {
    expect(sumQty([0.1, 0.2, 0.3])).toBe('0.600');
    expect(toScaled('abc', 3)).toBeNull();
  });
});
