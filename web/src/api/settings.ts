// Business settings, the logo, the charge configurations and first-run setup.
import { ApiError, failureMessage, OFFLINE_WRITE_MESSAGE } from './client';
import { api } from './instance';

export type Decimalish = number | string;

export const RECEIPT_HEADER_MODES = ['BOTH', 'LOGO_ONLY', 'NAME_ONLY'] as const;
export type ReceiptHeaderMode = (typeof RECEIPT_HEADER_MODES)[number];

export interface BusinessSettings {
  id: number;
  business_name: string;
  tax_rate: Decimalish;
  tax_enabled: boolean;
  discount_enabled: boolean;
  discount_rate: Decimalish;
  discount_min_amount: Decimalish;
  logo_url: string;
  receipt_header_mode: string;
  updated_at?: string;
}

export type SettingsUpdate = Partial<
  Pick<
    BusinessSettings,
    'business_name' | 'tax_enabled' | 'discount_enabled' | 'receipt_header_mode'
  > & { tax_rate: number; discount_rate: number; discount_min_amount: number }
>;

export const CHARGE_TYPES = ['DISCOUNT', 'SERVICE_CHARGE'] as const;
export const AMOUNT_TYPES = ['PERCENTAGE', 'FIXED'] as const;

export interface ChargeConfig {
  id: string;
  name: string;
  charge_type: string;
  amount_type: string;
  amount: Decimalish;
  is_active: boolean;
  created_at?: string;
  updated_at?: string;
}

export interface ChargeInput {
  name: string;
  charge_type: string;
  amount_type: string;
  amount: number;
}

export const settingsKeys = {
  settings: ['settings'] as const,
  charges: ['settings', 'charges'] as const,
};

// The largest logo the server takes, the whole upload counted.
export const LOGO_MAX_BYTES = 2 * 1024 * 1024;

// Uploads go as multipart forms, which the JSON client does not send: the token, a renewal on
// 401 and the offline rule are applied here the same way.
async function uploadLogo(file: File): Promise<{ logo_url: string }> {
  if (api.connection.offline) throw new ApiError(OFFLINE_WRITE_MESSAGE);
  const send = (token: string | null) => {
    const form = new FormData();
    form.append('logo', file, file.name);
    const headers: Record<string, string> = {};
    if (token) headers['Authorization'] = 'Bearer ' + token;
    const device = api.deviceToken();
    if (device) headers['X-Device-Token'] = device;
    return fetch(api.baseUrl() + '/settings/logo', { method: 'POST', headers, body: form });
  };
  let res = await send(api.accessToken());
  if (res.status === 401) res = await send(await api.renewAccessToken());
  let parsed: unknown = null;
  try {
    parsed = await res.json();
  } catch {
    parsed = null;
  }
  if (!res.ok) {
    throw new ApiError(failureMessage(parsed, `Request failed with status code ${res.status}`), res.status, parsed);
  }
  return (parsed as { data: { logo_url: string } }).data;
}

export const settingsApi = {
  get: (signal?: AbortSignal) => api.get<BusinessSettings>('/settings', { signal }),
  update: (body: SettingsUpdate) => api.put<BusinessSettings>('/settings', body),
  uploadLogo,
  deleteLogo: () => api.delete<{ message: string }>('/settings/logo'),
  charges: (signal?: AbortSignal) =>
    api.get<{ charges: ChargeConfig[] | null; count: number }>('/settings/charges', { signal }).then((r) => r.charges ?? []),
  createCharge: (body: ChargeInput) => api.post<ChargeConfig>('/settings/charges', body),
  updateCharge: (id: string, body: Partial<ChargeInput> & { is_active?: boolean }) =>
    api.put<ChargeConfig>(`/settings/charges/${id}`, body),
  deleteCharge: (id: string) => api.delete<{ status: string }>(`/settings/charges/${id}`),
};

export interface SetupStatus {
  setup_complete: boolean;
  client_mode_available: boolean;
}

export interface SetupRequest {
  hotel_name: string;
  admin: { name: string; email: string; password: string; phone?: string };
}

export interface SetupResult {
  access_token: string;
  refresh_token: string;
  recovery_key: string;
  backup_key?: string;
}

export interface MainComputer {
  name: string;
  url: string;
}

export const setupApi = {
  status: (signal?: AbortSignal) => api.get<SetupStatus>('/setup/status', { signal }),
  run: (body: SetupRequest) => api.post<SetupResult>('/setup', body),
  mainComputers: () =>
    api.get<{ main_computers: MainComputer[] | null }>('/setup/main-computers').then((r) => r.main_computers ?? []),
  clientMode: (url: string) => api.post<{ restarting: boolean }>('/setup/client-mode', { url }),
};
