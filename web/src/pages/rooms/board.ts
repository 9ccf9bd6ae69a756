// Narrowing the status board: a search by room number or guest, and floor, type and status.
import type { StatusBoardItem } from '../../api/rooms';

export interface BoardFilter {
  search: string;
  floor: number | null;
  type: string | null;
  status: string | null;
}

export const NO_FILTER: BoardFilter = { search: '', floor: null, type: null, status: null };

// A room matches the search when its number starts with it or its guest's name contains it, case
// aside; an exact room number shows that room alone, so typing "214" jumps to room 214.
export function filterBoard(rooms: readonly StatusBoardItem[], f: BoardFilter): StatusBoardItem[] {
  const q = f.search.trim().toLowerCase();
  const out = rooms.filter(
    (r) =>
      (f.floor === null || r.floor === f.floor) &&
      (f.type === null || r.room_type_code === f.type) &&
      (f.status === null || r.status === f.status) &&
      (!q || r.room_number.toLowerCase().startsWith(q) || (r.current_reservation?.guest?.name ?? '').toLowerCase().includes(q)),
  );
  const exact = q ? out.find((r) => r.room_number.toLowerCase() === q) : undefined;
  return exact ? [exact] : out;
}

export function isFiltered(f: BoardFilter): boolean {
  return f.search.trim() !== '' || f.floor !== null || f.type !== null || f.status !== null;
}

// Tiles per row for a board `width` pixels wide.
export function tilesPerRow(width: number, minTile = 150, gap = 10): number {
  return Math.max(1, Math.floor((width + gap) / (minTile + gap)));
}

export type BoardRow<T> = { kind: 'floor'; floor: number; count: number } | { kind: 'tiles'; rooms: T[] };

// The board as rows for the virtualised list: a heading per floor, then its tiles `cols` a row.
export function boardRows<T>(floors: readonly { floor: number; rooms: T[] }[], cols: number): BoardRow<T>[] {
  const rows: BoardRow<T>[] = [];
  for (const f of floors) {
    rows.push({ kind: 'floor', floor: f.floor, count: f.rooms.length });
    for (let i = 0; i < f.rooms.length; i += cols) rows.push({ kind: 'tiles', rooms: f.rooms.slice(i, i + cols) });
  }
  return rows;
}

// A room a walk-in can be given now: ready to sell and nobody checked in to it. A stay booked for
// later leaves it free tonight; the server refuses the walk-in if the dates overlap that stay.
export function offersWalkIn(room: Pick<StatusBoardItem, 'status' | 'current_reservation'>): boolean {
  return room.status === 'AVAILABLE' && room.current_reservation?.status !== 'CHECKED_IN';
}
