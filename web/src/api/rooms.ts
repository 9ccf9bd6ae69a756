// Wrappers and answer shapes of the rooms, room-type, status-board, calendar and housekeeping
// routes. Money arrives as JSON numbers (or decimal text); it is only ever formatted, never summed.
import { query } from './client';
import { api } from './instance';

export type Money = number | string;

export const ROOM_STATUSES = ['AVAILABLE', 'OCCUPIED', 'DIRTY', 'CLEANING', 'OUT_OF_SERVICE'] as const;
export type RoomStatus = (typeof ROOM_STATUSES)[number];

export const BOOKING_TYPES = ['RO', 'BB', 'HB', 'FB'] as const;
export type BookingType = (typeof BOOKING_TYPES)[number];

export const TASK_STATUSES = ['OPEN', 'IN_PROGRESS', 'COMPLETED', 'CANCELLED'] as const;
export type TaskStatus = (typeof TASK_STATUSES)[number];

export const TASK_PRIORITIES = ['LOW', 'MEDIUM', 'HIGH', 'URGENT'] as const;
export type TaskPriority = (typeof TASK_PRIORITIES)[number];

export interface RoomTypeRate {
  id?: string;
  room_type_id?: string;
  booking_type: string;
  enabled: boolean;
  price_1: Money;
  price_2: Money;
  price_3: Money;
  price_4_plus: Money;
}

export interface RoomType {
  id: string;
  name: string;
  code: string;
  description: string;
  base_rate: Money;
  advanced_rates_enabled: boolean;
  is_active: boolean;
  rates?: RoomTypeRate[] | null;
  created_at?: string;
  updated_at?: string;
}

export interface RoomTypeRateInput {
  booking_type: string;
  enabled: boolean;
  price_1: number;
  price_2: number;
  price_3: number;
  price_4_plus: number;
}

export interface RoomTypeInput {
  name: string;
  code: string;
  description: string;
  base_rate: number;
  advanced_rates_enabled: boolean;
  rates: RoomTypeRateInput[];
}

export interface Room {
  id: string;
  room_number: string;
  room_type_id: string;
  floor: number;
  status: string;
  notes: string;
  last_cleaned_at: string | null;
  is_active: boolean;
  created_at?: string;
  updated_at?: string;
}

export interface BoardGuest {
  id: string;
  name: string;
  nic: string;
  phone: string;
  nic_photo_url: string;
}

export interface BoardReservation {
  id: string;
  booking_type: string;
  status: string;
  check_in: string;
  check_out: string;
  adults: number;
  children: number;
  guest: BoardGuest;
}

export interface StatusBoardItem {
  id: string;
  room_number: string;
  floor: number;
  status: string;
  room_type_name: string;
  room_type_code: string;
  base_rate: Money;
  current_reservation: BoardReservation | null;
}

export interface CalendarReservation extends BoardReservation {
  is_approved: boolean;
}

export interface CalendarRoom {
  id: string;
  room_number: string;
  floor: number;
  status: string;
  room_type_id: string;
  room_type_name: string;
  room_type_code: string;
  base_rate: Money;
  reservations: CalendarReservation[] | null;
}

export interface HousekeepingTask {
  id: string;
  room_id: string;
  title: string;
  notes: string;
  status: string;
  priority: string;
  requested_by: number;
  assigned_to: number | null;
  due_at: string | null;
  completed_at: string | null;
  created_at: string;
  updated_at?: string;
}

export interface RoomFilters {
  room_type_id?: string | null;
  floor?: number | null;
  status?: string | null;
}


// The room list is paged by the server at 200 rows at most; a hotel screen wants every room, so
// pages are read until a short one arrives.
export const ROOM_PAGE = 200;

export async function listAllRooms(filters: RoomFilters = {}, signal?: AbortSignal): Promise<Room[]> {
  const out: Room[] = [];
  for (let offset = 0; ; offset += ROOM_PAGE) {
    const page = await api.get<{ rooms: Room[] | null; count: number }>(
      '/rooms' + query({ ...filters, limit: ROOM_PAGE, offset }),
      { signal },
    );
    const rows = page.rooms ?? [];
    out.push(...rows);
    if (rows.length < ROOM_PAGE) return out;
  }
}

export const TASK_PAGE = 500;

export const roomsApi = {
  types: (includeInactive: boolean, signal?: AbortSignal) =>
    api
      .get<{ room_types: RoomType[] | null; count: number }>(
        '/rooms/types' + query({ include_inactive: includeInactive ? 'true' : undefined }),
        { signal },
      )
      .then((r) => r.room_types ?? []),
  createType: (body: RoomTypeInput) => api.post<RoomType>('/rooms/types', body),
  updateType: (id: string, body: Partial<RoomTypeInput> & { is_active?: boolean }) =>
    api.patch<RoomType>(`/rooms/types/${id}`, body),
  deleteType: (id: string) => api.delete<null>(`/rooms/types/${id}`),

  rooms: listAllRooms,
  createRoom: (body: { room_number: string; room_type_id: string; floor: number; status: string; notes: string }) =>
    api.post<Room>('/rooms', body),
  updateRoom: (id: string, body: { room_number?: string; room_type_id?: string; notes?: string }) =>
    api.patch<Room>(`/rooms/${id}`, body),
  setStatus: (id: string, body: { status: string; notes: string; cleaned_at?: string }) =>
    api.patch<Room>(`/rooms/${id}/status`, body),
  deleteRoom: (id: string) => api.delete<null>(`/rooms/${id}`),

  statusBoard: (signal?: AbortSignal) =>
    api
      .get<{ rooms: StatusBoardItem[] | null; count: number }>('/rooms/status-board', { signal })
      .then((r) => r.rooms ?? []),
  calendar: (start: string, end: string, signal?: AbortSignal) =>
    api
      .get<{ rooms: CalendarRoom[] | null; count: number }>(
        '/rooms/calendar' + query({ start_date: start, end_date: end }),
        { signal },
      )
      .then((r) => r.rooms ?? []),

  tasks: (signal?: AbortSignal) =>
    api
      .get<{ tasks: HousekeepingTask[] | null; count: number }>('/housekeeping/tasks' + query({ limit: TASK_PAGE }), {
        signal,
      })
      .then((r) => r.tasks ?? []),
  createTask: (body: {
    room_id: string;
    title: string;
    notes: string;
    priority: string;
    assigned_to?: number;
    due_at?: string;
  }) => api.post<HousekeepingTask>('/housekeeping/tasks', body),
  setTaskStatus: (id: string, body: { status: string; notes: string }) =>
    api.patch<HousekeepingTask>(`/housekeeping/tasks/${id}/status`, body),
  // The people a task can be given to, by name (guard housekeeping:manage).
  staff: (signal?: AbortSignal) =>
    api.get<{ staff: StaffMember[] | null; count: number }>('/housekeeping/staff', { signal }).then((r) => {
        if (!r || !Array.isArray(r.staff)) throw new Error('no staff list in the answer');
        return r.staff;
      }),
};

export interface StaffMember {
  id: number;
  name: string;
}

// Query keys: every screen that changes a room invalidates the whole 'rooms' family, so the
// board, calendar, list and housekeeping view never disagree.
export const roomKeys = {
  all: ['rooms'] as const,
  types: (inactive: boolean) => ['rooms', 'types', inactive] as const,
  list: (f: RoomFilters) => ['rooms', 'list', f] as const,
  board: ['rooms', 'board'] as const,
  calendar: (start: string, end: string) => ['rooms', 'calendar', start, end] as const,
  tasks: ['rooms', 'tasks'] as const,
  staff: ['rooms', 'staff'] as const,
};
