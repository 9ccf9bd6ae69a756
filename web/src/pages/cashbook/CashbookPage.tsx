import {
  Badge,
  Button,
  Card,
  Group,
  Paper,
  Select,
  SimpleGrid,
  Skeleton,
  Stack,
  Text,
  TextInput,
  Tooltip,
} from '@mantine/core';
import { keepPreviousData, useMutation, useQuery } from '@tanstack/react-query';
import { IconArrowsExchange, IconLock, IconMinus, IconPlus, IconRefresh } from '@tabler/icons-react';
import { lazy, Suspense, useState } from 'react';
import {
  ACCOUNTS,
  ACCOUNT_LABELS,
  ENTRY_PAGE,
  cashbookApi,
  cashbookKeys,
  type Account,
  type CashbookEntry,
  type CashbookSummary,
  type EntryFilters,
  type EntryType,
  type Money,
} from '../../api/cashbook';
import { DataTable, type Column } from '../../components/DataTable';
import { ErrorState, PageHeader } from '../../components/states';
import { formatDate, formatMoney } from '../../lib/format';
import { EntryModal, TransferModal } from './EntryModals';
import { CashbookTabs, accountLabel, businessDate, useInvalidateCashbook } from './shared';
import { posApi } from '../../api/pos';
import { toastError, toastSuccess } from '../../lib/toast';

// The chart library loads with this screen only.
const SummaryChart = lazy(() => import('./SummaryChart'));

const BOOKS: Record<string, { title: string; description: string }> = {
  ALL: { title: 'Cash Book', description: 'Money in and out of every account, with transfers between them.' },
  BANK: { title: 'Bank Book', description: 'Money in and out of the bank account.' },
  PETTY_CASH: { title: 'Petty Cash', description: 'Money in and out of the petty-cash box.' },
};

function negative(v: Money): boolean {
  return String(v).trim().startsWith('-');
}

function Figure({
  label,
  value,
  testId,
  tone,
  size = 'lg',
}: {
  label: string;
  value: Money | undefined;
  testId: string;
  tone?: 'in' | 'out';
  size?: 'sm' | 'lg';
}) {
  const color = value === undefined ? undefined : tone === 'in' ? 'teal' : tone === 'out' ? 'red' : negative(value) ? 'red' : undefined;
  return (
    <div>
      <Text size="xs" tt="uppercase" fw={700} c="dimmed">
        {label}
      </Text>
      {value === undefined ? (
        <Skeleton h={24} mt={4} w={120} />
      ) : (
        <Text fz={size} fw={700} ff="monospace" c={color} data-testid={testId} style={{ whiteSpace: 'nowrap' }}>
          {formatMoney(value)}
        </Text>
      )}
    </div>
  );
}

function AccountCard({ account, summary }: { account: Account; summary: CashbookSummary | undefined }) {
  const key = account === 'PETTY_CASH' ? 'petty_cash' : account.toLowerCase();
  const pick = (part: string) => (summary ? (summary as unknown as Record<string, Money>)[`${key}_${part}`] : undefined);
  const id = account.toLowerCase().replace('_', '-');
  return (
    <Card withBorder padding="md" data-testid={`account-${id}`}>
      <Text fw={600} mb="xs">
        {ACCOUNT_LABELS[account]}
      </Text>
      <Group justify="space-between" gap="xs" wrap="wrap">
        <Figure label="In" value={pick('income')} testId={`${id}-income`} tone="in" size="sm" />
        <Figure label="Out" value={pick('expense')} testId={`${id}-expense`} tone="out" size="sm" />
        <Figure label="Balance" value={pick('balance')} testId={`${id}-balance`} size="sm" />
      </Group>
    </Card>
  );
}

function SummaryPanel({ from, to }: { from: string | null; to: string | null }) {
  const summary = useQuery({
    queryKey: cashbookKeys.summary(from, to),
    queryFn: ({ signal }) => cashbookApi.summary({ from, to }, signal),
  });
  if (summary.error) return <ErrorState error={summary.error} onRetry={() => void summary.refetch()} />;
  const s = summary.data;
  return (
    <Stack gap="md" mb="lg" data-testid="cashbook-summary">
      <Paper withBorder p="md">
        <SimpleGrid cols={{ base: 1, xs: 2, md: 4 }}>
          <Figure label="Income" value={s?.total_income} testId="total-income" tone="in" />
          <Figure label="Expense" value={s?.total_expense} testId="total-expense" tone="out" />
          <Figure label="Net" value={s?.net_balance} testId="net-balance" />
          <div>
            <Text size="xs" tt="uppercase" fw={700} c="dimmed">
              Entries
            </Text>
            <Text fz="lg" fw={700} data-testid="entry-count">
              {s ? s.entry_count : '…'}
            </Text>
          </div>
        </SimpleGrid>
        <Text size="xs" c="dimmed" mt="xs">
          Income and expense leave out transfers between accounts; the balances include them.
        </Text>
      </Paper>
      <SimpleGrid cols={{ base: 1, sm: 3 }}>
        {ACCOUNTS.map((a) => (
          <AccountCard key={a} account={a} summary={s} />
        ))}
      </SimpleGrid>
      {s && (
        <Paper withBorder p="md">
          <Suspense fallback={<Skeleton h={220} />}>
            <SummaryChart summary={s} />
          </Suspense>
        </Paper>
      )}
    </Stack>
  );
}

function EntryBadges({ e }: { e: CashbookEntry }) {
  return (
    <Group gap={4} wrap="nowrap">
      {e.is_auto && (
        <Tooltip label="Written by the system; it cannot be edited here">
          <Badge size="xs" variant="light" color="grape" leftSection={<IconLock size={10} />} data-testid="auto-badge">
            Automatic
          </Badge>
        </Tooltip>
      )}
      {e.is_transfer && (
        <Badge size="xs" variant="light" color="blue">
          Transfer
        </Badge>
      )}
    </Group>
  );
}

// Recomputes today's automatic entries at once (they also follow each payment, order and receipt
// by themselves within moments).
function RefreshNowButton() {
  const invalidate = useInvalidateCashbook();
  const refresh = useMutation({
    mutationFn: () => posApi.refreshCashbook(),
    onSuccess: () => toastSuccess("Today's automatic entries are up to date."),
    onError: (e) => toastError(e, 'Not refreshed'),
    onSettled: () => invalidate(),
  });
  return (
    <Button leftSection={<IconRefresh size={16} />} variant="default" loading={refresh.isPending} onClick={() => refresh.mutate()} data-testid="cashbook-refresh">
      Refresh now
    </Button>
  );
}

export default function CashbookPage({ account }: { account?: Account }) {
  const book = BOOKS[account ?? 'ALL'] ?? BOOKS.ALL!;
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [type, setType] = useState<string | null>(null);
  const [accountFilter, setAccountFilter] = useState<string | null>(account ?? null);
  const [categoryId, setCategoryId] = useState<string | null>(null);
  const [page, setPage] = useState(1);
  const [adding, setAdding] = useState<EntryType | null>(null);
  const [transferring, setTransferring] = useState(false);

  // A book opened from the sidebar shows its own account.
  const [bookFor, setBookFor] = useState(account);
  if (bookFor !== account) {
    setBookFor(account);
    setAccountFilter(account ?? null);
    setPage(1);
  }

  const validDate = (d: string) => (/^\d{4}-\d{2}-\d{2}$/.test(d) ? d : null);
  const range = { from: validDate(from), to: validDate(to) };
  const rangeBackwards = range.from !== null && range.to !== null && range.from > range.to;
  const filters: EntryFilters = { ...range, type, account_type: accountFilter, category_id: categoryId };
  const offset = (page - 1) * ENTRY_PAGE;

  const categories = useQuery({ queryKey: cashbookKeys.categories, queryFn: ({ signal }) => cashbookApi.categories(signal) });
  const entries = useQuery({
    queryKey: cashbookKeys.entries(filters, offset),
    queryFn: ({ signal }) => cashbookApi.entries(filters, { limit: ENTRY_PAGE, offset }, signal),
    placeholderData: keepPreviousData,
    enabled: !rangeBackwards,
  });
  const refilter = <T,>(set: (v: T) => void) => (v: T) => {
    set(v);
    setPage(1);
  };

  const columns: Column<CashbookEntry>[] = [
    {
      key: 'number',
      header: 'No.',
      sortValue: (e) => e.entry_number,
      render: (e) => (
        <Text size="sm" ff="monospace">
          {e.entry_number}
        </Text>
      ),
    },
    { key: 'date', header: 'Date', sortValue: (e) => businessDate(e), render: (e) => formatDate(businessDate(e)) },
    {
      key: 'description',
      header: 'Description',
      render: (e) => (
        <div>
          <Group gap={6} wrap="nowrap">
            <Text size="sm">{e.description}</Text>
            <EntryBadges e={e} />
          </Group>
          <Text size="xs" c="dimmed">
            {e.category?.name ?? '—'}
            {e.reference ? ` · Ref ${e.reference}` : ''}
          </Text>
        </div>
      ),
    },
    {
      key: 'account',
      header: 'Account',
      sortValue: (e) => accountLabel(e.account_type),
      render: (e) => <Badge variant="default" radius="sm">{accountLabel(e.account_type)}</Badge>,
    },
    {
      key: 'in',
      header: 'In',
      align: 'right',
      sortValue: (e) => (e.type === 'INCOME' ? Number(e.amount) : 0),
      render: (e) =>
        e.type === 'INCOME' ? (
          <Text size="sm" ff="monospace" c="teal">
            {formatMoney(e.amount)}
          </Text>
        ) : null,
    },
    {
      key: 'out',
      header: 'Out',
      align: 'right',
      sortValue: (e) => (e.type === 'EXPENSE' ? Number(e.amount) : 0),
      render: (e) =>
        e.type === 'EXPENSE' ? (
          <Text size="sm" ff="monospace" c="red">
            {formatMoney(e.amount)}
          </Text>
        ) : null,
    },
  ];

  const categoryOptions = (categories.data ?? []).map((c) => ({
    value: c.id,
    label: `${c.name} (${c.type === 'INCOME' ? 'income' : 'expense'})`,
  }));

  return (
    <>
      <PageHeader
        title={book.title}
        description={book.description}
        actions={
          <>
            <Button leftSection={<IconPlus size={16} />} color="teal" onClick={() => setAdding('INCOME')}>
              Add income
            </Button>
            <Button leftSection={<IconMinus size={16} />} color="red" onClick={() => setAdding('EXPENSE')}>
              Add expense
            </Button>
            <Button leftSection={<IconArrowsExchange size={16} />} variant="default" onClick={() => setTransferring(true)}>
              Transfer
            </Button>
            <RefreshNowButton />
          </>
        }
      />
      <CashbookTabs />
      <Paper withBorder p="md" mb="md">
        <Group align="flex-end" wrap="wrap" gap="sm" data-testid="cashbook-filters">
          <TextInput label="From" type="date" value={from} onChange={(e) => refilter(setFrom)(e.currentTarget.value)} />
          <TextInput
            label="To"
            type="date"
            value={to}
            onChange={(e) => refilter(setTo)(e.currentTarget.value)}
            error={rangeBackwards ? 'Ends before it starts' : undefined}
          />
          <Select
            label="Type"
            placeholder="Income and expense"
            clearable
            data={[
              { value: 'INCOME', label: 'Income' },
              { value: 'EXPENSE', label: 'Expense' },
            ]}
            value={type}
            onChange={refilter(setType)}
            w={210}
          />
          <Select
            label="Account"
            placeholder="All accounts"
            clearable
            data={ACCOUNTS.map((a) => ({ value: a, label: ACCOUNT_LABELS[a] }))}
            value={accountFilter}
            onChange={refilter(setAccountFilter)}
            w={170}
          />
          <Select
            label="Category"
            placeholder="All categories"
            clearable
            searchable
            data={categoryOptions}
            value={categoryId}
            onChange={refilter(setCategoryId)}
            w={260}
          />
          {(from || to || type || categoryId || accountFilter !== (account ?? null)) && (
            <Button
              variant="subtle"
              onClick={() => {
                setFrom('');
                setTo('');
                setType(null);
                setCategoryId(null);
                setAccountFilter(account ?? null);
                setPage(1);
              }}
            >
              Clear filters
            </Button>
          )}
        </Group>
      </Paper>
      <SummaryPanel from={rangeBackwards ? null : range.from} to={rangeBackwards ? null : range.to} />
      <DataTable
        testId="cashbook-entries"
        rows={entries.data?.entries}
        columns={columns}
        rowKey={(e) => e.id}
        loading={entries.isPending && !rangeBackwards}
        error={entries.error}
        onRetry={() => void entries.refetch()}
        searchText={(e) => `${e.entry_number} ${e.description} ${e.reference} ${e.category?.name ?? ''}`}
        searchPlaceholder="Search this page by number, description or reference"
        emptyTitle="No entries"
        emptyHint="Entries you add, transfers and the day's automatic entries appear here."
        server={{ total: entries.data?.total ?? 0, page, pageSize: ENTRY_PAGE, onPage: setPage, noun: 'entries' }}
      />
      <EntryModal type={adding} account={account ?? 'CASH'} onClose={() => setAdding(null)} />
      <TransferModal opened={transferring} onClose={() => setTransferring(false)} />
    </>
  );
}
