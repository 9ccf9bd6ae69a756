import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { api, connection } from '../api/instance';
import type { NotificationSummary } from '../api/types';

export const FEED_KEY = ['notifications'] as const;
const RECONNECT_MS = 5000;

export function feedSocketUrl(origin: string, token: string, deviceToken: string | null): string {
  const url = new URL('/api/v1/notifications/ws', origin);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  url.searchParams.set('token', token);
  if (deviceToken) url.searchParams.set('device_token', deviceToken);
  return url.toString();
}

// The bell's summary: loaded once, then replaced by every message of the staff-feed socket.
// The socket reopens 5 s after it closes, with whatever access token is stored by then.
export function useStaffFeed() {
  const queryClient = useQueryClient();
  const summary = useQuery({
    queryKey: FEED_KEY,
    queryFn: ({ signal }) => api.get<NotificationSummary>('/notifications', { signal }),
    staleTime: Infinity,
    retry: false,
  });

  useEffect(() => {
    let socket: WebSocket | null = null;
    let timer: number | undefined;
    let stopped = false;

    const open = () => {
      const token = api.accessToken();
      if (!token || stopped) return;
      socket = new WebSocket(feedSocketUrl(window.location.origin, token, api.deviceToken()));
      socket.onmessage = (e: MessageEvent) => {
        try {
          queryClient.setQueryData(FEED_KEY, JSON.parse(String(e.data)) as NotificationSummary);
        } catch {
          /* a malformed push leaves the shown summary as it is */
        }
      };
      socket.onerror = () => socket?.close();
      socket.onclose = () => {
        if (stopped) return;
        void connection.probe();
        timer = window.setTimeout(open, RECONNECT_MS);
      };
    };

    open();
    return () => {
      stopped = true;
      window.clearTimeout(timer);
      socket?.close();
    };
  }, [queryClient]);

  return summary.data;
}
