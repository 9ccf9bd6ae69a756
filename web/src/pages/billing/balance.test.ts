import { describe, expect, it } from 'vitest';
import { balanceText } from './balance';

describe('balanceText', () => {
  it('says whether money is owed, held in credit or settled', () => {
    expect(balanceText(4500)).toBe('LKR 4,500.00 owed');
    expect(balanceText(-500)).toBe('LKR 500.00 in credit');
    expect(balanceText('0.00')).toBe('LKR 0.00 settled');
    expect(balanceText(0.1)).toBe('LKR 0.10 owed');
  });
});
