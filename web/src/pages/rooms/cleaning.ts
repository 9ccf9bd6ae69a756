// Which rooms housekeeping should clean first. Only rooms that need it (dirty, or being cleaned)
// are listed; an arrival today comes before anything else, then the most pressing open task, then
// an arrival tomorrow, then the room that has waited longest since it was last cleaned.
import type { HousekeepingTask, Room, StatusBoardItem } from '../../api/rooms';
import { addDays } from './calendar';
import { priorityMeta } from './meta';

export interface QueueItem {
  room: Room;
  reasons: string[];
  arrival: 'today' | 'tomorrow' | null;
  topPriority: string | null;
  openTasks: number;
}

const ARRIVING = new Set(['CONFIRMED', 'PENDING']);
const ACTIVE_TASK = new Set(['OPEN', 'IN_PROGRESS']);

export function cleaningQueue(
  rooms: readonly Room[],
  board: readonly StatusBoardItem[],
  tasks: readonly HousekeepingTask[],
  today: string,
): QueueItem[] {
  const stayByRoom = new Map(board.map((b) => [b.id, b.current_reservation]));
  const tomorrow = addDays(today, 1);
  const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });

  const items = rooms
    .filter((r) => r.status === 'DIRTY' || r.status === 'CLEANING')
    .map((room): QueueItem => {
      const stay = stayByRoom.get(room.id);
      let arrival: QueueItem['arrival'] = null;
      if (stay && ARRIVING.has(stay.status)) {
        const day = stay.check_in.slice(0, 10);
        if (day <= today) arrival = 'today';
        else if (day === tomorrow) arrival = 'tomorrow';
      }
      const own = tasks.filter((t) => t.room_id === room.id && ACTIVE_TASK.has(t.status));
      const top = own.reduce<string | null>(
        (best, t) => (best === null || priorityMeta(t.priority).rank < priorityMeta(best).rank ? t.priority : best),
        null,
      );
      const reasons: string[] = [];
      if (arrival === 'today') reasons.push('Guest arriving today');
      if (arrival === 'tomorrow') reasons.push('Guest arriving tomorrow');
      if (top) reasons.push(`${priorityMeta(top).label} task`);
      if (stay?.status === 'CHECKED_IN') reasons.push('Guest in house');
      return { room, reasons, arrival, topPriority: top, openTasks: own.length };
    });

  const arrivalRank = (a: QueueItem['arrival']) => (a === 'today' ? 0 : 1);
  const taskRank = (p: string | null) => (p === null ? 9 : priorityMeta(p).rank);
  const cleanedAt = (r: Room) => (r.last_cleaned_at ? Date.parse(r.last_cleaned_at) || 0 : 0);
  return items.sort(
    (a, b) =>
      arrivalRank(a.arrival) - arrivalRank(b.arrival) ||
      taskRank(a.topPriority) - taskRank(b.topPriority) ||
      (a.arrival === 'tomorrow' ? 0 : 1) - (b.arrival === 'tomorrow' ? 0 : 1) ||
      cleanedAt(a.room) - cleanedAt(b.room) ||
      collator.compare(a.room.room_number, b.room.room_number),
  );
}
