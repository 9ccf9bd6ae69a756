import { ApiClient } from './client';
import { Connection } from './connection';

export const connection = new Connection({
  fetch: (input, init) => window.fetch(input, init),
  healthUrl: () => window.location.origin + '/health',
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (h) => window.clearTimeout(h as number),
  now: () => new Date(),
});

export const api = new ApiClient({
  fetch: (input, init) => window.fetch(input, init),
  storage: window.localStorage,
  origin: () => window.location.origin,
  navigate: (path) => window.location.assign(path),
  currentPath: () => window.location.pathname,
  connection,
});
