import { ApiError, OFFLINE_WRITE_MESSAGE, failureMessage } from '../api/client';

// The message to show for a failed call: the server's own words when it sent any, else `fallback`
// (screens such as sign-in have their own fallback text instead of the transport's message).
export function messageOf(err: unknown, fallback?: string): string {
  if (err instanceof ApiError) {
    if (err.message === OFFLINE_WRITE_MESSAGE) return err.message;
    const fromServer = failureMessage(err.data, '');
    if (fromServer) return fromServer;
    return fallback ?? err.message;
  }
  if (err instanceof Error && err.message) return fallback ?? err.message;
  return fallback ?? 'Something went wrong';
}

export function statusOf(err: unknown): number | null {
  return err instanceof ApiError ? err.status : null;
}
