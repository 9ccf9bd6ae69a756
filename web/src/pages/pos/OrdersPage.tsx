import { Badge, Button, Group, Select, Text } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { ORDER_STATUSES, ORDER_TYPES, posApi, posKeys, type PosOrder } from '../../api/pos';
import { useSession } from '../../auth/session';
import { DataTable, type Column } from '../../components/DataTable';
import { useConfirmedAction } from '../../components/confirm';
import { PageHeader } from '../../components/states';
import { formatDateTime, formatMoney } from '../../lib/format';

const STATUS_COLOR: Record<string, string> = { OPEN: 'blue', COMPLETED: 'teal', CANCELLED: 'gray' };
const label = (v: string) => v.charAt(0) + v.slice(1).toLowerCase().replace('_', '-');

export default function OrdersPage() {
  const { can } = useSession();
  const client = useQueryClient();
  const [status, setStatus] = useState<string | null>(null);
  const [type, setType] = useState<string | null>(null);
  const filters = { status, order_type: type, limit: 200 };
  const orders = useQuery({ queryKey: posKeys.orders(filters), queryFn: ({ signal }) => posApi.orders(filters, signal) });
  const refresh = () => client.invalidateQueries({ queryKey: posKeys.all });
  const complete = useConfirmedAction<PosOrder>({
    confirm: (o) => ({
      title: `Complete ${o.order_number}?`,
      message: `The order of ${formatMoney(o.grand_total)} is marked as paid and completed.`,
      confirmLabel: 'Complete order',
    }),
    run: (o) => posApi.completeOrder(o.id),
    successMessage: (o) => `${o.order_number} completed.`,
    failureTitle: 'Not completed',
    refresh,
  });
  const cancel = useConfirmedAction<PosOrder>({
    confirm: (o) => ({
      title: `Cancel ${o.order_number}?`,
      message: `The open order of ${formatMoney(o.grand_total)} is cancelled. This cannot be undone.`,
      confirmLabel: 'Cancel order',
    }),
    run: (o) => posApi.cancelOrder(o.id),
    successMessage: (o) => `${o.order_number} cancelled.`,
    failureTitle: 'Not cancelled',
    refresh,
  });
  const manage = can('pos:orders:manage');
  const columns: Column<PosOrder>[] = [
    { key: 'number', header: 'Order', sortValue: (o) => o.order_number, render: (o) => <Text fw={600} size="sm">{o.order_number}</Text> },
    { key: 'when', header: 'Placed', sortValue: (o) => o.created_at, render: (o) => formatDateTime(o.created_at) },
    {
      key: 'customer',
      header: 'Customer',
      render: (o) => (
        <Text size="sm">
          {o.guest_name || (o.order_type === 'GUEST' ? 'Guest' : 'Walk-in')}
          {o.booking_type ? ` (${o.booking_type})` : ''}
        </Text>
      ),
    },
    { key: 'items', header: 'Dishes', render: (o) => o.items.map((i) => `${Number(i.quantity)} × ${i.name}`).join(', ') },
    {
      key: 'payment',
      header: 'Payment',
      render: (o) => (o.bill_id ? 'Guest bill' : o.pay_later ? 'Pay later' : o.payment_method ? label(o.payment_method) : '—'),
    },
    { key: 'total', header: 'Total', align: 'right', sortValue: (o) => Number(o.grand_total), render: (o) => <Text ff="monospace" size="sm">{formatMoney(o.grand_total)}</Text> },
    {
      key: 'status',
      header: 'Status',
      sortValue: (o) => o.status,
      render: (o) => (
        <Badge color={STATUS_COLOR[o.status] ?? 'gray'} variant="light" style={{ whiteSpace: 'nowrap' }}>
          {label(o.status)}
        </Badge>
      ),
    },
    {
      key: 'actions',
      header: '',
      render: (o) =>
        manage && o.status === 'OPEN' ? (
          <Group gap="xs" wrap="nowrap">
            <Button size="xs" variant="light" onClick={() => complete(o)}>
              Complete
            </Button>
            <Button size="xs" variant="subtle" color="red" onClick={() => cancel(o)}>
              Cancel
            </Button>
          </Group>
        ) : null,
    },
  ];
  return (
    <>
      <PageHeader title="POS Orders" description="Every order taken at the point of sale, newest first." />
      <DataTable
        testId="pos-orders"
        rows={orders.data}
        columns={columns}
        rowKey={(o) => o.id}
        loading={orders.isPending}
        error={orders.error}
        onRetry={() => void orders.refetch()}
        searchText={(o) => `${o.order_number} ${o.guest_name} ${o.items.map((i) => i.name).join(' ')}`}
        searchPlaceholder="Search by number, guest or dish"
        emptyTitle="No orders"
        toolbar={
          <Group gap="xs">
            <Select placeholder="Any status" clearable aria-label="Status" data={ORDER_STATUSES.map((s) => ({ value: s, label: label(s) }))} value={status} onChange={setStatus} w={150} />
            <Select placeholder="Any customer" clearable aria-label="Customer" data={ORDER_TYPES.map((t) => ({ value: t, label: t === 'GUEST' ? 'Guest' : 'Walk-in' }))} value={type} onChange={setType} w={150} />
          </Group>
        }
      />
    </>
  );
}
