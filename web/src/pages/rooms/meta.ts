// Labels and colours shared by the rooms screens, so a status reads the same everywhere.
import type { BookingType, RoomStatus, TaskPriority, TaskStatus } from '../../api/rooms';

export const ROOM_STATUS_META: Record<RoomStatus, { label: string; color: string; hint: string }> = {
  AVAILABLE: { label: 'Available', color: 'green', hint: 'Clean and ready to sell' },
  OCCUPIED: { label: 'Occupied', color: 'blue', hint: 'A guest is in the room' },
  DIRTY: { label: 'Dirty', color: 'red', hint: 'Needs cleaning before the next guest' },
  CLEANING: { label: 'Cleaning', color: 'yellow', hint: 'Housekeeping is in the room' },
  OUT_OF_SERVICE: { label: 'Out of service', color: 'gray', hint: 'Not to be sold' },
};

export function roomStatusMeta(status: string) {
  return ROOM_STATUS_META[status as RoomStatus] ?? { label: status, color: 'gray', hint: '' };
}

export const BOOKING_TYPE_LABELS: Record<BookingType, string> = {
  RO: 'Room only',
  BB: 'Bed & breakfast',
  HB: 'Half board',
  FB: 'Full board',
};

export const TASK_STATUS_META: Record<TaskStatus, { label: string; color: string }> = {
  OPEN: { label: 'Open', color: 'blue' },
  IN_PROGRESS: { label: 'In progress', color: 'yellow' },
  COMPLETED: { label: 'Completed', color: 'green' },
  CANCELLED: { label: 'Cancelled', color: 'gray' },
};

export function taskStatusMeta(status: string) {
  return TASK_STATUS_META[status as TaskStatus] ?? { label: status, color: 'gray' };
}

export const PRIORITY_META: Record<TaskPriority, { label: string; color: string; rank: number }> = {
  URGENT: { label: 'Urgent', color: 'red', rank: 0 },
  HIGH: { label: 'High', color: 'orange', rank: 1 },
  MEDIUM: { label: 'Medium', color: 'blue', rank: 2 },
  LOW: { label: 'Low', color: 'gray', rank: 3 },
};

export function priorityMeta(p: string) {
  return PRIORITY_META[p as TaskPriority] ?? { label: p, color: 'gray', rank: 4 };
}

export const STAY_STATUS_META: Record<string, { label: string; color: string }> = {
  CHECKED_IN: { label: 'In house', color: 'blue' },
  CONFIRMED: { label: 'Confirmed', color: 'teal' },
  PENDING: { label: 'Pending', color: 'yellow' },
  CHECKED_OUT: { label: 'Checked out', color: 'gray' },
};

export function stayStatusMeta(s: string) {
  return STAY_STATUS_META[s] ?? { label: s, color: 'gray' };
}

// Room numbers sort the way people read them: "9" before "10", "101A" after "101".
export const roomCollator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });

// Who may open a reservation (the reservation routes' read guard).
export const RESERVATION_READERS = ['reservations:view', 'reservations:manage', 'reservations:approve', 'pos:orders:manage'];
