// Wrappers and answer shapes of the cashbook routes: categories, entries, transfers and the
// summary. Money arrives as JSON numbers; it is formatted, never summed, on the client.
import { query } from './client';
import { api } from './instance';

export type Money = number | string;

export const ENTRY_TYPES = ['INCOME', 'EXPENSE'] as const;
export type EntryType = (typeof ENTRY_TYPES)[number];

export const ACCOUNTS = ['CASH', 'BANK', 'PETTY_CASH'] as const;
export type Account = (typeof ACCOUNTS)[number];

export const ACCOUNT_LABELS: Record<Account, string> = {
  CASH: 'Cash',
  BANK: 'Bank',
  PETTY_CASH: 'Petty Cash',
};

export interface CashbookCategory {
  id: string;
  name: string;
  type: EntryType | string;
  code: string;
  is_active: boolean;
  is_system: boolean;
  created_at?: string;
  updated_at?: string;
}

export interface CashbookEntry {
  id: string;
  entry_number: string;
  category_id: string;
  type: EntryType | string;
  // Absent on old rows, which count as cash.
  account_type?: Account | string;
  amount: Money;
  description: string;
  reference: string;
  // Midnight UTC of the business date.
  entry_date: string;
  notes: string;
  created_by: number | null;
  is_auto: boolean;
  is_transfer: boolean;
  scheduler_ref?: string;
  category?: CashbookCategory;
  created_at?: string;
}

export interface CashbookSummary {
  total_income: Money;
  total_expense: Money;
  net_balance: Money;
  entry_count: number;
  cash_income: Money;
  cash_expense: Money;
  cash_balance: Money;
  bank_income: Money;
  bank_expense: Money;
  bank_balance: Money;
  petty_cash_income: Money;
  petty_cash_expense: Money;
  petty_cash_balance: Money;
}

export interface TransferResult {
  transfer_ref: string;
  debit_entry: CashbookEntry;
  credit_entry: CashbookEntry;
}

export interface EntryFilters {
  from?: string | null;
  to?: string | null;
  type?: string | null;
  account_type?: string | null;
  category_id?: string | null;
}

export interface EntryInput {
  category_id: string;
  type: EntryType;
  account_type: Account;
  amount: number;
  description: string;
  reference: string;
  entry_date: string;
  notes: string;
}

export interface TransferInput {
  from_account: Account;
  to_account: Account;
  amount: number;
  description: string;
  transfer_date: string;
  notes: string;
}


// The server pages entries at 200 rows at most.
export const ENTRY_PAGE = 200;

export interface EntryPage {
  entries: CashbookEntry[];
  total: number;
}

export const cashbookApi = {
  categories: (signal?: AbortSignal) =>
    api
      .get<{ categories: CashbookCategory[] | null; count: number; total: number }>('/cashbook/categories', { signal })
      .then((r) => r.categories ?? []),
  createCategory: (body: { name: string; code: string; type: EntryType }) =>
    api.post<CashbookCategory>('/cashbook/categories', body),

  entries: (filters: EntryFilters, page: { limit: number; offset: number }, signal?: AbortSignal): Promise<EntryPage> =>
    api
      .get<{ entries: CashbookEntry[] | null; count: number; total: number }>(
        '/cashbook/entries' + query({ ...filters, limit: page.limit, offset: page.offset }),
        { signal },
      )
      .then((r) => ({ entries: r.entries ?? [], total: r.total })),
  createEntry: (body: EntryInput) => api.post<CashbookEntry>('/cashbook/entries', body),
  transfer: (body: TransferInput) => api.post<TransferResult>('/cashbook/transfer', body),
  summary: (range: { from?: string | null; to?: string | null }, signal?: AbortSignal) =>
    api.get<CashbookSummary>('/cashbook/summary' + query(range), { signal }),
};

// Query keys: any write invalidates the whole 'cashbook' family, so the list, the summary and
// the chart never disagree.
export const cashbookKeys = {
  all: ['cashbook'] as const,
  categories: ['cashbook', 'categories'] as const,
  entries: (f: EntryFilters, offset: number) => ['cashbook', 'entries', f, offset] as const,
  summary: (from: string | null, to: string | null) => ['cashbook', 'summary', from, to] as const,
};
