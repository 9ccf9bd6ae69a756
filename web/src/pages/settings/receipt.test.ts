import { describe, expect, it } from 'vitest';
import { changedMembers, receiptHeader } from './receipt';

describe('receiptHeader', () => {
  it.each([
    ['BOTH', '/uploads/branding/logo_1.png', true, true],
    ['LOGO_ONLY', '/uploads/branding/logo_1.png', true, false],
    ['NAME_ONLY', '/uploads/branding/logo_1.png', false, true],
    ['BOTH', '', false, true],
    ['LOGO_ONLY', '', false, false],
    ['', '/uploads/branding/logo_1.png', true, true],
    ['something else', null, false, true],
  ])('mode %j with logo %j', (mode, logo, showLogo, showName) => {
    expect(receiptHeader(mode, logo)).toEqual({ showLogo, showName });
  });
});

describe('changedMembers', () => {
  it('keeps only what differs, comparing numbers with their text', () => {
    expect(
      changedMembers(
        { business_name: 'Inn', tax_rate: '12', tax_enabled: true },
        { business_name: 'Inn', tax_rate: 12, tax_enabled: false },
      ),
    ).toEqual({ tax_enabled: false });
  });
});
