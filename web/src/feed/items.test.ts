import { describe, expect, it } from 'vitest';
import type { NotificationItem } from '../api/types';
import { itemPath, newItems } from './items';

const item = (type: string, id: string, link_path: string): NotificationItem => ({
  id,
  type,
  title: 't',
  subtitle: 's',
  reference_id: id,
  created_at: '2030-01-01T00:00:00Z',
  link_path,
});

describe('feed items', () => {
  it('opens a reservation itself and other kinds at their screen', () => {
    expect(itemPath(item('reservation_approval', 'r1', '/dashboard/reservations/list'))).toBe(
      '/dashboard/reservations/list/r1',
    );
    expect(itemPath(item('supplier_bill', 'b1', '/dashboard/accounting/supplier-bills'))).toBe(
      '/dashboard/accounting/supplier-bills',
    );
  });
  it('announces only what the previous summary did not have', () => {
    const a = item('requisition', 'a', '/x');
    const b = item('requisition', 'b', '/x');
    expect(newItems(undefined, { total_count: 1, items: [a] })).toEqual([]);
    expect(newItems({ total_count: 1, items: [a] }, { total_count: 2, items: [b, a] })).toEqual([b]);
  });
});
