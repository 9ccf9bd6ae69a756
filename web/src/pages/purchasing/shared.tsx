import { Badge } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { inventoryKeys } from '../../api/inventory';
import { purchasingKeys } from '../../api/purchasing';
import { EmptyState } from '../../components/states';

export const ORDERS = 'inventory:purchase_orders:manage';
export const APPROVE = 'inventory:purchase_orders:approve';
export const MANAGE_ITEMS = 'inventory:items:manage';

// A purchasing write changes stock and bills: every purchasing and inventory screen refreshes.
export function useInvalidatePurchasing() {
  const queryClient = useQueryClient();
  return () =>
    Promise.all([
      queryClient.invalidateQueries({ queryKey: purchasingKeys.all }),
      queryClient.invalidateQueries({ queryKey: inventoryKeys.all }),
    ]);
}

const STATUS_COLORS: Record<string, string> = {
  REQUESTED: 'yellow',
  APPROVED: 'blue',
  REJECTED: 'red',
  PARTIAL_RECEIVED: 'orange',
  RECEIVED: 'green',
  OPEN: 'blue',
  PARTIAL: 'orange',
  PAID: 'green',
  VOIDED: 'gray',
};

const STATUS_LABELS: Record<string, string> = {
  REQUESTED: 'Requested',
  APPROVED: 'Approved',
  REJECTED: 'Rejected',
  PARTIAL_RECEIVED: 'Partly received',
  RECEIVED: 'Received',
  OPEN: 'Open',
  PARTIAL: 'Partly paid',
  PAID: 'Paid',
  VOIDED: 'Voided',
};

export function statusLabel(status: string): string {
  return STATUS_LABELS[status] ?? status;
}

export function StatusBadge({ status }: { status: string }) {
  return (
    <Badge variant="light" color={STATUS_COLORS[status] ?? 'gray'} style={{ textTransform: 'none', whiteSpace: 'nowrap' }} data-status={status}>
      {statusLabel(status)}
    </Badge>
  );
}

// Shown instead of a screen whose routes the user may not call: who can give access, never a
// bare refusal.
export function NeedsPermission({ what, permission }: { what: string; permission: string }) {
  return (
    <EmptyState title={`You cannot open ${what} yet`}>
      This needs the permission “{permission}”. An administrator who manages users and roles (Access → Users, Roles &amp;
      Permissions) can give it to you.
    </EmptyState>
  );
}

// Today as YYYY-MM-DD in the browser's time zone.
export function today(): string {
  const d = new Date();
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

// The day part of a date the server writes as midnight ("2026-03-01T00:00:00Z").
export function dayOf(value: string | null | undefined): string {
  return value ? value.slice(0, 10) : '';
}
