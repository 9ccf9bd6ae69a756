// Whether the main computer answers. The API client marks the connection lost; a probe of /health
// every few seconds brings it back, and listeners (the query cache) reload what the screen shows.

export interface ConnectionState {
  offline: boolean;
  since: Date | null;
}

export interface ConnectionDeps {
  fetch: typeof fetch;
  healthUrl: () => string;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  now: () => Date;
}

export const PROBE_INTERVAL_MS = 3000;
export const PROBE_TIMEOUT_MS = 4000;

// Gateway answers mean a proxy or the host is up but the server behind it is not.
export const LOST_STATUSES = new Set([502, 503, 504]);

export class Connection {
  private state: ConnectionState = { offline: false, since: null };
  private probeTimer: unknown = null;
  private probing = false;
  private readonly listeners = new Set<(s: ConnectionState) => void>();
  private readonly onlineListeners = new Set<() => void>();

  constructor(private readonly deps: ConnectionDeps) {}

  get offline(): boolean {
    return this.state.offline;
  }

  snapshot(): ConnectionState {
    return this.state;
  }

  subscribe(listener: (s: ConnectionState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Called once each time the connection comes back.
  onBackOnline(listener: () => void): () => void {
    this.onlineListeners.add(listener);
    return () => this.onlineListeners.delete(listener);
  }

  markLost(): void {
    if (!this.state.offline) {
      this.setState({ offline: true, since: this.deps.now() });
    }
    this.scheduleProbe();
  }

  private scheduleProbe(): void {
    if (this.probeTimer !== null || this.probing) return;
    this.probeTimer = this.deps.setTimeout(() => {
      this.probeTimer = null;
      void this.probe();
    }, PROBE_INTERVAL_MS);
  }

  // Asks /health once; overlapping probes are not started.
  async probe(): Promise<boolean> {
    if (this.probing) return !this.state.offline;
    this.probing = true;
    const controller = new AbortController();
    const limit = this.deps.setTimeout(() => controller.abort(), PROBE_TIMEOUT_MS);
    let ok = false;
    try {
      const res = await this.deps.fetch(this.deps.healthUrl(), {
        cache: 'no-store',
        signal: controller.signal,
      });
      ok = !LOST_STATUSES.has(res.status);
    } catch {
      ok = false;
    } finally {
      this.deps.clearTimeout(limit);
      this.probing = false;
    }
    if (ok) {
      if (this.state.offline) {
        this.setState({ offline: false, since: null });
        for (const l of [...this.onlineListeners]) l();
      }
    } else {
      this.markLost();
    }
    return ok;
  }

  private setState(next: ConnectionState): void {
    this.state = next;
    for (const l of [...this.listeners]) l(next);
  }
}
