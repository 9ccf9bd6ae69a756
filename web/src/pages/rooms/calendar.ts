// Layout of the occupancy strip: the day columns of a window and, per room, where each stay's bar
// starts, how many nights it spans inside the window, and on which lane it sits when stays overlap.
import type { CalendarReservation } from '../../api/rooms';

const DAY_MS = 86_400_000;
const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// Business dates are calendar days; the arithmetic runs in UTC so no daylight-saving hour shifts
// a day.
function toUtc(date: string): number {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  if (!m) return Number.NaN;
  return Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
}

function fromUtc(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

export function addDays(date: string, n: number): string {
  return fromUtc(toUtc(date) + n * DAY_MS);
}

export function daysBetween(from: string, to: string): number {
  return Math.round((toUtc(to) - toUtc(from)) / DAY_MS);
}

export function localToday(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

export interface DayColumn {
  date: string;
  weekday: string;
  day: number;
  month: string;
  weekend: boolean;
  today: boolean;
  // The first column of the window and every first of a month carry the month's name.
  showMonth: boolean;
}

export function buildDays(start: string, count: number, today: string): DayColumn[] {
  return Array.from({ length: count }, (_, i) => {
    const date = addDays(start, i);
    const d = new Date(toUtc(date));
    const dow = d.getUTCDay();
    return {
      date,
      weekday: WEEKDAYS[dow] ?? '',
      day: d.getUTCDate(),
      month: MONTHS[d.getUTCMonth()] ?? '',
      weekend: dow === 0 || dow === 6,
      today: date === today,
      showMonth: i === 0 || d.getUTCDate() === 1,
    };
  });
}

// The dates the calendar route is asked for to fill `days` columns from `start`: it covers
// start_date up to the end of end_date, and its span may not exceed 90 days.
export const MAX_SPAN_DAYS = 90;

export function calendarRange(start: string, days: number): { start: string; end: string } {
  const n = Math.min(Math.max(days, 2), MAX_SPAN_DAYS + 1);
  return { start, end: addDays(start, n - 1) };
}

export interface StayBar {
  stay: CalendarReservation;
  col: number;
  span: number;
  lane: number;
  // The stay goes on before or after the window.
  openStart: boolean;
  openEnd: boolean;
  // The guest leaves on the window's first day: no night of the stay is in view, but the room is
  // still his until check-out, so the departure is drawn in that day's column.
  departing?: boolean;
}

// A stay occupies the nights from its arrival day up to (not including) its departure day; a stay
// that arrives and leaves on the same day still takes that day's column. Stays outside the window
// are dropped, except a departure on the window's first day; overlapping ones (a late departure and
// a same-day arrival never overlap) get lanes.
export function layoutStays(
  stays: readonly CalendarReservation[],
  start: string,
  count: number,
): { bars: StayBar[]; lanes: number } {
  const placed = stays
    .map((stay) => {
      const from = daysBetween(start, stay.check_in.slice(0, 10));
      let to = daysBetween(start, stay.check_out.slice(0, 10));
      if (!Number.isFinite(from) || !Number.isFinite(to)) return null;
      if (to <= from) to = from + 1;
      const col = Math.max(0, from);
      const end = Math.min(count, to);
      if (to === 0 && from < 0 && count > 0) return { stay, col: 0, span: 1, lane: 0, openStart: true, openEnd: false, departing: true };
      if (end <= col) return null;
      return { stay, col, span: end - col, lane: 0, openStart: from < 0, openEnd: to > count };
    })
    .filter((b): b is StayBar => b !== null)
    .sort((a, b) => a.col - b.col || b.span - a.span);
  const laneEnds: number[] = [];
  for (const bar of placed) {
    let lane = laneEnds.findIndex((end) => end <= bar.col);
    if (lane < 0) {
      lane = laneEnds.length;
      laneEnds.push(0);
    }
    laneEnds[lane] = bar.col + bar.span;
    bar.lane = lane;
  }
  return { bars: placed, lanes: Math.max(1, laneEnds.length) };
}

// Rooms grouped by floor, floors ascending, rooms in reading order within a floor.
export function byFloor<T extends { floor: number; room_number: string }>(rooms: readonly T[]): { floor: number; rooms: T[] }[] {
  const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
  const map = new Map<number, T[]>();
  for (const r of rooms) {
    const list = map.get(r.floor);
    if (list) list.push(r);
    else map.set(r.floor, [r]);
  }
  return [...map.entries()]
    .sort(([a], [b]) => a - b)
    .map(([floor, list]) => ({ floor, rooms: list.sort((a, b) => collator.compare(a.room_number, b.room_number)) }));
}

export function floorLabel(floor: number): string {
  return floor === 0 ? 'Ground floor' : `Floor ${floor}`;
}
