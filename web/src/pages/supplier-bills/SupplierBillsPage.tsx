import { Button, Group, Modal, Select, SimpleGrid, Stack, Table, Text, TextInput, Textarea } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useQuery } from '@tanstack/react-query';
import { IconPlus } from '@tabler/icons-react';
import { useState } from 'react';
import { Link } from 'react-router';
import { PAYMENT_TYPES, PAYMENT_TYPE_LABELS, purchasingApi, purchasingKeys, type BillFilters, type SupplierBill } from '../../api/purchasing';
import { useSession } from '../../auth/session';
import { useConfirmedAction } from '../../components/confirm';
import { DataTable, type Column } from '../../components/DataTable';
import { MoneyInput } from '../../components/MoneyInput';
import { FormActions, ServerError, useModalSave } from '../../components/modalForm';
import { PageHeader } from '../../components/states';
import { formatAmount, formatDate } from '../../lib/format';
import { parseAmount } from '../../lib/money';
import { NeedsPermission, ORDERS, StatusBadge, dayOf, today, useInvalidatePurchasing } from '../purchasing/shared';

const METHODS = PAYMENT_TYPES.filter((t) => t !== 'CREDIT');
const METHOD_LABELS: Record<string, string> = { ...PAYMENT_TYPE_LABELS, CREDIT: 'Credit' };
const methodLabel = (m: string): string => METHOD_LABELS[m] ?? m;

function amountError(v: string): string | null {
  const p = parseAmount(v);
  if ('error' in p) return p.error;
  return p.value > 0 ? null : 'Enter an amount above 0';
}

interface BillForm {
  supplier_id: string | null;
  supplier_invoice: string;
  bill_date: string;
  due_date: string;
  total_amount: string;
  payment_type: string;
  notes: string;
}

function NewBillModal({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const invalidate = useInvalidatePurchasing();
  const suppliers = useQuery({ queryKey: purchasingKeys.suppliers(false), queryFn: ({ signal }) => purchasingApi.suppliers(false, signal), enabled: opened });
  const form = useForm<BillForm>({
    initialValues: { supplier_id: null, supplier_invoice: '', bill_date: today(), due_date: '', total_amount: '', payment_type: 'CREDIT', notes: '' },
    validate: {
      supplier_id: (v) => (v ? null : 'Choose the supplier'),
      bill_date: (v) => (v ? null : 'Enter the bill date'),
      due_date: (v, values) => (values.payment_type === 'CREDIT' && !v ? 'A credit bill needs a due date' : null),
      total_amount: amountError,
      supplier_invoice: (v) => (v.trim().length > 100 ? 'At most 100 characters' : null),
    },
  });
  const { save, close } = useModalSave({
    save: (v: BillForm) =>
      purchasingApi.createBill({
        supplier_id: v.supplier_id ?? '',
        supplier_invoice: v.supplier_invoice.trim() || undefined,
        bill_date: v.bill_date,
        due_date: v.due_date || undefined,
        total_amount: Number((parseAmount(v.total_amount) as { value: number }).value),
        payment_type: v.payment_type,
        notes: v.notes.trim() || undefined,
      }),
    successMessage: (b) => `Bill ${b.bill_number} has been entered${b.status === 'PAID' ? ' and paid' : ''}.`,
    refresh: invalidate,
    onClose: () => {
      form.reset();
      onClose();
    },
  });
  return (
    <Modal opened={opened} onClose={close} title="New supplier bill">
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <Select
            label="Supplier"
            withAsterisk
            searchable
            data-autofocus
            data={(suppliers.data ?? []).map((s) => ({ value: s.id, label: s.name }))}
            comboboxProps={{ withinPortal: true }}
            {...form.getInputProps('supplier_id')}
          />
          <TextInput label="Supplier's invoice number" {...form.getInputProps('supplier_invoice')} />
          <Group grow align="flex-start">
            <MoneyInput label="Total (LKR)" withAsterisk {...form.getInputProps('total_amount')} />
            <Select
              label="Payment"
              allowDeselect={false}
              data={PAYMENT_TYPES.map((t) => ({ value: t, label: PAYMENT_TYPE_LABELS[t] }))}
              comboboxProps={{ withinPortal: true }}
              {...form.getInputProps('payment_type')}
            />
          </Group>
          <Group grow align="flex-start">
            <TextInput label="Bill date" type="date" withAsterisk {...form.getInputProps('bill_date')} />
            <TextInput label="Due date" type="date" withAsterisk={form.values.payment_type === 'CREDIT'} {...form.getInputProps('due_date')} />
          </Group>
          {form.values.payment_type !== 'CREDIT' && (
            <Text size="sm" c="dimmed">
              A bill not on credit is paid in full when it is entered, with its cashbook entry.
            </Text>
          )}
          <Textarea label="Notes" autosize minRows={2} {...form.getInputProps('notes')} />
          <FormActions onCancel={close} submitLabel="Enter bill" pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

interface PayForm {
  amount: string;
  payment_method: string;
  payment_date: string;
  reference: string;
  notes: string;
}

function PayModal({ bill, onClose }: { bill: SupplierBill | null; onClose: () => void }) {
  const invalidate = useInvalidatePurchasing();
  const form = useForm<PayForm>({
    initialValues: { amount: '', payment_method: 'CASH', payment_date: today(), reference: '', notes: '' },
    validate: {
      amount: amountError,
      payment_date: (v) => (v ? null : 'Enter the payment date'),
      reference: (v) => (v.trim().length > 100 ? 'At most 100 characters' : null),
    },
  });
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  if ((bill?.id ?? null) !== loadedFor) {
    setLoadedFor(bill?.id ?? null);
    form.setValues({ amount: bill ? formatAmount(bill.balance).replace(/,/g, '') : '', payment_method: 'CASH', payment_date: today(), reference: '', notes: '' });
    form.clearErrors();
  }
  const { save, close } = useModalSave({
    save: (v: PayForm) =>
      purchasingApi.payBill(bill?.id ?? '', {
        amount: Number((parseAmount(v.amount) as { value: number }).value),
        payment_method: v.payment_method,
        payment_date: v.payment_date,
        reference: v.reference.trim() || undefined,
        notes: v.notes.trim() || undefined,
      }),
    successMessage: (p) => `Payment of LKR ${formatAmount(p.amount)} recorded as ${p.cashbook_entry_number ?? 'a cashbook entry'}.`,
    refresh: invalidate,
    onClose: () => {
      setLoadedFor(null);
      onClose();
    },
  });
  return (
    <Modal opened={bill !== null} onClose={close} title={bill ? `Pay ${bill.bill_number}` : 'Pay'}>
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={save} />
          {bill && (
            <Text size="sm">
              {bill.supplier.name}: LKR {formatAmount(bill.balance)} outstanding of LKR {formatAmount(bill.total_amount)}.
            </Text>
          )}
          <Group grow align="flex-start">
            <MoneyInput label="Amount (LKR)" withAsterisk data-autofocus {...form.getInputProps('amount')} />
            <Select
              label="Method"
              allowDeselect={false}
              data={METHODS.map((t) => ({ value: t, label: methodLabel(t) }))}
              comboboxProps={{ withinPortal: true }}
              {...form.getInputProps('payment_method')}
            />
          </Group>
          <Group grow align="flex-start">
            <TextInput label="Payment date" type="date" withAsterisk {...form.getInputProps('payment_date')} />
            <TextInput label="Reference" description="Cheque or transfer number" {...form.getInputProps('reference')} />
          </Group>
          <Textarea label="Notes" autosize minRows={1} {...form.getInputProps('notes')} />
          <FormActions onCancel={close} submitLabel="Record payment" pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

interface EditForm {
  supplier_invoice: string;
  payment_type: string;
  due_date: string;
  notes: string;
}

function EditModal({ bill, onClose }: { bill: SupplierBill | null; onClose: () => void }) {
  const invalidate = useInvalidatePurchasing();
  const form = useForm<EditForm>({
    initialValues: { supplier_invoice: '', payment_type: 'CREDIT', due_date: '', notes: '' },
    validate: { supplier_invoice: (v) => (v.trim().length > 100 ? 'At most 100 characters' : null) },
  });
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  if ((bill?.id ?? null) !== loadedFor) {
    setLoadedFor(bill?.id ?? null);
    if (bill) form.setValues({ supplier_invoice: bill.supplier_invoice, payment_type: bill.payment_type, due_date: dayOf(bill.due_date), notes: bill.notes });
  }
  const { save, close } = useModalSave({
    save: (v: EditForm) =>
      purchasingApi.updateBill(bill?.id ?? '', { supplier_invoice: v.supplier_invoice.trim(), payment_type: v.payment_type, due_date: v.due_date, notes: v.notes.trim() }),
    successMessage: () => `Bill ${bill?.bill_number ?? ''} has been saved.`,
    refresh: invalidate,
    onClose: () => {
      setLoadedFor(null);
      onClose();
    },
  });
  return (
    <Modal opened={bill !== null} onClose={close} title={bill ? `Edit ${bill.bill_number}` : 'Edit bill'}>
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <TextInput label="Supplier's invoice number" data-autofocus {...form.getInputProps('supplier_invoice')} />
          <Group grow align="flex-start">
            <Select
              label="Payment type"
              allowDeselect={false}
              data={PAYMENT_TYPES.map((t) => ({ value: t, label: PAYMENT_TYPE_LABELS[t] }))}
              comboboxProps={{ withinPortal: true }}
              {...form.getInputProps('payment_type')}
            />
            <TextInput label="Due date" type="date" {...form.getInputProps('due_date')} />
          </Group>
          <Textarea label="Notes" autosize minRows={2} {...form.getInputProps('notes')} />
          <FormActions onCancel={close} submitLabel="Save bill" pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

function BillDetail({ billId, onClose }: { billId: string | null; onClose: () => void }) {
  const bill = useQuery({ queryKey: purchasingKeys.bill(billId ?? ''), queryFn: ({ signal }) => purchasingApi.bill(billId ?? '', signal), enabled: billId !== null });
  const b = bill.data;
  return (
    <Modal opened={billId !== null} onClose={onClose} title={b ? `Bill ${b.bill_number}` : 'Bill'} size="lg">
      {b && (
        <Stack data-testid="bill-detail">
          <Group justify="space-between">
            <div>
              <Text fw={700}>{b.supplier.name}</Text>
              <Text size="sm" c="dimmed">
                {formatDate(dayOf(b.bill_date))}
                {b.due_date ? ` · due ${formatDate(dayOf(b.due_date))}` : ''}
                {b.purchase_order ? ` · ${b.purchase_order.order_number}` : ''}
                {b.supplier_invoice ? ` · invoice ${b.supplier_invoice}` : ''}
              </Text>
            </div>
            <StatusBadge status={b.status} />
          </Group>
          <SimpleGrid cols={3}>
            <div>
              <Text size="xs" c="dimmed">Total</Text>
              <Text fw={700}>LKR {formatAmount(b.total_amount)}</Text>
            </div>
            <div>
              <Text size="xs" c="dimmed">Paid</Text>
              <Text fw={700}>LKR {formatAmount(b.paid_amount)}</Text>
            </div>
            <div>
              <Text size="xs" c="dimmed">Balance</Text>
              <Text fw={700} data-testid="bill-balance">LKR {formatAmount(b.balance)}</Text>
            </div>
          </SimpleGrid>
          {b.notes && <Text size="sm">{b.notes}</Text>}
          {(b.payments ?? []).length === 0 ? (
            <Text size="sm" c="dimmed">No payments yet.</Text>
          ) : (
            <Table striped data-testid="bill-payments">
              <Table.Thead>
                <Table.Tr>
                  <Table.Th>Date</Table.Th>
                  <Table.Th>Method</Table.Th>
                  <Table.Th>Reference</Table.Th>
                  <Table.Th>Cashbook</Table.Th>
                  <Table.Th ta="right">Amount</Table.Th>
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {(b.payments ?? []).map((p) => (
                  <Table.Tr key={p.id}>
                    <Table.Td>{formatDate(dayOf(p.payment_date))}</Table.Td>
                    <Table.Td>{methodLabel(p.payment_method)}</Table.Td>
                    <Table.Td>{p.reference || p.notes || '—'}</Table.Td>
                    <Table.Td>{p.cashbook_entry_number ?? '—'}</Table.Td>
                    <Table.Td ta="right">LKR {formatAmount(p.amount)}</Table.Td>
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </Table>
          )}
        </Stack>
      )}
    </Modal>
  );
}

export default function SupplierBillsPage() {
  const { can } = useSession();
  const allowed = can(ORDERS);
  const invalidate = useInvalidatePurchasing();
  const [filters, setFilters] = useState<BillFilters>({});
  const bills = useQuery({ queryKey: purchasingKeys.bills({ ...filters, limit: 200 }), queryFn: ({ signal }) => purchasingApi.bills({ ...filters, limit: 200 }, signal), enabled: allowed });
  const suppliers = useQuery({ queryKey: purchasingKeys.suppliers(true), queryFn: ({ signal }) => purchasingApi.suppliers(true, signal), enabled: allowed });
  const [creating, setCreating] = useState(false);
  const [viewing, setViewing] = useState<string | null>(null);
  const [paying, setPaying] = useState<SupplierBill | null>(null);
  const [editing, setEditing] = useState<SupplierBill | null>(null);
  const voidBill = useConfirmedAction<SupplierBill>({
    confirm: (b) => ({
      title: `Void bill ${b.bill_number}?`,
      message: `Bill ${b.bill_number} of ${b.supplier.name} for LKR ${formatAmount(b.total_amount)} will no longer be owed. This cannot be undone.`,
      confirmLabel: 'Void bill',
    }),
    run: (b) => purchasingApi.voidBill(b.id),
    successMessage: (b) => `Bill ${b.bill_number} has been voided.`,
    failureTitle: 'Bill not voided',
    refresh: invalidate,
  });

  const header = (
    <PageHeader
      title="Supplier Bills"
      description="What the hotel owes its suppliers, and what it has paid."
      actions={
        allowed && (
          <>
            <Button component={Link} to="/dashboard/purchases" variant="default">
              Purchases
            </Button>
            <Button leftSection={<IconPlus size={16} />} onClick={() => setCreating(true)}>
              New bill
            </Button>
          </>
        )
      }
    />
  );
  if (!allowed) {
    return (
      <>
        {header}
        <NeedsPermission what="supplier bills" permission="create and manage purchase orders" />
      </>
    );
  }

  const columns: Column<SupplierBill>[] = [
    {
      key: 'number',
      header: 'Bill',
      sortValue: (b) => b.bill_number,
      render: (b) => (
        <Button variant="subtle" size="compact-sm" onClick={() => setViewing(b.id)} aria-label={`Open ${b.bill_number}`}>
          {b.bill_number}
        </Button>
      ),
    },
    { key: 'supplier', header: 'Supplier', sortValue: (b) => b.supplier.name, render: (b) => b.supplier.name },
    { key: 'order', header: 'Order', render: (b) => b.purchase_order?.order_number ?? '—' },
    { key: 'date', header: 'Date', sortValue: (b) => b.bill_date, render: (b) => formatDate(dayOf(b.bill_date)) },
    { key: 'due', header: 'Due', render: (b) => (b.due_date ? formatDate(dayOf(b.due_date)) : '—') },
    { key: 'total', header: 'Total', align: 'right', render: (b) => formatAmount(b.total_amount) },
    { key: 'balance', header: 'Balance', align: 'right', sortValue: (b) => Number(b.balance), render: (b) => formatAmount(b.balance) },
    { key: 'status', header: 'Status', render: (b) => <StatusBadge status={b.status} /> },
    {
      key: 'actions',
      header: '',
      align: 'right',
      render: (b) => (
        <Group gap={4} justify="flex-end" wrap="nowrap">
          {(b.status === 'OPEN' || b.status === 'PARTIAL') && (
            <Button size="compact-sm" variant="light" onClick={() => setPaying(b)} aria-label={`Pay ${b.bill_number}`}>
              Pay
            </Button>
          )}
          <Button size="compact-sm" variant="subtle" onClick={() => setEditing(b)} aria-label={`Edit ${b.bill_number}`}>
            Edit
          </Button>
          {b.status === 'OPEN' && (
            <Button size="compact-sm" variant="subtle" color="red" onClick={() => voidBill(b)} aria-label={`Void ${b.bill_number}`}>
              Void
            </Button>
          )}
        </Group>
      ),
    },
  ];

  return (
    <>
      {header}
      <DataTable
        testId="bills-table"
        rows={bills.data?.bills}
        columns={columns}
        rowKey={(b) => b.id}
        loading={bills.isPending}
        error={bills.error}
        onRetry={() => void bills.refetch()}
        searchText={(b) => `${b.bill_number} ${b.supplier.name} ${b.supplier_invoice} ${b.purchase_order?.order_number ?? ''}`}
        searchPlaceholder="Search bills"
        emptyTitle="No supplier bills"
        emptyHint="Bills are created by each delivery received, or entered by hand."
        toolbar={
          <Group gap="xs" wrap="wrap">
            <Select
              aria-label="Status"
              placeholder="Any status"
              clearable
              data={['OPEN', 'PARTIAL', 'PAID', 'VOIDED'].map((s) => ({ value: s, label: s.charAt(0) + s.slice(1).toLowerCase() }))}
              value={filters.status ?? null}
              onChange={(v) => setFilters({ ...filters, status: v ?? undefined })}
            />
            <Select
              aria-label="Supplier"
              placeholder="Any supplier"
              clearable
              searchable
              data={(suppliers.data ?? []).map((s) => ({ value: s.id, label: s.name }))}
              value={filters.supplier_id ?? null}
              onChange={(v) => setFilters({ ...filters, supplier_id: v ?? undefined })}
            />
            <TextInput aria-label="From" type="date" value={filters.from ?? ''} onChange={(e) => setFilters({ ...filters, from: e.currentTarget.value || undefined })} />
            <TextInput aria-label="To" type="date" value={filters.to ?? ''} onChange={(e) => setFilters({ ...filters, to: e.currentTarget.value || undefined })} />
          </Group>
        }
      />
      {bills.data && bills.data.total > bills.data.bills.length && (
        <Text size="sm" c="dimmed" mt="xs">
          Showing the latest {bills.data.bills.length} of {bills.data.total} bills; narrow the filters to see older ones.
        </Text>
      )}
      <NewBillModal opened={creating} onClose={() => setCreating(false)} />
      <BillDetail billId={viewing} onClose={() => setViewing(null)} />
      <PayModal bill={paying} onClose={() => setPaying(null)} />
      <EditModal bill={editing} onClose={() => setEditing(null)} />
    </>
  );
}
