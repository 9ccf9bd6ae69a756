import { SegmentedControl } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { useLocation, useNavigate } from 'react-router';
import { ACCOUNT_LABELS, cashbookKeys, type CashbookEntry } from '../../api/cashbook';

// The books of the Accounting section, offered as one switch at the top of each.
export function CashbookTabs() {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const tabs = [
    { value: '/dashboard/cashbook/entries', label: 'Cash Book' },
    { value: '/dashboard/cashbook/bank-book', label: 'Bank Book' },
    { value: '/dashboard/cashbook/petty-cash', label: 'Petty Cash' },
    { value: '/dashboard/cashbook/categories', label: 'Categories' },
  ];
  let path = pathname.replace(/\/+$/, '');
  if (path === '/dashboard/cashbook') path = '/dashboard/cashbook/entries';
  return (
    <SegmentedControl
      mb="md"
      data-testid="cashbook-tabs"
      value={tabs.some((t) => t.value === path) ? path : ''}
      onChange={(v) => navigate(v)}
      data={tabs}
    />
  );
}

// Every write refreshes everything that shows the cashbook.
export function useInvalidateCashbook() {
  const queryClient = useQueryClient();
  return () => queryClient.invalidateQueries({ queryKey: cashbookKeys.all });
}

export function accountLabel(account: string | undefined): string {
  return ACCOUNT_LABELS[(account ?? 'CASH') as keyof typeof ACCOUNT_LABELS] ?? 'Cash';
}

// The business date of an entry ("YYYY-MM-DD"), read from its midnight-UTC timestamp without any
// time-zone shift.
export function businessDate(e: Pick<CashbookEntry, 'entry_date'>): string {
  return e.entry_date.slice(0, 10);
}

// Today's business date on this computer.
export function today(): string {
  const d = new Date();
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}
