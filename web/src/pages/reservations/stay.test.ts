import { describe, expect, it } from 'vitest';
import { ApiError } from '../../api/client';
import type { RoomType } from '../../api/rooms';
import { proposeRate } from '../rooms/rates';
import {
  clashingRooms,
  lineTotal,
  nightsBetween,
  parseLocalInput,
  requestInstant,
  roundedAmount,
  stayActions,
  stayTotal,
  staysWithin,
} from './stay';

const H = 3_600_000;

describe('nights', () => {
  it.each([
    ['46 hours', 46, 2],
    ['49 hours', 49, 3],
    ['exactly two days', 48, 2],
    ['a day stay of 9 hours', 9, 1],
    ['one minute', 1 / 60, 1],
    ['nothing', 0, 1],
    ['a check-out before check-in', -5, 1],
  ])('%s is %i night(s)', (_name, hours, nights) => {
    const t0 = Date.UTC(2026, 2, 1, 14);
    expect(nightsBetween(t0, t0 + hours * H)).toBe(nights);
  });
});

describe('line and stay totals', () => {
  it.each([
    // nights, rate as given, line total
    [2, '4500.555', '9001.11'],
    [1, '1.005', '1.01'], // 1.005 in binary floating point is below 1.005
    [3, '0.285', '0.86'], // 0.855 exactly: the half goes up
    [3, 12000, '36000.00'],
    [2, '18,000.50', '36001.00'],
    [7, '9999999999.99', '69999999999.93'], // beyond 2^53 cents as a float product would drift
    [2, '', '0.00'],
  ])('%i night(s) at %j is %s', (nights, rate, total) => {
    expect(lineTotal(nights, rate)).toBe(total);
  });

  it('stores the rate rounded to the cent, halves away from zero', () => {
    expect(roundedAmount('4500.555')).toBe('4500.56');
    expect(roundedAmount('4500.554')).toBe('4500.55');
    expect(roundedAmount(0.1 + 0.2)).toBe('0.30');
    expect(roundedAmount('abc')).toBeNull();
  });

  it('adds line totals without drifting', () => {
    expect(stayTotal(['0.10', '0.20', '0.30'])).toBe('0.60');
    expect(stayTotal(['24000.00', '18000.00'])).toBe('42000.00');
    expect(stayTotal([])).toBe('0.00');
  });
});

describe('the rate proposed for a room line', () => {
  const grid = (over: Partial<RoomType> = {}): Pick<RoomType, 'base_rate' | 'advanced_rates_enabled' | 'rates'> => ({
    base_rate: 15000,
    advanced_rates_enabled: true,
    rates: [
      { booking_type: 'BB', enabled: true, price_1: 18000, price_2: 22000, price_3: 0, price_4_plus: 30000 },
      { booking_type: 'HB', enabled: false, price_1: 24000, price_2: 30000, price_3: 36000, price_4_plus: 42000 },
    ],
    ...over,
  });
  it.each([
    ['the plan’s price for the adults', 'BB', 2, 22000],
    ['one adult for an empty count', 'BB', 0, 18000],
    ['four or more adults share a price', 'BB', 6, 30000],
    ['a price of 0 falls back to the base rate', 'BB', 3, 15000],
    ['a plan switched off falls back', 'HB', 2, 15000],
    ['a plan without a grid falls back', 'FB', 2, 15000],
  ])('%s', (_name, plan, adults, rate) => {
    expect(proposeRate(grid(), plan, adults)).toBe(rate);
  });
  it('uses the base rate while advanced rates are off', () => {
    expect(proposeRate(grid({ advanced_rates_enabled: false }), 'BB', 2)).toBe(15000);
  });
});

describe('a refused booking names its rooms', () => {
  const refusal = (text: string, data: unknown) =>
    new ApiError(text, 409, { data, errors: [text], message: text, success: false });
  it.each([
    ['room 101 is already booked for the selected dates', { code: 'rooms_booked', rooms: ['101'] }, ['101']],
    ['rooms 101, 102 are already booked for the selected dates', { code: 'rooms_booked', rooms: ['101', '102'] }, ['101', '102']],
    ['the selected rooms are already booked for the selected dates', { code: 'rooms_booked', rooms: [] }, []],
    ['reservation not found', {}, null],
    ['guest with this phone number already exists', { code: 'guest_phone_taken' }, null],
  ])('%s', (text, data, rooms) => {
    expect(clashingRooms(refusal(text, data))).toEqual(rooms);
  });
  it('is null for what is not an answer of the server', () => {
    expect(clashingRooms(new Error('room 101 is already booked for the selected dates'))).toBeNull();
  });
});

describe('times sent to the server', () => {
  it('carry this computer’s offset and mean the instant that was typed', () => {
    const d = parseLocalInput('2026-03-01T14:00')!;
    const sent = requestInstant(d);
    expect(sent).toMatch(/^2026-03-01T14:00:00[+-]\d{2}:\d{2}$/);
    expect(new Date(sent).getTime()).toBe(d.getTime());
    expect(parseLocalInput('2026-03-01')).toBeNull();
  });
});

describe('the list’s date filter', () => {
  const stay = { check_in: new Date(2026, 2, 10, 14).toISOString(), check_out: new Date(2026, 2, 12, 11).toISOString() };
  it.each([
    ['', '', true],
    ['2026-03-12', '', true], // leaving on the first day
    ['2026-03-13', '', false],
    ['', '2026-03-10', true], // arriving on the last day
    ['', '2026-03-09', false],
    ['2026-03-11', '2026-03-11', true],
  ])('from %j to %j: %s', (from, to, shown) => {
    expect(staysWithin(stay, from, to)).toBe(shown);
  });
});

describe('actions offered for a reservation', () => {
  const who = (...codes: string[]) => (c: string) => codes.includes(c);
  const desk = who('reservations:manage', 'billing:view');
  it.each([
    ['PENDING', false, desk, ['edit', 'checkIn', 'cancel']],
    ['CONFIRMED', true, who('reservations:manage', 'reservations:approve'), ['edit', 'checkIn', 'cancel']],
    ['PENDING', false, who('reservations:approve'), ['approve']],
    ['CHECKED_IN', false, desk, ['checkOut', 'cancel', 'bill']],
    ['CHECKED_OUT', true, desk, ['bill']],
    ['CANCELLED', false, who('reservations:manage', 'reservations:approve', 'billing:manage'), []],
    ['PENDING', false, who('reservations:view'), []],
  ] as const)('%s (approved %s)', (status, is_approved, can, actions) => {
    expect(stayActions({ status, is_approved }, can)).toEqual(actions);
  });
});
