// Wrappers and answer shapes of the AI credit wallet: the balance (for assistant users), the
// ledger and top-ups (for holders of ai:credits:manage). Credits are whole numbers.
import { api } from './instance';

export const CREDIT_TYPES = ['TOPUP', 'USAGE'] as const;
export type CreditType = (typeof CREDIT_TYPES)[number];

export const CREDIT_TYPE_LABELS: Record<CreditType, string> = {
  TOPUP: 'Top-up',
  USAGE: 'Assistant use',
};

export interface CreditTransaction {
  id: string;
  type: CreditType | string;
  source: string;
  amount: number;
  balance_after: number;
  user_id: number | null;
  actor_id: number | null;
  thread_id: string | null;
  run_id: string | null;
  model: string;
  input_tokens: number;
  output_tokens: number;
  note: string;
  created_at: string;
}

export interface CreditTransactionRow extends CreditTransaction {
  user_name: string | null;
  user_email: string | null;
  actor_name: string | null;
  actor_email: string | null;
}

export interface CreditFilters {
  type?: CreditType | null;
  user_id?: number | null;
}

export interface CreditPage {
  transactions: CreditTransactionRow[];
  count: number;
}

// The server answers at most 200 rows a page.
export const CREDIT_PAGE = 50;

// The largest top-up the form offers: far beyond any real pack, and exact in a JSON number.
export const MAX_TOPUP = 1_000_000_000;

function query(params: Record<string, string | number | null | undefined>): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) {
    if (v === null || v === undefined || v === '') continue;
    q.set(k, String(v));
  }
  const s = q.toString();
  return s ? `?${s}` : '';
}

export const aiCreditsApi = {
  balance: (signal?: AbortSignal) => api.get<{ balance: number }>('/ai/credits/balance', { signal }).then((r) => r.balance),
  transactions: (filters: CreditFilters, page: { limit: number; offset: number }, signal?: AbortSignal): Promise<CreditPage> =>
    api
      .get<{ transactions: CreditTransactionRow[] | null; count: number }>(
        '/ai/credits/transactions' + query({ ...filters, limit: page.limit, offset: page.offset }),
        { signal },
      )
      .then((r) => ({ transactions: r.transactions ?? [], count: r.count })),
  topup: (body: { amount: number; note: string }) =>
    api.post<{ transaction: CreditTransaction; balance: number }>('/ai/credits/topup', body),
};

// Any top-up refreshes the whole family: the balance and every ledger page.
export const aiCreditsKeys = {
  all: ['ai-credits'] as const,
  balance: ['ai-credits', 'balance'] as const,
  latest: ['ai-credits', 'latest'] as const,
  transactions: (f: CreditFilters, offset: number) => ['ai-credits', 'transactions', f, offset] as const,
};

// A whole number of credits typed by a person: digits only (spaces and thousands separators
// allowed), greater than 0 and at most MAX_TOPUP. Anything else is refused with a reason.
export function parseCredits(text: string): { value: number } | { error: string } {
  const t = text.replace(/[\s,]/g, '');
  if (t === '') return { error: 'Enter the number of credits' };
  if (!/^\d+$/.test(t)) return { error: 'Credits are whole numbers, e.g. 5000' };
  const n = Number(t);
  if (n <= 0) return { error: 'Enter more than 0 credits' };
  if (n > MAX_TOPUP) return { error: `At most ${MAX_TOPUP.toLocaleString('en-US')} credits at once` };
  return { value: n };
}

export function formatCredits(n: number | null | undefined): string {
  if (n === null || n === undefined) return '—';
  return n.toLocaleString('en-US');
}
