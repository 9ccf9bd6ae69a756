import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { api, connection } from '../api/instance';
import type { NotificationSummary } from '../api/types';
import { isMissingRoute } from '../lib/errors';
import { notifications } from '@mantine/notifications';
import { newItems } from './items';

export const FEED_KEY = ['notifications'] as const;

// Reopening the socket waits 5 s after the first close, twice as long after each further failed
// attempt, at most 5 minutes; a socket that opened starts the count again.
export const RECONNECT_MS = 5000;
export const RECONNECT_MAX_MS = 5 * 60_000;

export function reconnectDelay(failures: number): number {
  return Math.min(RECONNECT_MAX_MS, RECONNECT_MS * 2 ** Math.max(0, failures));
}

// A server without the staff feed answers its route with the router's 404. That is remembered for
// the rest of the browser session, so no screen asks again on every load or keeps dialling a
// socket that cannot exist.
const MISSING_KEY = 'dorvex_feed_missing';

export function feedMissing(storage: Pick<Storage, 'getItem'> = sessionStorage): boolean {
  try {
    return storage.getItem(MISSING_KEY) === '1';
  } catch {
    return false;
  }
}

function rememberMissing(): void {
  try {
    sessionStorage.setItem(MISSING_KEY, '1');
  } catch {
    /* without storage the next load asks once more */
  }
}

export function feedSocketUrl(origin: string, token: string, deviceToken: string | null): string {
  const url = new URL('/api/v1/notifications/ws', origin);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  url.searchParams.set('token', token);
  if (deviceToken) url.searchParams.set('device_token', deviceToken);
  return url.toString();
}

// The bell's summary: loaded once, then replaced by every message of the staff-feed socket.
export function useStaffFeed() {
  const queryClient = useQueryClient();
  const missing = feedMissing();
  const summary = useQuery({
    queryKey: FEED_KEY,
    queryFn: async ({ signal }) => {
      try {
        return await api.get<NotificationSummary>('/notifications', { signal });
      } catch (e) {
        if (isMissingRoute(e)) rememberMissing();
        throw e;
      }
    },
    enabled: !missing,
    staleTime: Infinity,
    retry: false,
  });
  const absent = missing || isMissingRoute(summary.error);
  // The socket waits for the summary's answer, which tells whether the feed exists at all.
  const live = !absent && (summary.isSuccess || summary.isError);

  useEffect(() => {
    if (!live) return;
    let socket: WebSocket | null = null;
    let timer: number | undefined;
    let stopped = false;
    let failures = 0;

    const open = () => {
      const token = api.accessToken();
      if (!token || stopped) return;
      let opened = false;
      socket = new WebSocket(feedSocketUrl(window.location.origin, token, api.deviceToken()));
      socket.onopen = () => {
        opened = true;
        failures = 0;
      };
      socket.onmessage = (e: MessageEvent) => {
        let next: NotificationSummary;
        try {
          next = JSON.parse(String(e.data)) as NotificationSummary;
        } catch {
          return; /* a malformed push leaves the shown summary as it is */
        }
        const previous = queryClient.getQueryData<NotificationSummary>(FEED_KEY);
        queryClient.setQueryData(FEED_KEY, next);
        // Something new that waits for this user: a short notice besides the bell's count.
        for (const item of newItems(previous, next).slice(0, 3)) {
          notifications.show({ color: 'blue', title: item.title, message: item.subtitle, autoClose: 6000 });
        }
      };
      socket.onerror = () => socket?.close();
      socket.onclose = () => {
        if (stopped) return;
        // A socket that was up and dropped may mean the main computer is gone: ask /health. One
        // that never opened is only retried later; the API calls notice a lost server on their own.
        if (opened) void connection.probe();
        timer = window.setTimeout(open, reconnectDelay(opened ? 0 : failures));
        if (!opened) failures += 1;
      };
    };

    open();
    return () => {
      stopped = true;
      window.clearTimeout(timer);
      socket?.close();
    };
  }, [queryClient, live]);

  return summary.data;
}
