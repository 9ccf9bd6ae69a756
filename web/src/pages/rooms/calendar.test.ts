import { describe, expect, it } from 'vitest';
import type { CalendarReservation } from '../../api/rooms';
import { addDays, buildDays, byFloor, calendarRange, daysBetween, layoutStays } from './calendar';

function stay(id: string, check_in: string, check_out: string): CalendarReservation {
  return {
    id, check_in, check_out, booking_type: 'BB', status: 'CONFIRMED', adults: 2, children: 0, is_approved: true,
    guest: { id: 'g', name: 'Guest', nic: '', phone: '', nic_photo_url: '' },
  };
}

describe('calendar dates', () => {
  it('counts days across month ends, leap days and the spring clock change', () => {
    expect(addDays('2028-02-28', 1)).toBe('2028-02-29');
    expect(addDays('2026-12-31', 1)).toBe('2027-01-01');
    expect(daysBetween('2026-03-28', '2026-03-30')).toBe(2);
    expect(daysBetween('2026-01-01', '2026-04-01')).toBe(90);
  });

  it('asks the server for a span it accepts: at most 90 days', () => {
    expect(calendarRange('2026-01-01', 28)).toEqual({ start: '2026-01-01', end: '2026-01-28' });
    expect(calendarRange('2026-01-01', 91)).toEqual({ start: '2026-01-01', end: '2026-04-01' });
    expect(calendarRange('2026-01-01', 200).end).toBe('2026-04-01');
  });

  it('labels weekends, today and the month where it starts', () => {
    const days = buildDays('2026-02-27', 4, '2026-03-01');
    expect(days.map((d) => [d.date, d.weekday, d.weekend, d.today, d.showMonth])).toEqual([
      ['2026-02-27', 'Fri', false, false, true],
      ['2026-02-28', 'Sat', true, false, false],
      ['2026-03-01', 'Sun', true, true, true],
      ['2026-03-02', 'Mon', false, false, false],
    ]);
  });
});

describe('stay bars', () => {
  const start = '2026-03-01';

  it('spans the nights, clipped to the window, and marks what continues outside it', () => {
    const { bars, lanes } = layoutStays(
      [
        stay('before', '2026-02-26T14:00', '2026-03-03T11:00'),
        stay('inside', '2026-03-04T14:00', '2026-03-06T11:00'),
        stay('after', '2026-03-06T14:00', '2026-03-12T11:00'),
        stay('gone', '2026-02-20T14:00', '2026-02-28T11:00'),
        stay('beyond', '2026-03-08T14:00', '2026-03-09T11:00'),
      ],
      start,
      7,
    );
    expect(lanes).toBe(1);
    expect(bars.map((b) => [b.stay.id, b.col, b.span, b.openStart, b.openEnd])).toEqual([
      ['before', 0, 2, true, false],
      ['inside', 3, 2, false, false],
      ['after', 5, 2, false, true],
    ]);
  });

  it('draws a guest leaving on the first day in that day, and nothing for one who left before', () => {
    const { bars } = layoutStays(
      [stay('leaving', '2026-02-25T14:00', '2026-03-01T11:00'), stay('left', '2026-02-25T14:00', '2026-02-28T11:00')],
      start,
      7,
    );
    expect(bars.map((b) => [b.stay.id, b.col, b.span, b.departing])).toEqual([['leaving', 0, 1, true]]);
  });

  it('gives a same-day stay one column', () => {
    const { bars } = layoutStays([stay('day', '2026-03-02T09:00', '2026-03-02T18:00')], start, 7);
    expect(bars.map((b) => [b.col, b.span])).toEqual([[1, 1]]);
  });

  it('puts overlapping stays on separate lanes and reuses a lane once it is free', () => {
    const { bars, lanes } = layoutStays(
      [
        stay('a', '2026-03-01T14:00', '2026-03-05T11:00'),
        stay('b', '2026-03-03T14:00', '2026-03-04T11:00'),
        stay('c', '2026-03-05T14:00', '2026-03-07T11:00'),
        stay('d', '2026-03-04T14:00', '2026-03-06T11:00'),
      ],
      start,
      14,
    );
    expect(Object.fromEntries(bars.map((b) => [b.stay.id, b.lane]))).toEqual({ a: 0, b: 1, d: 1, c: 0 });
    expect(lanes).toBe(2);
  });
});

describe('floors', () => {
  it('groups rooms by floor in reading order', () => {
    const rooms = [
      { floor: 2, room_number: '210' },
      { floor: 0, room_number: 'G2' },
      { floor: 2, room_number: '29' },
      { floor: 1, room_number: '101' },
    ];
    expect(byFloor(rooms).map((f) => [f.floor, f.rooms.map((r) => r.room_number)])).toEqual([
      [0, ['G2']],
      [1, ['101']],
      [2, ['29', '210']],
    ]);
  });
});
