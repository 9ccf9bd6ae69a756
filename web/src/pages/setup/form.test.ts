import { describe, expect, it } from 'vitest';
import { validateSetup, type SetupForm } from './form';

const good: SetupForm = {
  hotel_name: 'Lagoon Hotel',
  admin_name: 'Ann',
  email: 'ann@lagoon.test',
  phone: '',
  password: 'long-enough',
  confirm_password: 'long-enough',
};

describe('validateSetup', () => {
  it('accepts a complete form', () => {
    expect(validateSetup(good)).toEqual({});
  });

  it.each([
    ['hotel_name', { hotel_name: '   ' }],
    ['hotel_name', { hotel_name: 'අ'.repeat(60) }], // 180 bytes
    ['admin_name', { admin_name: ' ' }],
    ['email', { email: 'ann.lagoon.test' }],
    ['password', { password: 'seven77', confirm_password: 'seven77' }],
    ['password', { password: ' spaced out ', confirm_password: ' spaced out ' }],
    ['confirm_password', { confirm_password: 'long-enougH' }],
  ])('refuses %s in %j', (field, change) => {
    expect(Object.keys(validateSetup({ ...good, ...change }))).toEqual([field]);
  });

  it('counts the hotel name in bytes: 150 pass, 151 do not', () => {
    expect(validateSetup({ ...good, hotel_name: 'h'.repeat(150) })).toEqual({});
    expect(validateSetup({ ...good, hotel_name: 'h'.repeat(151) }).hotel_name).toBeDefined();
  });
});
