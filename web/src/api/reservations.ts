// Wrappers and answer shapes of the reservation routes. A reservation is known by its id only; its
// guest and rooms always come loaded. Money arrives as JSON numbers (or decimal text).
import type { Guest } from './guests';
import { query } from './client';
import { api } from './instance';

export type Money = number | string;

export const RESERVATION_STATUSES = ['PENDING', 'CONFIRMED', 'CHECKED_IN', 'CHECKED_OUT', 'CANCELLED'] as const;
export type ReservationStatus = (typeof RESERVATION_STATUSES)[number];

export interface ReservationRoom {
  id: string;
  reservation_id: string;
  room_id: string;
  room_rate: Money;
  adults: number;
  children: number;
  total_amount: Money;
  room?: { id: string; room_number: string } | null;
}

export interface Reservation {
  id: string;
  guest_id: string;
  booking_type: string;
  status: string;
  check_in: string;
  check_out: string;
  total_amount: Money;
  notes: string;
  created_by: number;
  is_approved: boolean;
  approved_by: number | null;
  approved_at: string | null;
  checked_in_at: string | null;
  checked_out_at: string | null;
  created_at?: string;
  updated_at?: string;
  guest?: Guest | null;
  rooms?: ReservationRoom[] | null;
}

export interface RoomLineInput {
  room_id: string;
  room_rate: number;
  adults: number;
  children: number;
}

export interface ReservationInput {
  guest_id: string;
  booking_type: string;
  check_in: string;
  check_out: string;
  notes: string;
  rooms: RoomLineInput[];
}

export interface WalkInInput {
  guest_name: string;
  guest_nic: string;
  guest_phone: string;
  guest_email: string;
  booking_type: string;
  check_in: string;
  check_out: string;
  notes: string;
  rooms: RoomLineInput[];
  advance_payment?: { amount: number; method: string };
}

export interface ReservationFilters {
  status?: string | null;
  guest_id?: string | null;
}

export const RESERVATION_PAGE = 50;


export const reservationsApi = {
  list: (f: ReservationFilters, page: number, signal?: AbortSignal) =>
    api
      .get<{ reservations: Reservation[] | null; count: number; total: number }>(
        '/reservations' +
          query({ status: f.status, guest_id: f.guest_id, limit: RESERVATION_PAGE, offset: (page - 1) * RESERVATION_PAGE }),
        { signal },
      )
      .then((r) => ({ reservations: r.reservations ?? [], total: r.total ?? 0 })),
  get: (id: string, signal?: AbortSignal) => api.get<Reservation>(`/reservations/${encodeURIComponent(id)}`, { signal }),
  create: (body: ReservationInput) => api.post<Reservation>('/reservations', body),
  update: (id: string, body: Partial<ReservationInput>) => api.patch<Reservation>(`/reservations/${encodeURIComponent(id)}`, body),
  walkIn: (body: WalkInInput) => api.post<Reservation>('/reservations/walk-in', body),
  approve: (id: string) => api.post<Reservation>(`/reservations/${encodeURIComponent(id)}/approve`, {}),
  checkIn: (id: string) => api.post<Reservation>(`/reservations/${encodeURIComponent(id)}/check-in`, {}),
  checkOut: (id: string) => api.post<Reservation>(`/reservations/${encodeURIComponent(id)}/check-out`, {}),
  cancel: (id: string) => api.post<Reservation>(`/reservations/${encodeURIComponent(id)}/cancel`, {}),
};

// Every reservation change also moves rooms (status, calendar) and bills, so those families are
// refreshed together with this one.
export const reservationKeys = {
  all: ['reservations'] as const,
  list: (f: ReservationFilters, page: number) => ['reservations', 'list', f, page] as const,
  one: (id: string) => ['reservations', 'one', id] as const,
};

// The stay's open bill (opened at check-in), for the link to the billing screen. Billing readers
// only; a stay whose bill is finalised or voided has no open bill and answers 404.
export const reservationBill = (id: string, signal?: AbortSignal) =>
  api.get<{ id: string; bill_number: string; status: string }>(`/billing/bills/by-reservation/${encodeURIComponent(id)}`, { signal });
