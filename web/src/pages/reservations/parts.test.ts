import { describe, expect, it } from 'vitest';
import type { Room, RoomType } from '../../api/rooms';
import { fillProposals, lineErrors, lineInputs, newLine } from './parts';

const type = (id: string, base_rate: number, bb?: number): RoomType => ({
  id, name: id, code: id, description: '', base_rate, is_active: true, advanced_rates_enabled: bb !== undefined,
  rates: bb === undefined ? [] : [{ booking_type: 'BB', enabled: true, price_1: bb, price_2: bb + 4000, price_3: 0, price_4_plus: 0 }],
});
const room = (id: string, room_type_id: string): Room => ({ id, room_number: id, room_type_id, floor: 1, status: 'AVAILABLE', notes: '', last_cleaned_at: null, is_active: true });
const types = [type('DLX', 15000, 18000), type('STD', 12000)];
const rooms = [room('103', 'DLX'), room('106', 'STD')];

describe('room lines', () => {
  it('sends typed amounts and counts as the server reads them', () => {
    const lines = [
      { ...newLine('103'), adults: 0, children: -2, rate: '18,000.50' },
      { ...newLine('106'), adults: '3', children: '', rate: 12000 },
    ];
    expect(lineInputs(lines)).toEqual([
      { room_id: '103', room_rate: 18000.5, adults: 1, children: 0 },
      { room_id: '106', room_rate: 12000, adults: 3, children: 0 },
    ]);
  });

  it('points out a line without a room or with a rate it cannot store', () => {
    const a = { ...newLine(null), rate: '100' };
    const b = { ...newLine('103'), rate: '12.345' };
    const c = { ...newLine('106'), rate: '' };
    expect(lineErrors([a, b, c])).toEqual({
      [`${a.key}.room`]: 'Choose a room',
      [`${b.key}.rate`]: 'At most two decimals',
      [`${c.key}.rate`]: 'Enter the nightly rate',
    });
  });

  it('proposes rates for rooms chosen before the types arrived, and keeps typed ones', () => {
    const waiting = [{ ...newLine('103'), adults: 2 }, { ...newLine('106'), rate: '9,000.00' }];
    expect(fillProposals(waiting, 'BB', rooms, types).map((l) => l.rate)).toEqual(['22,000.00', '9,000.00']);
    // Nothing to propose yet: the very same lines come back, so a caller can tell nothing changed.
    expect(fillProposals(waiting, 'BB', rooms, [])).toBe(waiting);
  });
});
