import { describe, expect, it } from 'vitest';
import type { HousekeepingTask, Room, StatusBoardItem } from '../../api/rooms';
import { cleaningQueue } from './cleaning';

const today = '2026-03-10';

function room(id: string, status: string, last_cleaned_at: string | null = null): Room {
  return { id, room_number: id, room_type_id: 't', floor: 1, status, notes: '', last_cleaned_at, is_active: true };
}

function arriving(id: string, check_in: string, status = 'CONFIRMED'): StatusBoardItem {
  return {
    id, room_number: id, floor: 1, status: 'DIRTY', room_type_name: '', room_type_code: '', base_rate: 0,
    current_reservation: {
      id: 'r' + id, booking_type: 'BB', status, check_in, check_out: '2026-03-20T11:00:00Z', adults: 2, children: 0,
      guest: { id: 'g', name: 'G', nic: '', phone: '', nic_photo_url: '' },
    },
  };
}

function task(room_id: string, priority: string, status = 'OPEN'): HousekeepingTask {
  return {
    id: room_id + priority + status, room_id, title: 't', notes: '', status, priority, requested_by: 1,
    assigned_to: null, due_at: null, completed_at: null, created_at: '2026-03-10T08:00:00Z',
  };
}

describe('rooms to clean first', () => {
  it('lists only dirty and cleaning rooms, ordered by arrival, task priority, then wait', () => {
    const rooms = [
      room('101', 'AVAILABLE'),
      room('102', 'DIRTY', '2026-03-09T10:00:00Z'),
      room('103', 'DIRTY', '2026-03-01T10:00:00Z'),
      room('104', 'CLEANING', '2026-03-09T10:00:00Z'),
      room('105', 'DIRTY', '2026-03-09T11:00:00Z'),
      room('106', 'OCCUPIED'),
      room('107', 'DIRTY', '2026-03-09T12:00:00Z'),
    ];
    const board = [arriving('104', '2026-03-10T14:00:00Z'), arriving('107', '2026-03-11T14:00:00Z')];
    const tasks = [task('105', 'URGENT'), task('103', 'LOW', 'COMPLETED'), task('102', 'LOW'), task('102', 'HIGH')];
    const q = cleaningQueue(rooms, board, tasks, today);
    expect(q.map((i) => i.room.id)).toEqual(['104', '105', '102', '107', '103']);
    expect(q.map((i) => i.reasons)).toEqual([
      ['Guest arriving today'],
      ['Urgent task'],
      ['High task'],
      ['Guest arriving tomorrow'],
      [],
    ]);
    expect(q.find((i) => i.room.id === '102')?.openTasks).toBe(2);
  });

  it('treats an overdue arrival as today and ignores a stay already in house', () => {
    const q = cleaningQueue(
      [room('201', 'DIRTY'), room('202', 'DIRTY')],
      [arriving('201', '2026-03-08T14:00:00Z', 'CHECKED_IN'), arriving('202', '2026-03-09T14:00:00Z', 'PENDING')],
      [],
      today,
    );
    expect(q.map((i) => [i.room.id, i.arrival, i.reasons])).toEqual([
      ['202', 'today', ['Guest arriving today']],
      ['201', null, ['Guest in house']],
    ]);
  });
});
