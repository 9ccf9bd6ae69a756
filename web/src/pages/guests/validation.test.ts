import { describe, expect, it } from 'vitest';
import { changedFields, guestRules } from './validation';

describe('guest form rules', () => {
  it('flags what the server would refuse, beside the field', () => {
    expect(guestRules.name('  ')).toBe('Enter the guest’s name');
    expect(guestRules.phone('')).toBe('Enter a phone number');
    expect(guestRules.name('x'.repeat(151))).toBe('At most 150 characters');
    expect(guestRules.nic('x'.repeat(31))).toBe('At most 30 characters');
    expect(guestRules.email('not-an-address')).toBe('Enter a valid e-mail address');
    expect(guestRules.email('')).toBeNull();
    expect(guestRules.phone(' 0771234567 ')).toBeNull();
  });

  it('sends only changed, non-empty members of an edit', () => {
    const before = { name: 'A', nic: '1', phone: '077', email: 'a@b.co', address: '', nationality: 'X', notes: 'n' };
    expect(changedFields(before, { ...before, name: ' B ', notes: '', email: 'a@b.co' })).toEqual({ name: 'B' });
    expect(changedFields(before, before)).toEqual({});
  });
});
