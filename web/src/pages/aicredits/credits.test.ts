import { describe, expect, it } from 'vitest';
import { MAX_TOPUP, parseCredits } from '../../api/aicredits';

describe('parseCredits', () => {
  it('accepts whole positive numbers as typed, separators included', () => {
    expect(parseCredits('5000')).toEqual({ value: 5000 });
    expect(parseCredits(' 12,500 ')).toEqual({ value: 12500 });
    expect(parseCredits(String(MAX_TOPUP))).toEqual({ value: MAX_TOPUP });
  });

  it('refuses what is not a whole number of credits instead of rounding it', () => {
    expect(parseCredits('')).toEqual({ error: 'Enter the number of credits' });
    expect(parseCredits('0')).toEqual({ error: 'Enter more than 0 credits' });
    for (const v of ['1.5', '-5', '1e3', 'abc', '0x10']) {
      expect(parseCredits(v)).toEqual({ error: 'Credits are whole numbers, e.g. 5000' });
    }
    expect(parseCredits(String(MAX_TOPUP + 1))).toHaveProperty('error');
    expect(parseCredits('99999999999999999999')).toHaveProperty('error');
  });
});
