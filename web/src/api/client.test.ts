import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient, ApiError, OFFLINE_WRITE_MESSAGE, failureMessage } from './client';
import { Connection, PROBE_INTERVAL_MS } from './connection';

const ORIGIN = 'http://hotel.test:8080';

interface Call {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
  signal: AbortSignal | null | undefined;
}

type Responder = (call: Call) => Response | Promise<Response>;

function envelope(status: number, data: unknown, message = '', errors: string[] | null = null) {
  return new Response(JSON.stringify({ data, errors, message, success: status < 400 }), {
    status,
    headers: { 'Content-Type': 'application/json' },
  });
}

function memoryStorage(initial: Record<string, string> = {}) {
  const m = new Map(Object.entries(initial));
  return {
    map: m,
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k),
  };
}

function setup(respond: Responder, tokens: Record<string, string> = {}, path = '/dashboard') {
  const calls: Call[] = [];
  const fetchMock = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const call: Call = {
      url: String(input),
      method: init?.method ?? 'GET',
      headers: (init?.headers ?? {}) as Record<string, string>,
      body: typeof init?.body === 'string' ? JSON.parse(init.body) : undefined,
      signal: init?.signal,
    };
    calls.push(call);
    return respond(call);
  });
  const storage = memoryStorage(tokens);
  const navigate = vi.fn();
  const connection = new Connection({
    fetch: fetchMock as unknown as typeof fetch,
    healthUrl: () => ORIGIN + '/health',
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    now: () => new Date(),
  });
  const client = new ApiClient({
    fetch: fetchMock as unknown as typeof fetch,
    storage,
    origin: () => ORIGIN,
    navigate,
    currentPath: () => path,
    connection,
  });
  return { client, calls, storage, navigate, connection };
}

describe('request and answer', () => {
  it('sends the three headers to /api/v1 of the origin and answers the envelope data', async () => {
    const { client, calls } = setup(() => envelope(200, { ok: 1 }), {
      access_token: 'A1',
      dorvex_device_token: 'DEV',
    });
    await expect(client.post('/rooms', { n: 1 })).resolves.toEqual({ ok: 1 });
    expect(calls[0]).toMatchObject({
      url: ORIGIN + '/api/v1/rooms',
      method: 'POST',
      body: { n: 1 },
      headers: {
        'Content-Type': 'application/json',
        Authorization: 'Bearer A1',
        'X-Device-Token': 'DEV',
      },
    });
  });

  it('leaves out Authorization and X-Device-Token when nothing is stored', async () => {
    const { client, calls } = setup(() => envelope(200, {}));
    await client.get('/settings');
    expect(calls[0]!.headers).toEqual({ 'Content-Type': 'application/json' });
  });

  it.each([
    ['message first', { message: 'role not found', errors: ['other'] }, 'role not found'],
    ['then the first error', { message: '', errors: ['first', 'second'] }, 'first'],
    ['then the transport', { message: '', errors: [] }, 'transport'],
    ['no body', null, 'transport'],
  ])('failure message: %s', (_name, body, expected) => {
    expect(failureMessage(body, 'transport')).toBe(expected);
  });

  it('rejects with the server message and status', async () => {
    const { client } = setup(() => envelope(409, {}, 'user already exists', ['user already exists']));
    const err = await client.post('/users/onboard', {}).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err).toMatchObject({ message: 'user already exists', status: 409 });
  });

  it('sends /pair on device_not_paired unless already there', async () => {
    const answer = () => envelope(403, {}, 'device_not_paired', ['device_not_paired']);
    const away = setup(answer, {}, '/dashboard');
    await expect(away.client.get('/auth/me')).rejects.toThrow('device_not_paired');
    expect(away.navigate).toHaveBeenCalledWith('/pair');

    const there = setup(answer, {}, '/pair');
    await expect(there.client.get('/auth/me')).rejects.toThrow('device_not_paired');
    expect(there.navigate).not.toHaveBeenCalled();
  });

  it('does not leave the page on a plain 403', async () => {
    const { client, navigate } = setup(() => envelope(403, {}, 'forbidden'));
    await expect(client.get('/users')).rejects.toMatchObject({ status: 403, message: 'forbidden' });
    expect(navigate).not.toHaveBeenCalled();
  });
});

describe('token renewal', () => {
  it('two 401s at once give one refresh and both calls are retried with the new token', async () => {
    let releaseFirst!: () => void;
    const firstAnswered = new Promise<void>((r) => (releaseFirst = r));
    const { client, calls, storage } = setup(
      async (call) => {
        if (call.url.endsWith('/auth/refresh')) {
          return envelope(200, { access_token: 'A2', refresh_token: 'R2', user: {} });
        }
        if (call.headers.Authorization === 'Bearer A1') {
          // Hold the first 401 until the second request is out too.
          if (call.url.endsWith('/a')) await firstAnswered;
          else releaseFirst();
          return envelope(401, {}, 'invalid token');
        }
        return envelope(200, call.url.slice(-1));
      },
      { access_token: 'A1', refresh_token: 'R1' },
    );

    const [a, b] = await Promise.all([client.get('/a'), client.get('/b')]);
    expect([a, b]).toEqual(['a', 'b']);

    const refreshes = calls.filter((c) => c.url.endsWith('/auth/refresh'));
    expect(refreshes).toHaveLength(1);
    expect(refreshes[0]!.body).toEqual({ refresh_token: 'R1' });
    const retried = calls.filter((c) => c.headers.Authorization === 'Bearer A2').map((c) => c.url);
    expect(retried.sort()).toEqual([ORIGIN + '/api/v1/a', ORIGIN + '/api/v1/b']);
    expect(storage.map.get('access_token')).toBe('A2');
    expect(storage.map.get('refresh_token')).toBe('R2');
  });

  it('a 401 on the refresh itself ends at /login with both tokens removed', async () => {
    const { client, calls, storage, navigate } = setup(
      (call) =>
        call.url.endsWith('/auth/refresh')
          ? envelope(401, {}, 'invalid or expired refresh token')
          : envelope(401, {}, 'invalid token'),
      { access_token: 'A1', refresh_token: 'R1' },
    );
    await expect(client.get('/users')).rejects.toThrow('invalid or expired refresh token');
    expect(calls.filter((c) => c.url.endsWith('/auth/refresh'))).toHaveLength(1);
    expect(calls.filter((c) => c.url.endsWith('/users'))).toHaveLength(1);
    expect(storage.map.has('access_token')).toBe(false);
    expect(storage.map.has('refresh_token')).toBe(false);
    expect(navigate).toHaveBeenCalledWith('/login');
  });

  it('without a refresh token clears the access token and goes to /login', async () => {
    const { client, calls, storage, navigate } = setup(() => envelope(401, {}, 'invalid token'), {
      access_token: 'A1',
    });
    await expect(client.get('/users')).rejects.toThrow('no refresh token');
    expect(calls).toHaveLength(1);
    expect(storage.map.size).toBe(0);
    expect(navigate).toHaveBeenCalledWith('/login');
  });

  it('retries a call only once even when the new token is refused too', async () => {
    const { client, calls } = setup(
      (call) =>
        call.url.endsWith('/auth/refresh')
          ? envelope(200, { access_token: 'A2', refresh_token: 'R2' })
          : envelope(401, {}, 'unauthorized'),
      { access_token: 'A1', refresh_token: 'R1' },
    );
    await expect(client.get('/users')).rejects.toMatchObject({ status: 401 });
    expect(calls.map((c) => c.url.replace(ORIGIN + '/api/v1', ''))).toEqual([
      '/users',
      '/auth/refresh',
      '/users',
    ]);
  });

  it.each([
    '/auth/login',
    '/auth/logout',
    '/auth/password-reset/confirm',
    '/auth/recover',
  ])('never renews for %s', async (path) => {
    const { client, calls, navigate } = setup(() => envelope(401, {}, 'invalid credentials'), {
      access_token: 'A1',
      refresh_token: 'R1',
    });
    await expect(client.post(path, {})).rejects.toThrow('invalid credentials');
    expect(calls).toHaveLength(1);
    expect(navigate).not.toHaveBeenCalled();
  });
});

describe('connection lost', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a POST while offline fails locally and sends nothing while a GET is still sent', async () => {
    const { client, calls, connection } = setup(() => envelope(200, []));
    connection.markLost();
    await expect(client.post('/rooms', { number: '101' })).rejects.toThrow(OFFLINE_WRITE_MESSAGE);
    for (const m of ['PUT', 'PATCH', 'DELETE'] as const) {
      await expect(client.request(m, '/rooms/1')).rejects.toThrow(OFFLINE_WRITE_MESSAGE);
    }
    expect(calls).toHaveLength(0);
    await expect(client.get('/rooms')).resolves.toEqual([]);
    expect(calls.map((c) => c.method)).toEqual(['GET']);
  });

  it('a 503 shows the banner and the first good probe hides it and reloads', async () => {
    let healthy = false;
    const { client, calls, connection } = setup((call) => {
      if (call.url.endsWith('/health')) {
        return healthy ? envelope(200, { status: 'ok' }) : new Response(null, { status: 503 });
      }
      return envelope(503, {}, 'service unavailable');
    });
    const states: boolean[] = [];
    connection.subscribe((s) => states.push(s.offline));
    const reload = vi.fn();
    connection.onBackOnline(reload);

    await expect(client.get('/rooms')).rejects.toMatchObject({ status: 503 });
    expect(connection.offline).toBe(true);
    const since = connection.snapshot().since;

    // A second failure keeps the first time and does not start a second probe loop.
    await expect(client.get('/rooms')).rejects.toMatchObject({ status: 503 });
    expect(connection.snapshot().since).toBe(since);

    await vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS);
    expect(calls.filter((c) => c.url.endsWith('/health'))).toHaveLength(1);
    expect(connection.offline).toBe(true);

    healthy = true;
    await vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS);
    expect(calls.filter((c) => c.url.endsWith('/health'))).toHaveLength(2);
    expect(connection.offline).toBe(false);
    expect(reload).toHaveBeenCalledTimes(1);
    expect(states).toEqual([true, false]);

    // Back online: probing stops.
    await vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS * 3);
    expect(calls.filter((c) => c.url.endsWith('/health'))).toHaveLength(2);
  });

  it('an answer that never arrives marks the connection lost; a cancellation does not', async () => {
    const lost = setup(() => Promise.reject(new TypeError('Failed to fetch')));
    await expect(lost.client.get('/rooms')).rejects.toThrow('Failed to fetch');
    expect(lost.connection.offline).toBe(true);

    const cancelled = setup(() => Promise.reject(new DOMException('aborted', 'AbortError')));
    await expect(cancelled.client.get('/rooms')).rejects.toMatchObject({ name: 'AbortError' });
    expect(cancelled.connection.offline).toBe(false);
  });

  it('a probe with no answer within its limit counts as failed', async () => {
    const { connection, calls } = setup(
      (call) =>
        new Promise<Response>((_resolve, reject) => {
          // Never answers; only the probe's abort ends it.
          call.signal?.addEventListener('abort', () => reject(new DOMException('timeout', 'AbortError')));
        }),
    );
    connection.markLost();
    await vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS + 4000);
    expect(calls.filter((c) => c.url.endsWith('/health')).length).toBeGreaterThanOrEqual(1);
    expect(connection.offline).toBe(true);
  });
});
