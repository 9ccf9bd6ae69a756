// The one way the screens talk to the server. Every answer is an envelope
// {data, errors, message, success}; callers get `data` or an ApiError carrying the message to show.
import { Connection, LOST_STATUSES } from './connection';

export const ACCESS_TOKEN_KEY = 'access_token';
export const REFRESH_TOKEN_KEY = 'refresh_token';
export const DEVICE_TOKEN_KEY = 'dorvex_device_token';

export const OFFLINE_WRITE_MESSAGE =
  "Not saved — the connection is lost. Try again when it's back.";

export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number | null = null,
    readonly data: unknown = null,
    // The server's X-Request-ID of the failed answer: the reference staff pass on to support.
    readonly requestId: string | null = null,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

interface Envelope {
  data?: unknown;
  errors?: unknown;
  message?: unknown;
  success?: unknown;
}

export interface ClientDeps {
  fetch: typeof fetch;
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  origin: () => string;
  // A full page load: leaving for /login or /pair also drops every cached answer.
  navigate: (path: string) => void;
  currentPath: () => string;
  connection: Connection;
}

export interface RequestOptions {
  signal?: AbortSignal;
}

type Method = 'GET' | 'HEAD' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';

// Requests whose 401 means "wrong credentials", not "token expired": never renewed and retried.
// Beyond sign-in, refresh and sign-out this includes the other public account routes: they take no
// access token, so their 401 (a wrong PIN or recovery key) must reach the screen instead of
// ending the visit at /login.
const NO_RENEW_PATHS = [
  '/auth/login',
  '/auth/refresh',
  '/auth/logout',
  '/auth/password-reset/request',
  '/auth/password-reset/confirm',
  '/auth/recover',
];

// The query string of a request ("?a=1&b=x"; "" when there is none): absent, null and empty
// values are left out, so a filter the user cleared is not sent.
export type QueryValue = string | number | boolean | null | undefined;
export function query(params: Record<string, QueryValue>): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) {
    if (v === null || v === undefined || v === '') continue;
    q.set(k, String(v));
  }
  const s = q.toString();
  return s ? `?${s}` : '';
}

// What a refused request names beside its text: the envelope's data of an error the server tells
// apart by a stable code ({code: "rooms_booked", rooms: ["101"]}); null for any other failure.
export interface ErrorDetail {
  code: string;
  [key: string]: unknown;
}
export function errorDetail(e: unknown): ErrorDetail | null {
  if (!(e instanceof ApiError) || !e.data || typeof e.data !== 'object') return null;
  const data = (e.data as Envelope).data;
  if (!data || typeof data !== 'object') return null;
  const code = (data as { code?: unknown }).code;
  return typeof code === 'string' && code !== '' ? (data as ErrorDetail) : null;
}

export function failureMessage(body: unknown, fallback: string): string {
  if (body && typeof body === 'object') {
    const env = body as Envelope;
    if (typeof env.message === 'string' && env.message !== '') return env.message;
    if (Array.isArray(env.errors) && env.errors.length > 0) {
      const first: unknown = env.errors[0];
      if (typeof first === 'string' && first !== '') return first;
      if (first && typeof first === 'object' && 'message' in first) {
        const m = (first as { message: unknown }).message;
        if (typeof m === 'string' && m !== '') return m;
      }
    }
  }
  return fallback;
}

function isAbort(e: unknown): boolean {
  return e instanceof DOMException
    ? e.name === 'AbortError'
    : typeof e === 'object' && e !== null && (e as { name?: unknown }).name === 'AbortError';
}

export class ApiClient {
  private renewal: Promise<string> | null = null;

  constructor(private readonly deps: ClientDeps) {}

  get connection(): Connection {
    return this.deps.connection;
  }

  baseUrl(): string {
    return this.deps.origin() + '/api/v1';
  }

  accessToken(): string | null {
    return this.deps.storage.getItem(ACCESS_TOKEN_KEY);
  }

  refreshToken(): string | null {
    return this.deps.storage.getItem(REFRESH_TOKEN_KEY);
  }

  deviceToken(): string | null {
    return this.deps.storage.getItem(DEVICE_TOKEN_KEY);
  }

  storeTokens(access: string, refresh: string): void {
    this.deps.storage.setItem(ACCESS_TOKEN_KEY, access);
    this.deps.storage.setItem(REFRESH_TOKEN_KEY, refresh);
  }

  clearTokens(): void {
    this.deps.storage.removeItem(ACCESS_TOKEN_KEY);
    this.deps.storage.removeItem(REFRESH_TOKEN_KEY);
  }

  get<T>(path: string, opts?: RequestOptions): Promise<T> {
    return this.request<T>('GET', path, undefined, opts);
  }
  post<T>(path: string, body?: unknown, opts?: RequestOptions): Promise<T> {
    return this.request<T>('POST', path, body, opts);
  }
  put<T>(path: string, body?: unknown, opts?: RequestOptions): Promise<T> {
    return this.request<T>('PUT', path, body, opts);
  }
  patch<T>(path: string, body?: unknown, opts?: RequestOptions): Promise<T> {
    return this.request<T>('PATCH', path, body, opts);
  }
  delete<T>(path: string, opts?: RequestOptions): Promise<T> {
    return this.request<T>('DELETE', path, undefined, opts);
  }

  async request<T>(method: Method, path: string, body?: unknown, opts?: RequestOptions): Promise<T> {
    if (this.deps.connection.offline && method !== 'GET' && method !== 'HEAD') {
      throw new ApiError(OFFLINE_WRITE_MESSAGE);
    }
    return (await this.send(method, path, body, opts, false)) as T;
  }

  private headers(token: string | null): Record<string, string> {
    const h: Record<string, string> = { 'Content-Type': 'application/json' };
    if (token) h['Authorization'] = 'Bearer ' + token;
    const device = this.deviceToken();
    if (device) h['X-Device-Token'] = device;
    return h;
  }

  private async send(
    method: Method,
    path: string,
    body: unknown,
    opts: RequestOptions | undefined,
    retried: boolean,
    token: string | null = this.accessToken(),
  ): Promise<unknown> {
    let res: Response;
    try {
      res = await this.deps.fetch(this.baseUrl() + path, {
        method,
        headers: this.headers(token),
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: opts?.signal,
      });
    } catch (e) {
      if (isAbort(e)) throw e;
      this.deps.connection.markLost();
      throw new ApiError(e instanceof Error && e.message ? e.message : 'Network request failed');
    }

    if (LOST_STATUSES.has(res.status)) this.deps.connection.markLost();

    let parsed: unknown = null;
    try {
      parsed = await res.json();
    } catch {
      parsed = null;
    }

    if (res.ok) {
      return parsed && typeof parsed === 'object' && 'data' in parsed
        ? (parsed as Envelope).data
        : parsed;
    }

    if (res.status === 401 && !retried && !NO_RENEW_PATHS.includes(path)) {
      // A call that went out with an older token than the one now stored only needs the new one;
      // renewing again would spend the refresh token a parallel call has just rotated.
      const stored = this.accessToken();
      const fresh = stored && stored !== token ? stored : await this.renewAccessToken();
      return this.send(method, path, body, opts, true, fresh);
    }

    if (res.status === 403 && failureMessage(parsed, '') === 'device_not_paired') {
      if (this.deps.currentPath() !== '/pair') this.deps.navigate('/pair');
    }

    throw new ApiError(
      failureMessage(parsed, `Request failed with status code ${res.status}`),
      res.status,
      parsed,
      res.headers?.get('X-Request-ID') ?? null,
    );
  }

  // One renewal at a time: every caller that needs a new access token while one is being
  // obtained waits for the same answer.
  renewAccessToken(): Promise<string> {
    if (!this.renewal) {
      this.renewal = this.renew().finally(() => {
        this.renewal = null;
      });
    }
    return this.renewal;
  }

  private signOutLocally(): void {
    this.clearTokens();
    this.deps.navigate('/login');
  }

  private async renew(): Promise<string> {
    const refresh = this.refreshToken();
    if (!refresh) {
      this.signOutLocally();
      throw new ApiError('no refresh token', 401);
    }
    let res: Response;
    let parsed: unknown = null;
    try {
      res = await this.deps.fetch(this.baseUrl() + '/auth/refresh', {
        method: 'POST',
        headers: this.headers(null),
        body: JSON.stringify({ refresh_token: refresh }),
      });
      try {
        parsed = await res.json();
      } catch {
        parsed = null;
      }
    } catch (e) {
      if (!isAbort(e)) this.deps.connection.markLost();
      this.signOutLocally();
      throw new ApiError(e instanceof Error && e.message ? e.message : 'Network request failed');
    }
    const data = (parsed as Envelope | null)?.data as
      | { access_token?: unknown; refresh_token?: unknown }
      | undefined;
    if (
      !res.ok ||
      !data ||
      typeof data.access_token !== 'string' ||
      typeof data.refresh_token !== 'string'
    ) {
      if (LOST_STATUSES.has(res.status)) this.deps.connection.markLost();
      this.signOutLocally();
      throw new ApiError(
        failureMessage(parsed, `Request failed with status code ${res.status}`),
        res.status,
        parsed,
      );
    }
    this.storeTokens(data.access_token, data.refresh_token);
    return data.access_token;
  }
}
