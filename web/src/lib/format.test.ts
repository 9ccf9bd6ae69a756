import { describe, expect, it } from 'vitest';
import { formatDate, formatMoney, roundMoneyText } from './format';

describe('money', () => {
  it.each([
    [0, 'LKR 0.00'],
    [1234.5, 'LKR 1,234.50'],
    ['1234567.891', 'LKR 1,234,567.89'],
    ['2.675', 'LKR 2.68'], // half away from zero on the decimal text, not the binary double
    ['-2.675', 'LKR -2.68'],
    ['999.995', 'LKR 1,000.00'],
    ['-0.001', 'LKR 0.00'],
    [1e21, 'LKR 1,000,000,000,000,000,000,000.00'],
    [null, '—'],
    ['abc', '—'],
  ])('%s → %s', (input, expected) => {
    expect(formatMoney(input)).toBe(expected);
  });

  it('carries through a run of nines', () => {
    expect(roundMoneyText('99999999999999999999.999')).toBe('100000000000000000000.00');
  });
});

describe('dates', () => {
  it('shows a business date as the same calendar day', () => {
    expect(formatDate('2025-03-05')).toBe('05 Mar 2025');
  });
});
