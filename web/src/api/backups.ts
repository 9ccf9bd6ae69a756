// Local encrypted backups of the main computer (Settings → Backups).
import { api } from './instance';

export interface BackupInfo {
  name: string;
  kind: string;
  created_at: string;
  hotel_name: string;
  size: number;
}

export interface BackupStatus {
  last_success_at: string | null;
  last_attempt_at: string | null;
  last_error: string;
  running: boolean;
  phase: string;
  next_scheduled: string;
  disk_free_bytes: number;
  disk_low: boolean;
  overdue: boolean;
  available: boolean;
  folder: string;
}

export const backupKeys = {
  list: ['backups'] as const,
  status: ['backups', 'status'] as const,
};

export const backupsApi = {
  list: (signal?: AbortSignal) =>
    api
      .get<{ backups: BackupInfo[] | null; status: BackupStatus }>('/backups', { signal })
      .then((r) => ({ backups: r.backups ?? [], status: r.status })),
  status: (signal?: AbortSignal) => api.get<BackupStatus>('/backups/status', { signal }),
  // 201 with the new backup, or 202 ({ running: true }) when it takes longer: the status follows.
  create: () => api.post<BackupInfo | { running: true }>('/backups'),
  remove: (name: string) => api.delete<{ deleted: string }>(`/backups/${encodeURIComponent(name)}`),
  key: () => api.get<{ backup_key: string }>('/backups/key'),
};

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatBytes(n: number): string {
  let v = n;
  let u = 0;
  while (v >= 1024 && u < UNITS.length - 1) {
    v /= 1024;
    u += 1;
  }
  return `${u === 0 ? v : v.toFixed(v < 10 ? 1 : 0)} ${UNITS[u]}`;
}

export const PHASE_LABELS: Record<string, string> = {
  dump: 'Copying the database…',
  write: 'Encrypting and writing the file…',
  check: 'Checking the new backup…',
};

// The last error in words staff can act on; the text itself stays visible beside it.
export function plainError(text: string): string {
  if (!text) return '';
  if (text.startsWith('not enough free disk space')) return 'The disk is almost full. Free some space, then back up again.';
  if (text.startsWith('backup tools')) return 'The database tools needed for backups were not found on this computer.';
  if (text.startsWith('pg_dump')) return 'The database could not be copied.';
  if (text.startsWith('check of the new backup failed')) return 'The new backup failed its check and was not kept.';
  return 'The last backup did not finish.';
}
