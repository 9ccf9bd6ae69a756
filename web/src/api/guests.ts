// Wrappers and answer shapes of the guest routes. Photo fields arrive already resolved to
// displayable addresses (or empty when the photo cannot be shown).
import { query } from './client';
import { api } from './instance';

export interface Guest {
  id: string;
  name: string;
  nic: string;
  phone: string;
  email: string;
  address: string;
  nationality: string;
  notes: string;
  nic_photo_url: string;
  nic_photo_back_url: string;
  created_at?: string;
  updated_at?: string;
}

export interface GuestInput {
  name: string;
  nic: string;
  phone: string;
  email: string;
  address: string;
  nationality: string;
  notes: string;
}

export interface GuestPage {
  guests: Guest[];
  count: number;
  total: number;
}

export interface UploadLink {
  token: string;
  upload_url: string;
  expires_at: string;
}

export const GUEST_PAGE = 25;


export const guestsApi = {
  list: (search: string, page: number, signal?: AbortSignal) =>
    api
      .get<{ guests: Guest[] | null; count: number; total: number }>(
        '/guests' + query({ search: search.trim(), limit: GUEST_PAGE, offset: (page - 1) * GUEST_PAGE }),
        { signal },
      )
      .then((r): GuestPage => ({ guests: r.guests ?? [], count: r.count, total: r.total })),
  get: (id: string, signal?: AbortSignal) => api.get<Guest>(`/guests/${id}`, { signal }),
  photoUrls: (id: string, signal?: AbortSignal) =>
    api.get<{ front_url: string; back_url: string }>(`/guests/${id}/nic-photo-urls`, { signal }),
  create: (body: GuestInput) => api.post<Guest>('/guests', body),
  // Empty members leave a field as it is: the server cannot clear a field.
  update: (id: string, body: Partial<Omit<GuestInput, 'nic'>>) => api.patch<Guest>(`/guests/${id}`, body),
  remove: (id: string) => api.delete<{ deleted: boolean }>(`/guests/${id}`),
  uploadLink: (id: string) => api.post<UploadLink>(`/guests/${id}/nic-upload-token`, {}),
};

export const guestKeys = {
  all: ['guests'] as const,
  list: (search: string, page: number) => ['guests', 'list', search, page] as const,
  one: (id: string) => ['guests', 'one', id] as const,
};
