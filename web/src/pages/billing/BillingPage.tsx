import {
  Badge,
  Button,
  Drawer,
  Group,
  Modal,
  NumberInput,
  Paper,
  Select,
  SimpleGrid,
  Stack,
  Table,
  Text,
  TextInput,
  Title,
} from '@mantine/core';
import { useForm } from '@mantine/form';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconPlus } from '@tabler/icons-react';
import { useState } from 'react';
import { useSearchParams } from 'react-router';
import {
  ITEM_TYPES,
  itemTypeLabel,
  PAYMENT_METHODS,
  billingApi,
  billingKeys,
  type Bill,
  type UnifiedFilters,
} from '../../api/billing';
import { useSession } from '../../auth/session';
import { confirmDestructive } from '../../components/confirm';
import { MoneyInput } from '../../components/MoneyInput';
import { FormActions, ServerError, useModalSave } from '../../components/modalForm';
import { ErrorState, PageHeader } from '../../components/states';
import { formatAmount, formatDateTime, formatMoney } from '../../lib/format';
import { parseAmount, type AmountValue } from '../../lib/money';
import { toastError, toastSuccess } from '../../lib/toast';
import { NoAccessPage } from '../NoAccessPage';
import { balanceText, paymentStatusColor } from './balance';

// Amounts come from MoneyInput as typed ("2,500.00"): read them through the one amount parser.
function amountError(v: AmountValue): string | null {
  const p = parseAmount(v);
  return 'error' in p ? p.error : null;
}
function amountOf(v: AmountValue): number {
  const p = parseAmount(v);
  return 'value' in p ? p.value : 0;
}

const PAGE = 50;

function useRefreshBilling() {
  const qc = useQueryClient();
  return () => qc.invalidateQueries({ queryKey: billingKeys.all });
}

function NewBillModal({ opened, onClose, onCreated }: { opened: boolean; onClose: () => void; onCreated: (b: Bill) => void }) {
  const refresh = useRefreshBilling();
  const form = useForm({ initialValues: { guest_name: '', guest_mobile: '', bill_type: 'WALK_IN', notes: '' } });
  const { save, close } = useModalSave({
    // The new bill opens as soon as it exists.
    save: async (v: typeof form.values) => {
      const b = await billingApi.create(v);
      onCreated(b);
      return b;
    },
    successMessage: (b) => `Bill ${b.bill_number} created`,
    refresh,
    onClose: () => {
      form.reset();
      onClose();
    },
  });
  return (
    <Modal opened={opened} onClose={close} title="New bill">
      <form onSubmit={form.onSubmit((v) => save.mutate(v))}>
        <Stack>
          <ServerError mutation={save} />
          <TextInput label="Guest name" data-autofocus {...form.getInputProps('guest_name')} />
          <TextInput label="Mobile" {...form.getInputProps('guest_mobile')} />
          <Select
            label="Bill type"
            data={[
              { value: 'WALK_IN', label: 'Walk-in' },
              { value: 'GUEST', label: 'Guest' },
            ]}
            allowDeselect={false}
            {...form.getInputProps('bill_type')}
          />
          <TextInput label="Notes" {...form.getInputProps('notes')} />
          <FormActions onCancel={close} submitLabel="Create bill" pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

function AddLineModal({ bill, opened, onClose }: { bill: Bill; opened: boolean; onClose: () => void }) {
  const refresh = useRefreshBilling();
  const form = useForm({
    initialValues: { item_type: 'SERVICE', description: '', quantity: 1 as number | string, unit_price: '' as number | string, notes: '' },
    validate: {
      description: (v) => (v.trim() ? null : 'Enter a description'),
      unit_price: (v) => (v === '' ? 'Enter the unit price' : amountError(v)),
    },
  });
  const { save, close } = useModalSave({
    save: (v: typeof form.values) =>
      billingApi.addItem(bill.id, { ...v, quantity: Number(v.quantity || 0), unit_price: amountOf(v.unit_price) }),
    successMessage: () => 'Line added',
    refresh,
    onClose: () => {
      form.reset();
      onClose();
    },
  });
  return (
    <Modal opened={opened} onClose={close} title={`Add line to ${bill.bill_number}`}>
      <form onSubmit={form.onSubmit((v) => save.mutate(v))}>
        <Stack>
          <ServerError mutation={save} />
          <Select label="Type" data={ITEM_TYPES.map((t) => ({ value: t, label: itemTypeLabel(t) }))} allowDeselect={false} {...form.getInputProps('item_type')} />
          <TextInput label="Description" data-autofocus maxLength={200} {...form.getInputProps('description')} />
          <SimpleGrid cols={2}>
            <NumberInput label="Quantity" min={0} decimalScale={3} hideControls {...form.getInputProps('quantity')} />
            <MoneyInput label="Unit price" {...form.getInputProps('unit_price')} />
          </SimpleGrid>
          <TextInput label="Notes" {...form.getInputProps('notes')} />
          <FormActions onCancel={close} submitLabel="Add line" pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

function AddPaymentModal({ bill, opened, onClose }: { bill: Bill; opened: boolean; onClose: () => void }) {
  const refresh = useRefreshBilling();
  const form = useForm({
    initialValues: { amount: '' as number | string, payment_method: 'CASH', reference: '', notes: '' },
    validate: { amount: (v) => amountError(v) ?? (amountOf(v) > 0 ? null : 'Enter an amount above zero') },
  });
  const { save, close } = useModalSave({
    save: (v: typeof form.values) => billingApi.addPayment(bill.id, { ...v, amount: amountOf(v.amount) }),
    successMessage: () => 'Payment recorded',
    refresh,
    onClose: () => {
      form.reset();
      onClose();
    },
  });
  return (
    <Modal opened={opened} onClose={close} title={`Add payment to ${bill.bill_number}`}>
      <form onSubmit={form.onSubmit((v) => save.mutate(v))}>
        <Stack>
          <ServerError mutation={save} />
          <Text size="sm">Balance: {balanceText(bill.balance)}</Text>
          <MoneyInput label="Amount" data-autofocus {...form.getInputProps('amount')} />
          <Select
            label="Method"
            data={PAYMENT_METHODS.map((m) => ({ value: m, label: m.replace('_', ' ') }))}
            allowDeselect={false}
            {...form.getInputProps('payment_method')}
          />
          <TextInput label="Reference" maxLength={100} {...form.getInputProps('reference')} />
          <TextInput label="Notes" {...form.getInputProps('notes')} />
          <FormActions onCancel={close} submitLabel="Record payment" pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

function Figure({ label, value, testId }: { label: string; value: string; testId: string }) {
  return (
    <Group justify="space-between">
      <Text size="sm" c="dimmed">
        {label}
      </Text>
      <Text size="sm" fw={600} data-testid={testId}>
        {value}
      </Text>
    </Group>
  );
}

function BillDetail({ id, manage }: { id: string; manage: boolean }) {
  const refresh = useRefreshBilling();
  const bill = useQuery({ queryKey: billingKeys.bill(id), queryFn: ({ signal }) => billingApi.bill(id, signal) });
  const [modal, setModal] = useState<'line' | 'payment' | null>(null);
  const act = useMutation({
    mutationFn: (what: 'finalize' | 'void') => (what === 'finalize' ? billingApi.finalize(id) : billingApi.void(id)),
    onSuccess: (b) => toastSuccess(`Bill ${b.bill_number} ${b.status === 'VOIDED' ? 'voided' : 'finalised'}`),
    onError: (e) => toastError(e),
    onSettled: () => refresh(),
  });
  if (bill.isError) return <ErrorState error={bill.error} onRetry={() => bill.refetch()} />;
  const b = bill.data;
  if (!b) return <Text c="dimmed">Loading…</Text>;
  const open = b.status === 'OPEN';
  const voided = b.status === 'VOIDED';
  return (
    <Stack data-testid="bill-detail">
      <Group justify="space-between">
        <div>
          <Title order={4}>{b.bill_number}</Title>
          <Text size="sm" c="dimmed">
            {b.guest_name || 'No name'} {b.guest_mobile ? `· ${b.guest_mobile}` : ''} · {b.bill_type === 'GUEST' ? 'Guest' : 'Walk-in'}
          </Text>
        </div>
        <Badge data-testid="bill-status" color={voided ? 'gray' : open ? 'blue' : 'green'}>
          {b.status}
        </Badge>
      </Group>

      <Table striped>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Line</Table.Th>
            <Table.Th ta="right">Qty</Table.Th>
            <Table.Th ta="right">Unit</Table.Th>
            <Table.Th ta="right">Amount</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody data-testid="bill-lines">
          {(b.items ?? []).map((i) => (
            <Table.Tr key={i.id}>
              <Table.Td>
                <Text size="sm">{i.description}</Text>
                <Text size="xs" c="dimmed">
                  {itemTypeLabel(i.item_type)}
                </Text>
              </Table.Td>
              <Table.Td ta="right">{Number(i.quantity)}</Table.Td>
              <Table.Td ta="right">{formatAmount(i.unit_price)}</Table.Td>
              <Table.Td ta="right">{i.item_type === 'DISCOUNT' ? `−${formatAmount(i.amount)}` : formatAmount(i.amount)}</Table.Td>
            </Table.Tr>
          ))}
          {(b.items ?? []).length === 0 && (
            <Table.Tr>
              <Table.Td colSpan={4}>
                <Text size="sm" c="dimmed">
                  No lines yet.
                </Text>
              </Table.Td>
            </Table.Tr>
          )}
        </Table.Tbody>
      </Table>

      <Paper withBorder p="sm">
        <Stack gap={4}>
          <Figure label="Sub total" value={formatMoney(b.sub_total)} testId="bill-sub-total" />
          <Figure label="Discount" value={formatMoney(b.discount_total)} testId="bill-discount" />
          <Figure label="Tax" value={formatMoney(b.tax_amount)} testId="bill-tax" />
          <Figure label="Grand total" value={formatMoney(b.grand_total)} testId="bill-grand-total" />
          <Figure label="Paid" value={formatMoney(b.paid_amount)} testId="bill-paid" />
          <Figure label="Balance" value={balanceText(b.balance)} testId="bill-balance" />
        </Stack>
      </Paper>

      <Stack gap={4}>
        <Text fw={600} size="sm">
          Payments
        </Text>
        {(b.payments ?? []).length === 0 && (
          <Text size="sm" c="dimmed">
            No payments yet.
          </Text>
        )}
        {(b.payments ?? []).map((p) => (
          <Group key={p.id} justify="space-between" data-testid="bill-payment">
            <Text size="sm">
              {p.payment_method.replace('_', ' ')} {p.reference ? `· ${p.reference}` : ''} · {formatDateTime(p.created_at)} · {p.received_by_name}
            </Text>
            <Text size="sm">{formatMoney(p.amount)}</Text>
          </Group>
        ))}
      </Stack>

      {manage && !voided && (
        <Group>
          {open && (
            <Button variant="light" onClick={() => setModal('line')}>
              Add line
            </Button>
          )}
          <Button variant="light" onClick={() => setModal('payment')}>
            Add payment
          </Button>
          {open && (
            <Button
              variant="light"
              color="green"
              loading={act.isPending && act.variables === 'finalize'}
              onClick={() => act.mutate('finalize')}
            >
              Finalise
            </Button>
          )}
          <Button
            variant="subtle"
            color="red"
            onClick={() =>
              confirmDestructive({
                title: `Void bill ${b.bill_number}?`,
                message: `Bill ${b.bill_number} for ${b.guest_name || 'no name'} (${formatMoney(b.grand_total)}) will be voided. Its lines and payments stay on record.`,
                confirmLabel: `Void ${b.bill_number}`,
                onConfirm: () => act.mutate('void'),
              })
            }
          >
            Void
          </Button>
        </Group>
      )}
      <AddLineModal bill={b} opened={modal === 'line'} onClose={() => setModal(null)} />
      <AddPaymentModal bill={b} opened={modal === 'payment'} onClose={() => setModal(null)} />
    </Stack>
  );
}

export default function BillingPage() {
  const { can } = useSession();
  const read = can(['billing:view', 'billing:manage']);
  const manage = can('billing:manage');
  const [filters, setFilters] = useState<UnifiedFilters>({});
  const [page, setPage] = useState(0);
  // A link from elsewhere (a reservation's bill) opens that bill: /dashboard/billing?bill=<id>.
  const [params] = useSearchParams();
  const [selected, setSelected] = useState<string | null>(() => params.get('bill'));
  const [creating, setCreating] = useState(false);
  const f = { ...filters, limit: PAGE, offset: page * PAGE };
  const list = useQuery({
    queryKey: billingKeys.unified(f),
    queryFn: ({ signal }) => billingApi.unified(f, signal),
    enabled: read,
  });
  if (!read) return <NoAccessPage />;
  const set = (patch: UnifiedFilters) => {
    setPage(0);
    setFilters((cur) => ({ ...cur, ...patch }));
  };
  const total = list.data?.total ?? 0;
  return (
    <Stack>
      <PageHeader
        title="Billing"
        description="Bills and stand-alone orders, newest first."
        actions={
          manage && (
            <Button leftSection={<IconPlus size={16} />} onClick={() => setCreating(true)}>
              New bill
            </Button>
          )
        }
      />
      <Group wrap="wrap">
        <Select
          label="Payment"
          placeholder="All"
          clearable
          data={[
            { value: 'open', label: 'Open (balance due)' },
            { value: 'paid', label: 'Paid' },
          ]}
          value={filters.payment_status ?? null}
          onChange={(v) => set({ payment_status: v ?? undefined })}
        />
        <Select
          label="Customer"
          placeholder="All"
          clearable
          data={[
            { value: 'GUEST', label: 'Guest' },
            { value: 'WALK_IN', label: 'Walk-in' },
            { value: 'DINE_IN', label: 'Dine-in' },
            { value: 'TAKEAWAY', label: 'Takeaway' },
          ]}
          value={filters.customer_type ?? null}
          onChange={(v) => set({ customer_type: v ?? undefined })}
        />
        <TextInput label="From" type="date" value={filters.date_from ?? ''} onChange={(e) => set({ date_from: e.currentTarget.value || undefined })} />
        <TextInput label="To" type="date" value={filters.date_to ?? ''} onChange={(e) => set({ date_to: e.currentTarget.value || undefined })} />
      </Group>

      {list.isError ? (
        <ErrorState error={list.error} onRetry={() => list.refetch()} />
      ) : (
        <Table.ScrollContainer minWidth={720}>
          <Table highlightOnHover>
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Number</Table.Th>
                <Table.Th>Customer</Table.Th>
                <Table.Th>Type</Table.Th>
                <Table.Th>Status</Table.Th>
                <Table.Th ta="right">Total</Table.Th>
                <Table.Th ta="right">Paid</Table.Th>
                <Table.Th ta="right">Balance</Table.Th>
                <Table.Th>Created</Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody data-testid="billing-list">
              {(list.data?.items ?? []).map((u) => (
                <Table.Tr
                  key={u.source + u.id}
                  data-number={u.number}
                  style={{ cursor: u.source === 'BILL' ? 'pointer' : undefined }}
                  tabIndex={u.source === 'BILL' ? 0 : undefined}
                  onClick={() => u.source === 'BILL' && setSelected(u.id)}
                  onKeyDown={(e) => e.key === 'Enter' && u.source === 'BILL' && setSelected(u.id)}
                >
                  <Table.Td>
                    <Text size="sm" fw={600}>
                      {u.number}
                    </Text>
                    <Text size="xs" c="dimmed">
                      {u.source === 'BILL' ? 'Bill' : 'POS order'}
                    </Text>
                  </Table.Td>
                  <Table.Td>
                    {u.customer_name || '—'}
                    {u.customer_phone && (
                      <Text size="xs" c="dimmed">
                        {u.customer_phone}
                      </Text>
                    )}
                  </Table.Td>
                  <Table.Td>{u.customer_type}</Table.Td>
                  <Table.Td>
                    <Badge color={paymentStatusColor[u.payment_status] ?? 'gray'} variant="light" style={{ whiteSpace: 'nowrap' }} data-testid="payment-status">
                      {u.payment_status}
                    </Badge>
                  </Table.Td>
                  <Table.Td ta="right">{formatMoney(u.grand_total)}</Table.Td>
                  <Table.Td ta="right">{formatMoney(u.paid_amount)}</Table.Td>
                  <Table.Td ta="right">{balanceText(u.balance)}</Table.Td>
                  <Table.Td>{formatDateTime(u.created_at)}</Table.Td>
                </Table.Tr>
              ))}
              {!list.isLoading && (list.data?.items ?? []).length === 0 && (
                <Table.Tr>
                  <Table.Td colSpan={8}>
                    <Text c="dimmed" size="sm">
                      No bills match these filters.
                    </Text>
                  </Table.Td>
                </Table.Tr>
              )}
            </Table.Tbody>
          </Table>
        </Table.ScrollContainer>
      )}
      <Group justify="space-between">
        <Text size="sm" c="dimmed">
          {total === 0 ? 'Nothing to show' : `${page * PAGE + 1}–${Math.min(total, (page + 1) * PAGE)} of ${total}`}
        </Text>
        <Group>
          <Button variant="default" disabled={page === 0} onClick={() => setPage(page - 1)}>
            Previous
          </Button>
          <Button variant="default" disabled={(page + 1) * PAGE >= total} onClick={() => setPage(page + 1)}>
            Next
          </Button>
        </Group>
      </Group>

      <Drawer opened={selected !== null} onClose={() => setSelected(null)} position="right" size="lg" title="Bill">
        {selected && <BillDetail id={selected} manage={manage} />}
      </Drawer>
      <NewBillModal opened={creating} onClose={() => setCreating(false)} onCreated={(b) => setSelected(b.id)} />
    </Stack>
  );
}
