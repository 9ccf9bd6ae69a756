import { formatMoney } from '../../lib/format';

// A bill's balance as staff read it: what the guest still owes, what the hotel holds in credit,
// or settled.
export function balanceText(balance: number | string | null | undefined): string {
  const n = Number(balance ?? 0);
  if (!Number.isFinite(n) || n === 0) return `${formatMoney(0)} settled`;
  if (n > 0) return `${formatMoney(n)} owed`;
  return `${formatMoney(-n)} in credit`;
}

export const paymentStatusColor: Record<string, string> = {
  'Full Paid': 'green',
  'Partial Paid': 'yellow',
  'Non Paid': 'red',
  Voided: 'gray',
};
