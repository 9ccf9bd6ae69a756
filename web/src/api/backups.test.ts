import { describe, expect, it } from 'vitest';
import { formatBytes, plainError } from './backups';

describe('backups', () => {
  it('formats sizes', () => {
    expect(formatBytes(512)).toBe('512 B');
    expect(formatBytes(1536)).toBe('1.5 KB');
    expect(formatBytes(734 * 1024 * 1024)).toBe('734 MB');
  });
  it('explains errors in plain words', () => {
    expect(plainError('')).toBe('');
    expect(plainError('not enough free disk space for a backup (100 MB left)')).toMatch(/disk is almost full/);
    expect(plainError('pg_dump: connection refused')).toMatch(/could not be copied/);
  });
});
