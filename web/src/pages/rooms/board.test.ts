import { describe, expect, it } from 'vitest';
import type { StatusBoardItem } from '../../api/rooms';
import { prefixOffsets } from '../../components/virtualRows';
import { reconnectDelay, RECONNECT_MAX_MS } from '../../feed/useStaffFeed';
import { boardRows, filterBoard, NO_FILTER, offersWalkIn, tilesPerRow } from './board';

const room = (room_number: string, floor: number, status = 'AVAILABLE', code = 'STD', guest?: string): StatusBoardItem => ({
  id: room_number,
  room_number,
  floor,
  status,
  room_type_name: code,
  room_type_code: code,
  base_rate: 0,
  current_reservation: guest
    ? { id: 'r', booking_type: 'BB', status: 'CHECKED_IN', check_in: '', check_out: '', adults: 2, children: 0, guest: { id: 'g', name: guest, nic: '', phone: '', nic_photo_url: '' } }
    : null,
});
const rooms = [room('101', 1, 'DIRTY'), room('102', 1, 'OCCUPIED', 'DLX', 'Anna Schmidt'), room('1010', 10), room('214', 2, 'AVAILABLE', 'DLX')];
const numbers = (f: Partial<typeof NO_FILTER>) => filterBoard(rooms, { ...NO_FILTER, ...f }).map((r) => r.room_number);

describe('board search and filters', () => {
  it.each([
    ['nothing', {}, ['101', '102', '1010', '214']],
    ['a number prefix', { search: '10' }, ['101', '102', '1010']],
    ['an exact number jumps to that room alone', { search: '101' }, ['101']],
    ['a guest name, case aside', { search: 'ANNA' }, ['102']],
    ['floor, type and status together', { floor: 1, type: 'DLX', status: 'OCCUPIED' }, ['102']],
    ['no match', { search: '9' }, []],
  ])('%s', (_name, f, expected) => {
    expect(numbers(f)).toEqual(expected);
  });

  it('lays floors out as a heading and rows of tiles', () => {
    expect(tilesPerRow(320)).toBe(2);
    expect(tilesPerRow(10)).toBe(1);
    const rows = boardRows([{ floor: 1, rooms: ['a', 'b', 'c'] }, { floor: 2, rooms: ['d'] }], 2);
    expect(rows).toEqual([
      { kind: 'floor', floor: 1, count: 3 },
      { kind: 'tiles', rooms: ['a', 'b'] },
      { kind: 'tiles', rooms: ['c'] },
      { kind: 'floor', floor: 2, count: 1 },
      { kind: 'tiles', rooms: ['d'] },
    ]);
  });
});

describe('walk-in from the board', () => {
  const stay = (status: string) => ({ ...room('1', 1, 'AVAILABLE', 'STD', 'Guest').current_reservation!, status });
  it.each([
    ['an available room', 'AVAILABLE', null, true],
    ['an available room with a stay booked for later', 'AVAILABLE', stay('CONFIRMED'), true],
    ['a room marked available with a guest still checked in', 'AVAILABLE', stay('CHECKED_IN'), false],
    ['a dirty room', 'DIRTY', null, false],
    ['an occupied room', 'OCCUPIED', null, false],
    ['a room out of service', 'OUT_OF_SERVICE', null, false],
  ] as const)('%s: %s', (_name, status, current_reservation, offered) => {
    expect(offersWalkIn({ status, current_reservation })).toBe(offered);
  });
});

describe('virtual rows', () => {
  it('start where the rows before them end', () => {
    expect(prefixOffsets([40, 100, 100, 40, 100])).toEqual([0, 40, 140, 240, 280, 380]);
    expect(prefixOffsets([])).toEqual([0]);
  });
});

describe('staff-feed reconnection', () => {
  it('waits 5 s, doubles after every failure, and stops growing at 5 minutes', () => {
    expect([0, 1, 2, 3, 10].map(reconnectDelay)).toEqual([5000, 10_000, 20_000, 40_000, RECONNECT_MAX_MS]);
  });
});
