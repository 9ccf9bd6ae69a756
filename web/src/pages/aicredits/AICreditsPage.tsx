import {
  Alert,
  Badge,
  Button,
  CloseButton,
  Group,
  Modal,
  Pagination,
  Paper,
  ScrollArea,
  Select,
  Skeleton,
  Stack,
  Table,
  Text,
  TextInput,
  Textarea,
  Title,
  UnstyledButton,
} from '@mantine/core';
import { useForm } from '@mantine/form';
import { useMediaQuery } from '@mantine/hooks';
import { keepPreviousData, useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconAlertTriangle, IconPlus } from '@tabler/icons-react';
import { useState } from 'react';
import {
  aiCreditsApi,
  aiCreditsKeys,
  CREDIT_PAGE,
  CREDIT_TYPE_LABELS,
  CREDIT_TYPES,
  formatCredits,
  parseCredits,
  type CreditFilters,
  type CreditTransactionRow,
  type CreditType,
} from '../../api/aicredits';
import { useSession } from '../../auth/session';
import { CARDS_QUERY } from '../../components/DataTable';
import { ServerError } from '../../components/modalForm';
import { EmptyState, ErrorState, PageHeader } from '../../components/states';
import { formatDateTime } from '../../lib/format';
import { toastSuccess } from '../../lib/toast';

// The balance as the caller may read it: assistant users ask the wallet itself; a holder of the
// ledger alone reads the balance after its newest row (0 before the first row).
function useWalletBalance() {
  const { can } = useSession();
  const direct = can('ai:assistant:use');
  const balance = useQuery({
    queryKey: aiCreditsKeys.balance,
    queryFn: ({ signal }) => aiCreditsApi.balance(signal),
    enabled: direct,
  });
  const latest = useQuery({
    queryKey: aiCreditsKeys.latest,
    queryFn: ({ signal }) => aiCreditsApi.transactions({}, { limit: 1, offset: 0 }, signal).then((p) => p.transactions[0]?.balance_after ?? 0),
    enabled: !direct,
  });
  return direct ? balance : latest;
}

function BalanceCard({ onTopUp }: { onTopUp: () => void }) {
  const balance = useWalletBalance();
  const value = balance.data;
  return (
    <Paper withBorder p="lg" mb="md">
      <Group justify="space-between" align="center" wrap="wrap">
        <div>
          <Text size="sm" c="dimmed">
            Credits available
          </Text>
          {balance.isPending ? (
            <Skeleton height={36} width={160} mt={4} />
          ) : balance.isError ? (
            <ErrorState error={balance.error} onRetry={() => void balance.refetch()} />
          ) : (
            <Title order={1} c={value !== undefined && value < 0 ? 'red' : undefined} data-testid="ai-balance">
              {formatCredits(value)}
            </Title>
          )}
        </div>
        <Button leftSection={<IconPlus size={16} />} onClick={onTopUp}>
          Top up credits
        </Button>
      </Group>
      {value !== undefined && value < 0 && (
        <Alert color="red" mt="md" icon={<IconAlertTriangle size={18} />}>
          The assistant has used more credits than were added. Its use is never stopped for lack of credits; a top-up
          settles the difference.
        </Alert>
      )}
    </Paper>
  );
}

interface TopUpForm {
  amount: string;
  note: string;
}

// Two steps: the amount and note, then a confirmation that names the amount and the balance it
// leads to. Nothing is sent before the confirmation.
function TopUpModal({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const queryClient = useQueryClient();
  const balance = useWalletBalance();
  const [review, setReview] = useState<{ amount: number; note: string } | null>(null);
  const form = useForm<TopUpForm>({
    initialValues: { amount: '', note: '' },
    validate: {
      amount: (v) => {
        const p = parseCredits(v);
        return 'error' in p ? p.error : null;
      },
    },
  });
  const close = () => {
    save.reset();
    setReview(null);
    form.reset();
    onClose();
  };
  const save = useMutation({
    mutationFn: (v: { amount: number; note: string }) => aiCreditsApi.topup(v),
    onSuccess: (r) => {
      toastSuccess(`${formatCredits(r.transaction.amount)} credits added. The balance is now ${formatCredits(r.balance)}.`);
      close();
    },
    onSettled: () => queryClient.invalidateQueries({ queryKey: aiCreditsKeys.all }),
  });
  const before = balance.data;
  return (
    <Modal opened={opened} onClose={close} title={review ? 'Confirm the top-up' : 'Top up AI credits'}>
      {review ? (
        <Stack>
          <ServerError mutation={save} />
          <Text size="sm">
            Add <b data-testid="topup-confirm-amount">{formatCredits(review.amount)}</b> credits to the wallet?
          </Text>
          {before !== undefined && (
            <Text size="sm" c="dimmed">
              The balance goes from {formatCredits(before)} to {formatCredits(before + review.amount)}. A top-up cannot be
              undone; it stays in the ledger.
            </Text>
          )}
          {review.note && <Text size="sm">Note: {review.note}</Text>}
          <Group justify="flex-end">
            <Button variant="default" onClick={() => setReview(null)} disabled={save.isPending}>
              Back
            </Button>
            <Button data-autofocus loading={save.isPending} onClick={() => save.mutate(review)}>
              Add {formatCredits(review.amount)} credits
            </Button>
          </Group>
        </Stack>
      ) : (
        <form
          noValidate
          onSubmit={form.onSubmit((v) => {
            const p = parseCredits(v.amount);
            if ('value' in p) setReview({ amount: p.value, note: v.note.trim() });
          })}
        >
          <Stack>
            <TextInput
              label="Credits to add"
              placeholder="5000"
              inputMode="numeric"
              withAsterisk
              data-autofocus
              {...form.getInputProps('amount')}
            />
            <Textarea label="Note" placeholder="Invoice or pack reference" autosize minRows={2} {...form.getInputProps('note')} />
            <Group justify="flex-end">
              <Button variant="default" onClick={close}>
                Cancel
              </Button>
              <Button type="submit">Review</Button>
            </Group>
          </Stack>
        </form>
      )}
    </Modal>
  );
}

function who(t: CreditTransactionRow): { name: string; email: string | null; id: number | null } {
  if (t.type === 'TOPUP') return { name: t.actor_name ?? (t.actor_id ? `User #${t.actor_id}` : '—'), email: t.actor_email, id: null };
  return { name: t.user_name ?? (t.user_id ? `User #${t.user_id}` : '—'), email: t.user_email, id: t.user_id };
}

function AmountText({ t }: { t: CreditTransactionRow }) {
  return (
    <Text size="sm" ff="monospace" c={t.amount >= 0 ? 'teal' : 'red'}>
      {t.amount > 0 ? '+' : ''}
      {formatCredits(t.amount)}
    </Text>
  );
}

function Details({ t }: { t: CreditTransactionRow }) {
  const parts: string[] = [];
  if (t.type === 'USAGE') {
    if (t.model) parts.push(t.model);
    parts.push(`${formatCredits(t.input_tokens)} in / ${formatCredits(t.output_tokens)} out tokens`);
  }
  return (
    <div>
      {parts.length > 0 && <Text size="sm">{parts.join(' · ')}</Text>}
      {t.note && (
        <Text size="xs" c="dimmed">
          {t.note}
        </Text>
      )}
      {t.run_id && (
        <Text size="xs" c="dimmed" ff="monospace">
          run {t.run_id}
        </Text>
      )}
    </div>
  );
}

function Person({ t, onFilter }: { t: CreditTransactionRow; onFilter: (id: number, name: string) => void }) {
  const p = who(t);
  const label = (
    <div>
      <Text size="sm">{p.name}</Text>
      {p.email && (
        <Text size="xs" c="dimmed">
          {p.email}
        </Text>
      )}
    </div>
  );
  if (p.id === null) return label;
  const id = p.id;
  return (
    <UnstyledButton onClick={() => onFilter(id, p.name)} title="Show only this person's assistant use">
      {label}
    </UnstyledButton>
  );
}

function TransactionCards({ rows, onFilter }: { rows: CreditTransactionRow[]; onFilter: (id: number, name: string) => void }) {
  return (
    <Stack gap="sm">
      {rows.map((t) => (
        <Paper key={t.id} withBorder p="sm" data-testid="credit-row">
          <Group justify="space-between" wrap="nowrap">
            <Badge variant="light" color={t.type === 'TOPUP' ? 'teal' : 'grape'}>
              {CREDIT_TYPE_LABELS[t.type as CreditType] ?? t.type}
            </Badge>
            <AmountText t={t} />
          </Group>
          <Text size="xs" c="dimmed" mt={4}>
            {formatDateTime(t.created_at)} · balance after {formatCredits(t.balance_after)}
          </Text>
          <Group mt="xs" justify="space-between" align="flex-start" wrap="wrap">
            <Person t={t} onFilter={onFilter} />
            <Details t={t} />
          </Group>
        </Paper>
      ))}
    </Stack>
  );
}

function TransactionTable({ rows, onFilter }: { rows: CreditTransactionRow[]; onFilter: (id: number, name: string) => void }) {
  return (
    <ScrollArea type="auto">
      <Table striped highlightOnHover verticalSpacing="sm" miw={760}>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>When</Table.Th>
            <Table.Th>Type</Table.Th>
            <Table.Th>Who</Table.Th>
            <Table.Th>Details</Table.Th>
            <Table.Th style={{ textAlign: 'right' }}>Credits</Table.Th>
            <Table.Th style={{ textAlign: 'right' }}>Balance after</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {rows.map((t) => (
            <Table.Tr key={t.id} data-testid="credit-row">
              <Table.Td>
                <Text size="sm">{formatDateTime(t.created_at)}</Text>
              </Table.Td>
              <Table.Td>
                <Badge variant="light" color={t.type === 'TOPUP' ? 'teal' : 'grape'}>
                  {CREDIT_TYPE_LABELS[t.type as CreditType] ?? t.type}
                </Badge>
              </Table.Td>
              <Table.Td>
                <Person t={t} onFilter={onFilter} />
              </Table.Td>
              <Table.Td>
                <Details t={t} />
              </Table.Td>
              <Table.Td style={{ textAlign: 'right' }}>
                <AmountText t={t} />
              </Table.Td>
              <Table.Td style={{ textAlign: 'right' }}>
                <Text size="sm" ff="monospace">
                  {formatCredits(t.balance_after)}
                </Text>
              </Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
    </ScrollArea>
  );
}

export default function AICreditsPage() {
  const [toppingUp, setToppingUp] = useState(false);
  const [type, setType] = useState<CreditType | null>(null);
  const [person, setPerson] = useState<{ id: number; name: string } | null>(null);
  const [page, setPage] = useState(1);
  const cards = useMediaQuery(CARDS_QUERY) ?? false;

  const filters: CreditFilters = { type, user_id: person?.id ?? null };
  const offset = (page - 1) * CREDIT_PAGE;
  const list = useQuery({
    queryKey: aiCreditsKeys.transactions(filters, offset),
    queryFn: ({ signal }) => aiCreditsApi.transactions(filters, { limit: CREDIT_PAGE, offset }, signal),
    placeholderData: keepPreviousData,
  });
  const count = list.data?.count ?? 0;
  const pages = Math.max(1, Math.ceil(count / CREDIT_PAGE));
  const rows = list.data?.transactions;
  const filterByPerson = (id: number, name: string) => {
    setPerson({ id, name });
    setType('USAGE');
    setPage(1);
  };

  return (
    <>
      <PageHeader
        title="AI credits"
        description="The hotel's one credit wallet for the AI assistant. Every top-up and every assistant run is a ledger row."
      />
      <BalanceCard onTopUp={() => setToppingUp(true)} />
      <Paper withBorder p="md">
        <Group justify="space-between" align="flex-end" wrap="wrap" gap="sm" mb="md" data-testid="credit-filters">
          <Group align="flex-end" gap="sm" wrap="wrap">
            <Select
              label="Type"
              placeholder="All changes"
              clearable
              data={CREDIT_TYPES.map((t) => ({ value: t, label: CREDIT_TYPE_LABELS[t] }))}
              value={type}
              onChange={(v) => {
                setType((v as CreditType | null) ?? null);
                setPage(1);
              }}
              w={200}
            />
            {person && (
              <Badge
                size="lg"
                variant="light"
                rightSection={
                  <CloseButton
                    size="xs"
                    aria-label="Show everyone"
                    onClick={() => {
                      setPerson(null);
                      setPage(1);
                    }}
                  />
                }
              >
                {person.name}
              </Badge>
            )}
          </Group>
          <Text size="sm" c="dimmed">
            {count.toLocaleString('en-US')} {count === 1 ? 'change' : 'changes'}
          </Text>
        </Group>
        {list.isError && !rows ? (
          <ErrorState error={list.error} onRetry={() => void list.refetch()} />
        ) : !rows ? (
          <Stack gap="xs">
            {Array.from({ length: 4 }, (_, i) => (
              <Skeleton key={i} height={28} radius="sm" />
            ))}
          </Stack>
        ) : rows.length === 0 ? (
          <EmptyState title={type || person ? 'No matching changes' : 'No credit changes yet'}>
            {type || person
              ? 'Nothing matches these filters.'
              : 'Top-ups and the credits the assistant uses appear here.'}
          </EmptyState>
        ) : cards ? (
          <TransactionCards rows={rows} onFilter={filterByPerson} />
        ) : (
          <TransactionTable rows={rows} onFilter={filterByPerson} />
        )}
        {pages > 1 && (
          <Group justify="space-between" mt="md">
            <Text size="sm" c="dimmed">
              {CREDIT_PAGE} per page, newest first
            </Text>
            <Pagination total={pages} value={Math.min(page, pages)} onChange={setPage} />
          </Group>
        )}
      </Paper>
      <TopUpModal opened={toppingUp} onClose={() => setToppingUp(false)} />
    </>
  );
}
