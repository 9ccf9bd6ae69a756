import type { NotificationItem, NotificationSummary } from '../api/types';

// Where an item of the bell leads: a reservation waiting for approval opens that reservation;
// every other kind opens the screen its link names.
export function itemPath(item: NotificationItem): string {
  if (item.type === 'reservation_approval' && item.link_path && item.reference_id) {
    return `${item.link_path}/${item.reference_id}`;
  }
  return item.link_path;
}

export function itemKey(item: NotificationItem): string {
  return `${item.type}:${item.id}`;
}

// Items of `next` that `previous` did not have (nothing for the first summary, which only says
// what was already waiting).
export function newItems(previous: NotificationSummary | undefined, next: NotificationSummary): NotificationItem[] {
  if (!previous) return [];
  const seen = new Set(previous.items.map(itemKey));
  return next.items.filter((item) => !seen.has(itemKey(item)));
}
