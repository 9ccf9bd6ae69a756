import { ActionIcon, Button, Group, Modal, NumberInput, SegmentedControl, Select, SimpleGrid, Stack, Table, Text, TextInput, Textarea } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useMutation, useQuery } from '@tanstack/react-query';
import { IconPlus, IconTrash } from '@tabler/icons-react';
import { useState } from 'react';
import { Link } from 'react-router';
import { inventoryApi, inventoryKeys } from '../../api/inventory';
import {
  ORDER_STATUSES,
  PAYMENT_TYPES,
  PAYMENT_TYPE_LABELS,
  purchasingApi,
  purchasingKeys,
  type OrderFilters,
  type OrderLineInput,
  type PurchaseOrder,
  type PurchaseOrderLine,
  type ReceiveLineInput,
} from '../../api/purchasing';
import { useSession } from '../../auth/session';
import { DataTable, type Column } from '../../components/DataTable';
import { FormActions, ServerError, useModalSave } from '../../components/modalForm';
import { PageHeader } from '../../components/states';
import { formatAmount, formatDate, formatDateTime } from '../../lib/format';
import { toastError, toastSuccess } from '../../lib/toast';
import { formatQty } from '../inventory/quantity';
import { dayToRfc3339, linesValue, packageFigures, remainingQty } from './arithmetic';
import { APPROVE, NeedsPermission, ORDERS, StatusBadge, dayOf, statusLabel, useInvalidatePurchasing } from './shared';

type Num = number | string;

interface LineForm {
  mode: 'qty' | 'pkg';
  item_id: string | null;
  qty: Num;
  cost: Num;
  pkg_qty: Num;
  pkg_size: Num;
  pkg_cost: Num;
  expiry: string;
}

interface OrderForm {
  supplier_id: string | null;
  destination_id: string | null;
  order_number: string;
  notes: string;
  lines: LineForm[];
}

const NEW_LINE: LineForm = { mode: 'qty', item_id: null, qty: '', cost: '', pkg_qty: '', pkg_size: '', pkg_cost: '', expiry: '' };

// The figures a line sends: typed directly, or derived from its packages.
function lineFigures(l: LineForm): { qty: string; cost: string } {
  if (l.mode === 'pkg') {
    const f = packageFigures(l.pkg_qty === '' ? 0 : l.pkg_qty, l.pkg_size === '' ? 0 : l.pkg_size, l.pkg_cost === '' ? 0 : l.pkg_cost);
    return { qty: f.qty, cost: f.unitCost };
  }
  return { qty: String(l.qty === '' ? 0 : l.qty), cost: String(l.cost === '' ? 0 : l.cost) };
}

function OrderModal({ opened, onClose, defaultDestination }: { opened: boolean; onClose: () => void; defaultDestination?: string }) {
  const invalidate = useInvalidatePurchasing();
  const suppliers = useQuery({ queryKey: purchasingKeys.suppliers(false), queryFn: ({ signal }) => purchasingApi.suppliers(false, signal), enabled: opened });
  const locations = useQuery({ queryKey: inventoryKeys.locations, queryFn: ({ signal }) => inventoryApi.locations(signal), enabled: opened });
  const items = useQuery({ queryKey: inventoryKeys.items(false), queryFn: ({ signal }) => inventoryApi.items(false, signal), enabled: opened });
  const form = useForm<OrderForm>({
    initialValues: { supplier_id: null, destination_id: defaultDestination ?? null, order_number: '', notes: '', lines: [{ ...NEW_LINE }] },
    validate: {
      supplier_id: (v) => (v ? null : 'Choose the supplier'),
      destination_id: (v) => (v ? null : 'Choose where the stock goes'),
      order_number: (v) => (v.trim().length > 40 ? 'At most 40 characters' : null),
      lines: {
        item_id: (v) => (v ? null : 'Choose the item'),
        qty: (v, values, path) => {
          const l = values.lines[Number(path.split('.')[1])];
          return l?.mode === 'qty' && !(Number(v) > 0) ? 'Enter a quantity above 0' : null;
        },
        pkg_qty: (v, values, path) => {
          const l = values.lines[Number(path.split('.')[1])];
          return l?.mode === 'pkg' && !(Number(v) > 0) ? 'Enter the number of packages' : null;
        },
        pkg_size: (v, values, path) => {
          const l = values.lines[Number(path.split('.')[1])];
          return l?.mode === 'pkg' && !(Number(v) > 0) ? 'Enter the package size' : null;
        },
      },
    },
  });
  const { save, close } = useModalSave({
    save: (v: OrderForm) =>
      purchasingApi.createOrder({
        supplier_id: v.supplier_id ?? '',
        destination_id: v.destination_id ?? '',
        order_number: v.order_number.trim() || undefined,
        notes: v.notes.trim() || undefined,
        lines: v.lines.map((l): OrderLineInput => {
          const f = lineFigures(l);
          const out: OrderLineInput = { item_id: l.item_id ?? '', ordered_qty: Number(f.qty), unit_cost: Number(f.cost) };
          if (l.expiry) out.expiry_date = dayToRfc3339(l.expiry);
          if (l.mode === 'pkg') {
            out.pkg_qty = Number(l.pkg_qty);
            out.pkg_size = Number(l.pkg_size);
            out.pkg_unit_cost = Number(l.pkg_cost === '' ? 0 : l.pkg_cost);
          }
          return out;
        }),
      }),
    successMessage: (o) => `Purchase order ${o.order_number} has been requested.`,
    refresh: invalidate,
    onClose: () => {
      form.reset();
      onClose();
    },
  });
  const unitOf = (id: string | null) => (items.data ?? []).find((i) => i.id === id)?.unit_type ?? '';
  const total = linesValue(form.values.lines.map((l) => { const f = lineFigures(l); return { qty: f.qty, cost: f.cost }; }));

  return (
    <Modal opened={opened} onClose={close} title="New purchase order" size="xl">
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <SimpleGrid cols={{ base: 1, sm: 3 }}>
            <Select
              label="Supplier"
              withAsterisk
              searchable
              data-autofocus
              data={(suppliers.data ?? []).map((s) => ({ value: s.id, label: s.name }))}
              comboboxProps={{ withinPortal: true }}
              {...form.getInputProps('supplier_id')}
            />
            <Select
              label="Deliver to"
              withAsterisk
              searchable
              data={(locations.data ?? []).map((l) => ({ value: l.id, label: `${l.name} (${l.code})` }))}
              comboboxProps={{ withinPortal: true }}
              {...form.getInputProps('destination_id')}
            />
            <TextInput label="Order number" description="Left empty, one is generated" {...form.getInputProps('order_number')} />
          </SimpleGrid>
          {form.values.lines.map((l, i) => {
            const f = lineFigures(l);
            const unit = unitOf(l.item_id);
            return (
              <Stack key={i} gap="xs" p="sm" style={{ border: '1px solid var(--mantine-color-gray-3)', borderRadius: 8 }} data-testid={`order-line-${i}`}>
                <Group justify="space-between" align="flex-end">
                  <Select
                    label={`Item ${i + 1}`}
                    withAsterisk
                    searchable
                    style={{ flex: 1 }}
                    data={(items.data ?? []).map((it) => ({ value: it.id, label: it.sku ? `${it.name} (${it.sku})` : it.name }))}
                    comboboxProps={{ withinPortal: true }}
                    {...form.getInputProps(`lines.${i}.item_id`)}
                  />
                  <SegmentedControl
                    aria-label={`Entry of item ${i + 1}`}
                    value={l.mode}
                    onChange={(v) => form.setFieldValue(`lines.${i}.mode`, v as 'qty' | 'pkg')}
                    data={[
                      { value: 'qty', label: 'By quantity' },
                      { value: 'pkg', label: 'By package' },
                    ]}
                  />
                  {form.values.lines.length > 1 && (
                    <ActionIcon variant="subtle" color="red" aria-label={`Remove item ${i + 1}`} onClick={() => form.removeListItem('lines', i)}>
                      <IconTrash size={16} />
                    </ActionIcon>
                  )}
                </Group>
                {l.mode === 'qty' ? (
                  <Group grow align="flex-start">
                    <NumberInput label={`Quantity${unit ? ` (${unit})` : ''}`} withAsterisk min={0} decimalScale={3} allowNegative={false} {...form.getInputProps(`lines.${i}.qty`)} />
                    <NumberInput label="Unit cost (LKR)" min={0} decimalScale={4} allowNegative={false} {...form.getInputProps(`lines.${i}.cost`)} />
                    <TextInput label="Expiry" type="date" {...form.getInputProps(`lines.${i}.expiry`)} />
                  </Group>
                ) : (
                  <>
                    <Group grow align="flex-start">
                      <NumberInput label="Packages" withAsterisk min={0} decimalScale={3} allowNegative={false} {...form.getInputProps(`lines.${i}.pkg_qty`)} />
                      <NumberInput label={`Package size${unit ? ` (${unit})` : ''}`} withAsterisk min={0} decimalScale={3} allowNegative={false} {...form.getInputProps(`lines.${i}.pkg_size`)} />
                      <NumberInput label="Cost per package (LKR)" min={0} decimalScale={4} allowNegative={false} {...form.getInputProps(`lines.${i}.pkg_cost`)} />
                      <TextInput label="Expiry" type="date" {...form.getInputProps(`lines.${i}.expiry`)} />
                    </Group>
                    <Text size="sm" c="dimmed" data-testid={`package-figures-${i}`}>
                      {formatQty(f.qty, unit)} at LKR {f.cost} each
                    </Text>
                  </>
                )}
              </Stack>
            );
          })}
          <Group justify="space-between">
            <Button variant="light" leftSection={<IconPlus size={16} />} onClick={() => form.insertListItem('lines', { ...NEW_LINE })}>
              Add item
            </Button>
            <Text fw={700} data-testid="order-total">
              Order value LKR {formatAmount(total)}
            </Text>
          </Group>
          <Textarea label="Notes" autosize minRows={2} {...form.getInputProps('notes')} />
          <FormActions onCancel={close} submitLabel="Request order" pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

interface ReceiveLineForm {
  qty: Num;
  cost: Num;
  packages: Num;
  pkg_cost: Num;
  expiry: string;
}

function isPackaged(l: PurchaseOrderLine): boolean {
  return Number(l.pkg_qty) > 0 && Number(l.pkg_size) > 0;
}

function receiveFigures(line: PurchaseOrderLine, v: ReceiveLineForm): { qty: string; cost: string } {
  if (isPackaged(line)) {
    const f = packageFigures(v.packages === '' ? 0 : v.packages, line.pkg_size, v.pkg_cost === '' ? 0 : v.pkg_cost);
    return { qty: f.qty, cost: f.unitCost };
  }
  return { qty: String(v.qty === '' ? 0 : v.qty), cost: String(v.cost === '' ? 0 : v.cost) };
}

function ReceiveModal({ order, onClose }: { order: PurchaseOrder | null; onClose: () => void }) {
  const invalidate = useInvalidatePurchasing();
  const form = useForm<{ payment_type: string; lines: ReceiveLineForm[] }>({ initialValues: { payment_type: 'CREDIT', lines: [] } });
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  if ((order?.id ?? null) !== loadedFor) {
    setLoadedFor(order?.id ?? null);
    form.setValues({
      payment_type: 'CREDIT',
      lines: (order?.lines ?? []).map((l) => {
        const left = remainingQty(l.ordered_qty, l.received_qty);
        const packages = isPackaged(l) ? packageFigures(Number(left) / Number(l.pkg_size), 1, 0).qty : '';
        return { qty: Number(left), cost: Number(l.unit_cost), packages: packages === '' ? '' : Number(packages), pkg_cost: Number(l.pkg_unit_cost), expiry: '' };
      }),
    });
  }
  const { save, close } = useModalSave({
    save: (v: { payment_type: string; lines: ReceiveLineForm[] }) => {
      const lines: ReceiveLineInput[] = [];
      (order?.lines ?? []).forEach((line, i) => {
        const entered = v.lines[i];
        if (!entered) return;
        const f = receiveFigures(line, entered);
        if (!(Number(f.qty) > 0)) return;
        const out: ReceiveLineInput = { line_id: line.id, received_qty: Number(f.qty), unit_cost: Number(f.cost) };
        if (entered.expiry) out.expiry_date = dayToRfc3339(entered.expiry);
        lines.push(out);
      });
      return purchasingApi.receive(order?.id ?? '', { lines, payment_type: v.payment_type });
    },
    successMessage: (o) => `Delivery received on ${o.grn_number ?? o.order_number}: the order is now ${statusLabel(o.status).toLowerCase()}.`,
    refresh: invalidate,
    onClose: () => {
      setLoadedFor(null);
      onClose();
    },
  });
  const value = linesValue((order?.lines ?? []).map((l, i) => (form.values.lines[i] ? receiveFigures(l, form.values.lines[i]) : { qty: 0, cost: 0 })));
  return (
    <Modal opened={order !== null} onClose={close} title={order ? `Receive ${order.order_number}` : 'Receive'} size="xl">
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={save} />
          {(order?.lines ?? []).map((l, i) => {
            const unit = l.item.unit_type;
            const v = form.values.lines[i];
            if (!v) return null;
            const f = receiveFigures(l, v);
            return (
              <Stack key={l.id} gap={4} data-testid={`receive-line-${i}`}>
                <Text fw={600} size="sm">
                  {l.item.name}: {formatQty(l.received_qty, unit)} of {formatQty(l.ordered_qty, unit)} received
                </Text>
                {isPackaged(l) ? (
                  <Group grow align="flex-start">
                    <NumberInput label={`Packages of ${formatQty(l.pkg_size, unit)}`} min={0} decimalScale={3} allowNegative={false} {...form.getInputProps(`lines.${i}.packages`)} />
                    <NumberInput label="Cost per package (LKR)" min={0} decimalScale={4} allowNegative={false} {...form.getInputProps(`lines.${i}.pkg_cost`)} />
                    <TextInput label="Expiry" type="date" {...form.getInputProps(`lines.${i}.expiry`)} />
                  </Group>
                ) : (
                  <Group grow align="flex-start">
                    <NumberInput label={`Received (${unit})`} min={0} decimalScale={3} allowNegative={false} {...form.getInputProps(`lines.${i}.qty`)} />
                    <NumberInput label="Unit cost (LKR)" min={0} decimalScale={4} allowNegative={false} {...form.getInputProps(`lines.${i}.cost`)} />
                    <TextInput label="Expiry" type="date" {...form.getInputProps(`lines.${i}.expiry`)} />
                  </Group>
                )}
                {isPackaged(l) && (
                  <Text size="xs" c="dimmed">
                    {formatQty(f.qty, unit)} at LKR {f.cost} each
                  </Text>
                )}
              </Stack>
            );
          })}
          <Group justify="space-between" align="flex-end">
            <Select
              label="Payment"
              data={PAYMENT_TYPES.map((t) => ({ value: t, label: PAYMENT_TYPE_LABELS[t] }))}
              allowDeselect={false}
              comboboxProps={{ withinPortal: true }}
              {...form.getInputProps('payment_type')}
            />
            <Text fw={700} data-testid="receipt-value">
              This delivery LKR {formatAmount(value)}
            </Text>
          </Group>
          <FormActions onCancel={close} submitLabel="Receive delivery" pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

function OrderDetail({ orderId, onClose, onReceive }: { orderId: string | null; onClose: () => void; onReceive: (o: PurchaseOrder) => void }) {
  const { can } = useSession();
  const invalidate = useInvalidatePurchasing();
  const order = useQuery({ queryKey: purchasingKeys.order(orderId ?? ''), queryFn: ({ signal }) => purchasingApi.order(orderId ?? '', signal), enabled: orderId !== null });
  const bills = useQuery({
    queryKey: purchasingKeys.bills({ purchase_order_id: orderId ?? '' }),
    queryFn: ({ signal }) => purchasingApi.bills({ purchase_order_id: orderId ?? '', limit: 200 }, signal),
    enabled: orderId !== null,
  });
  const decide = useMutation({
    mutationFn: ({ id, approve }: { id: string; approve: boolean }) => (approve ? purchasingApi.approve(id) : purchasingApi.reject(id)),
    onSuccess: (o) => toastSuccess(`Purchase order ${o.order_number} is ${statusLabel(o.status).toLowerCase()}.`),
    onError: (e) => toastError(e, 'Order not changed'),
    onSettled: () => invalidate(),
  });
  const o = order.data;
  return (
    <Modal opened={orderId !== null} onClose={onClose} title={o ? `Purchase order ${o.order_number}` : 'Purchase order'} size="xl">
      {o && (
        <Stack data-testid="order-detail">
          <Group justify="space-between">
            <div>
              <Text fw={700}>{o.supplier.name}</Text>
              <Text size="sm" c="dimmed">
                Requested {formatDateTime(o.requested_at)}
                {o.grn_number ? ` · GRN ${o.grn_number}` : ''}
              </Text>
            </div>
            <StatusBadge status={o.status} />
          </Group>
          <Table striped>
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Item</Table.Th>
                <Table.Th ta="right">Ordered</Table.Th>
                <Table.Th ta="right">Received</Table.Th>
                <Table.Th ta="right">Unit cost</Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {o.lines.map((l, i) => (
                <Table.Tr key={l.id}>
                  <Table.Td>
                    {l.item.name}
                    {Number(l.pkg_qty) > 0 && (
                      <Text size="xs" c="dimmed">
                        {formatQty(l.pkg_qty)} packages of {formatQty(l.pkg_size, l.item.unit_type)}
                      </Text>
                    )}
                  </Table.Td>
                  <Table.Td ta="right">{formatQty(l.ordered_qty, l.item.unit_type)}</Table.Td>
                  <Table.Td ta="right" data-testid={`received-${i}`}>
                    {formatQty(l.received_qty, l.item.unit_type)}
                  </Table.Td>
                  <Table.Td ta="right">{String(l.unit_cost)}</Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
          {o.notes && <Text size="sm">{o.notes}</Text>}
          <div>
            <Text fw={600} size="sm" mb={4}>
              Supplier bills
            </Text>
            {(bills.data?.bills ?? []).length === 0 ? (
              <Text size="sm" c="dimmed">
                None yet: each delivery creates its bill.
              </Text>
            ) : (
              <Table data-testid="order-bills">
                <Table.Tbody>
                  {(bills.data?.bills ?? []).map((b) => (
                    <Table.Tr key={b.id}>
                      <Table.Td>{b.bill_number}</Table.Td>
                      <Table.Td>{formatDate(dayOf(b.bill_date))}</Table.Td>
                      <Table.Td ta="right">LKR {formatAmount(b.total_amount)}</Table.Td>
                      <Table.Td>
                        <StatusBadge status={b.status} />
                      </Table.Td>
                    </Table.Tr>
                  ))}
                </Table.Tbody>
              </Table>
            )}
          </div>
          <Group justify="flex-end">
            {o.status === 'REQUESTED' && can(APPROVE) && (
              <>
                <Button color="red" variant="light" loading={decide.isPending} onClick={() => decide.mutate({ id: o.id, approve: false })}>
                  Reject
                </Button>
                <Button loading={decide.isPending} onClick={() => decide.mutate({ id: o.id, approve: true })}>
                  Approve
                </Button>
              </>
            )}
            {(o.status === 'APPROVED' || o.status === 'PARTIAL_RECEIVED') && <Button onClick={() => onReceive(o)}>Receive delivery</Button>}
          </Group>
        </Stack>
      )}
    </Modal>
  );
}

// The orders list with its detail, receiving and (optionally) creation; the department screen
// shows it for one location.
export function OrdersPanel({ locationId }: { locationId?: string }) {
  const { can } = useSession();
  const [filters, setFilters] = useState<OrderFilters>({});
  const applied: OrderFilters = { ...filters, location_id: locationId ?? filters.location_id };
  const orders = useQuery({ queryKey: purchasingKeys.orders(applied), queryFn: ({ signal }) => purchasingApi.orders(applied, signal), enabled: can(ORDERS) });
  const suppliers = useQuery({ queryKey: purchasingKeys.suppliers(true), queryFn: ({ signal }) => purchasingApi.suppliers(true, signal), enabled: can(ORDERS) });
  const locations = useQuery({ queryKey: inventoryKeys.locations, queryFn: ({ signal }) => inventoryApi.locations(signal), enabled: can(ORDERS) });
  const [creating, setCreating] = useState(false);
  const [viewing, setViewing] = useState<string | null>(null);
  const [receiving, setReceiving] = useState<PurchaseOrder | null>(null);
  if (!can(ORDERS)) return <NeedsPermission what="purchase orders" permission="create and manage purchase orders" />;
  const where = (id: string) => (locations.data ?? []).find((l) => l.id === id)?.name ?? '—';

  const columns: Column<PurchaseOrder>[] = [
    {
      key: 'number',
      header: 'Order',
      sortValue: (o) => o.order_number,
      render: (o) => (
        <Button variant="subtle" size="compact-sm" onClick={() => setViewing(o.id)} aria-label={`Open ${o.order_number}`}>
          {o.order_number}
        </Button>
      ),
    },
    { key: 'supplier', header: 'Supplier', sortValue: (o) => o.supplier.name, render: (o) => o.supplier.name },
    ...(locationId ? [] : [{ key: 'to', header: 'Deliver to', render: (o: PurchaseOrder) => where(o.destination_id) }]),
    { key: 'status', header: 'Status', sortValue: (o) => o.status, render: (o) => <StatusBadge status={o.status} /> },
    { key: 'grn', header: 'GRN', render: (o) => o.grn_number ?? '—' },
    { key: 'bill', header: 'Bill', render: (o) => (o.linked_bill_number ? `${o.linked_bill_number} (${statusLabel(o.linked_bill_status ?? '')})` : '—') },
    { key: 'by', header: 'Requested by', render: (o) => o.requested_by_name || '—' },
    { key: 'created', header: 'Created', sortValue: (o) => o.created_at, render: (o) => formatDateTime(o.created_at) },
  ];

  return (
    <>
      <DataTable
        testId="orders-table"
        rows={orders.data}
        columns={columns}
        rowKey={(o) => o.id}
        loading={orders.isPending}
        error={orders.error}
        onRetry={() => void orders.refetch()}
        searchText={(o) => `${o.order_number} ${o.grn_number ?? ''} ${o.supplier.name}`}
        searchPlaceholder="Search by order, GRN or supplier"
        emptyTitle="No purchase orders"
        emptyHint="Request an order from a supplier; it is received once approved."
        toolbar={
          <Group gap="xs" wrap="wrap">
            <Select
              aria-label="Status"
              placeholder="Any status"
              clearable
              data={ORDER_STATUSES.map((s) => ({ value: s, label: statusLabel(s) }))}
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
            {!locationId && (
              <Select
                aria-label="Deliver to"
                placeholder="Any department"
                clearable
                data={(locations.data ?? []).map((l) => ({ value: l.id, label: l.name }))}
                value={filters.location_id ?? null}
                onChange={(v) => setFilters({ ...filters, location_id: v ?? undefined })}
              />
            )}
            <Button leftSection={<IconPlus size={16} />} onClick={() => setCreating(true)}>
              New order
            </Button>
          </Group>
        }
      />
      <OrderModal opened={creating} onClose={() => setCreating(false)} defaultDestination={locationId} />
      <OrderDetail orderId={viewing} onClose={() => setViewing(null)} onReceive={(o) => setReceiving(o)} />
      <ReceiveModal order={receiving} onClose={() => setReceiving(null)} />
    </>
  );
}

export default function PurchasesPage() {
  return (
    <>
      <PageHeader
        title="Purchases"
        description="Purchase orders from request to approval and receipt, with their goods-received notes and bills."
        actions={
          <>
            <Button component={Link} to="/dashboard/suppliers" variant="default">
              Suppliers
            </Button>
            <Button component={Link} to="/dashboard/accounting/supplier-bills" variant="default">
              Supplier bills
            </Button>
          </>
        }
      />
      <OrdersPanel />
    </>
  );
}
