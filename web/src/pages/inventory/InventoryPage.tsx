import { ActionIcon, Button, Drawer, Group, Stack, Switch, Table, Tabs, Text, Tooltip } from '@mantine/core';
import { useQueries, useQuery } from '@tanstack/react-query';
import { IconAdjustments, IconListDetails, IconPlus, IconTrash } from '@tabler/icons-react';
import { useState } from 'react';
import { Link } from 'react-router';
import { AICreditsBadge } from '../aicredits/AICreditsBadge';
import { inventoryApi, inventoryKeys, type Item, type Location } from '../../api/inventory';
import { useSession } from '../../auth/session';
import { useConfirmedAction } from '../../components/confirm';
import { DataTable, type Column } from '../../components/DataTable';
import { EmptyState, ErrorState, PageHeader } from '../../components/states';
import { formatAmount, formatDate, formatDateTime } from '../../lib/format';
import { formatQty, stockValue } from './quantity';
import { ADJUST_ANY, AdjustModal, ChangeBadge, ItemModal, MANAGE, movementLabel, useInvalidateInventory } from './shared';

// Stock of each item per department, from the department stock lists the caller may read.
function useStockByDepartment(locations: Location[]) {
  const lists = useQueries({
    queries: locations.map((l) => ({
      queryKey: inventoryKeys.locationItems(l.id),
      queryFn: ({ signal }: { signal: AbortSignal }) => inventoryApi.locationItems(l.id, signal),
    })),
  });
  const byItem = new Map<string, Array<{ code: string; qty: number | string }>>();
  lists.forEach((q, i) => {
    const code = locations[i]?.code ?? '';
    for (const row of q.data ?? []) {
      const list = byItem.get(row.item_id) ?? [];
      list.push({ code, qty: row.current_stock });
      byItem.set(row.item_id, list);
    }
  });
  return byItem;
}

function ItemDetail({ item, locations, onClose }: { item: Item | null; locations: Location[]; onClose: () => void }) {
  const id = item?.id ?? '';
  const batches = useQuery({ queryKey: inventoryKeys.batches(id), queryFn: ({ signal }) => inventoryApi.batches(id, signal), enabled: Boolean(item) });
  const moves = useQuery({ queryKey: inventoryKeys.movements(id), queryFn: ({ signal }) => inventoryApi.movements(id, signal), enabled: Boolean(item) });
  const codeOf = (lid: string | null) => locations.find((l) => l.id === lid)?.code ?? (lid ? '—' : 'No department');
  const unit = item?.unit_type ?? '';
  return (
    <Drawer opened={item !== null} onClose={onClose} position="right" size="xl" title={item ? `${item.name}${item.sku ? ` (${item.sku})` : ''}` : ''}>
      {item && (
        <Stack>
          <Group gap="xl">
            <div>
              <Text size="xs" c="dimmed">In stock</Text>
              <Text fw={700} data-testid="detail-stock">{formatQty(item.current_stock, unit)}</Text>
            </div>
            <div>
              <Text size="xs" c="dimmed">Average cost</Text>
              <Text fw={700}>LKR {formatAmount(item.moving_average_cost)}</Text>
            </div>
            <div>
              <Text size="xs" c="dimmed">Last purchase cost</Text>
              <Text fw={700}>LKR {formatAmount(item.last_purchase_cost)}</Text>
            </div>
          </Group>
          <Tabs defaultValue="movements">
            <Tabs.List>
              <Tabs.Tab value="movements">Movement history</Tabs.Tab>
              <Tabs.Tab value="batches">Batches</Tabs.Tab>
            </Tabs.List>
            <Tabs.Panel value="movements" pt="sm">
              {moves.error ? (
                <ErrorState error={moves.error} onRetry={() => void moves.refetch()} />
              ) : moves.data && moves.data.length === 0 ? (
                <EmptyState title="No movements yet" />
              ) : (
                <Table.ScrollContainer minWidth={560}>
                  <Table striped data-testid="movement-history">
                    <Table.Thead>
                      <Table.Tr>
                        <Table.Th>When</Table.Th>
                        <Table.Th>Reason</Table.Th>
                        <Table.Th>Department</Table.Th>
                        <Table.Th ta="right">Change</Table.Th>
                        <Table.Th ta="right">Unit cost</Table.Th>
                        <Table.Th>Remarks</Table.Th>
                      </Table.Tr>
                    </Table.Thead>
                    <Table.Tbody>
                      {(moves.data ?? []).map((m) => (
                        <Table.Tr key={m.id}>
                          <Table.Td>{formatDateTime(m.created_at)}</Table.Td>
                          <Table.Td>{movementLabel(m.movement_type)}</Table.Td>
                          <Table.Td>{codeOf(m.location_id)}</Table.Td>
                          <Table.Td ta="right"><ChangeBadge value={m.quantity_change} unit={unit} /></Table.Td>
                          <Table.Td ta="right">{formatAmount(m.unit_cost)}</Table.Td>
                          <Table.Td>{m.remarks || '—'}</Table.Td>
                        </Table.Tr>
                      ))}
                    </Table.Tbody>
                  </Table>
                </Table.ScrollContainer>
              )}
            </Tabs.Panel>
            <Tabs.Panel value="batches" pt="sm">
              {batches.error ? (
                <ErrorState error={batches.error} onRetry={() => void batches.refetch()} />
              ) : batches.data && batches.data.length === 0 ? (
                <EmptyState title="No batches with stock">Stock received through purchasing is kept in batches.</EmptyState>
              ) : (
                <Table striped data-testid="batches">
                  <Table.Thead>
                    <Table.Tr>
                      <Table.Th>Batch</Table.Th>
                      <Table.Th>Department</Table.Th>
                      <Table.Th ta="right">On hand</Table.Th>
                      <Table.Th ta="right">Unit cost</Table.Th>
                      <Table.Th>Expiry</Table.Th>
                    </Table.Tr>
                  </Table.Thead>
                  <Table.Tbody>
                    {(batches.data ?? []).map((b) => (
                      <Table.Tr key={b.id}>
                        <Table.Td>{b.batch_no}</Table.Td>
                        <Table.Td>{codeOf(b.location_id)}</Table.Td>
                        <Table.Td ta="right">{formatQty(b.quantity_on_hand, unit)}</Table.Td>
                        <Table.Td ta="right">{formatAmount(b.unit_cost)}</Table.Td>
                        <Table.Td>{b.expiry_date ? formatDate(b.expiry_date) : 'No expiry'}</Table.Td>
                      </Table.Tr>
                    ))}
                  </Table.Tbody>
                </Table>
              )}
            </Tabs.Panel>
          </Tabs>
        </Stack>
      )}
    </Drawer>
  );
}

export default function InventoryPage() {
  const { can } = useSession();
  const manage = can(MANAGE);
  const invalidate = useInvalidateInventory();
  const [showInactive, setShowInactive] = useState(false);
  const items = useQuery({ queryKey: inventoryKeys.items(showInactive), queryFn: ({ signal }) => inventoryApi.items(showInactive, signal) });
  const categories = useQuery({ queryKey: inventoryKeys.categories, queryFn: ({ signal }) => inventoryApi.categories(signal) });
  const locations = useQuery({ queryKey: inventoryKeys.locations, queryFn: ({ signal }) => inventoryApi.locations(signal) });
  const locs = locations.data ?? [];
  const byDept = useStockByDepartment(locs);
  const [creating, setCreating] = useState(false);
  const [adjusting, setAdjusting] = useState<{ item_id?: string } | null>(null);
  const [detail, setDetail] = useState<Item | null>(null);

  const askDelete = useConfirmedAction({
    confirm: (i: Item) => ({
      title: 'Delete item',
      message: `Delete ${i.name}? It leaves the lists; its stock history is kept.`,
      confirmLabel: 'Delete item',
    }),
    run: (i) => inventoryApi.deleteItem(i.id),
    successMessage: (i) => `${i.name} has been deleted.`,
    failureTitle: 'Could not delete the item',
    refresh: invalidate,
  });

  const columns: Column<Item>[] = [
    {
      key: 'name',
      header: 'Item',
      sortValue: (i) => i.name,
      render: (i) => (
        <div>
          <Text fw={600} size="sm">{i.name}</Text>
          {i.sku && <Text size="xs" c="dimmed">{i.sku}</Text>}
        </div>
      ),
    },
    { key: 'category', header: 'Category', sortValue: (i) => i.category?.name ?? '', render: (i) => i.category?.name ?? '—' },
    { key: 'unit', header: 'Unit', render: (i) => i.unit_type },
    {
      key: 'stock',
      header: 'In stock',
      align: 'right',
      sortValue: (i) => Number(i.current_stock),
      render: (i) => (
        <Text size="sm" fw={600} c={Number(i.current_stock) <= Number(i.reorder_level) ? 'red' : undefined} data-testid="item-stock">
          {formatQty(i.current_stock, i.unit_type)}
        </Text>
      ),
    },
    {
      key: 'departments',
      header: 'By department',
      render: (i) => {
        const list = byDept.get(i.id) ?? [];
        if (list.length === 0) return <Text size="xs" c="dimmed">—</Text>;
        return (
          <Stack gap={0}>
            {list.map((d) => (
              <Text key={d.code} size="xs">{d.code}: {formatQty(d.qty, i.unit_type)}</Text>
            ))}
          </Stack>
        );
      },
    },
    { key: 'reorder', header: 'Reorder at', align: 'right', render: (i) => formatQty(i.reorder_level, i.unit_type) },
    { key: 'cost', header: 'Avg cost', align: 'right', render: (i) => formatAmount(i.moving_average_cost) },
    { key: 'value', header: 'Value (LKR)', align: 'right', render: (i) => stockValue(i.current_stock, i.moving_average_cost) },
    {
      key: 'actions',
      header: '',
      align: 'right',
      render: (i) => (
        <Group gap={4} justify="flex-end" wrap="nowrap">
          {manage && (
            <Tooltip label="Batches and movements">
              <ActionIcon variant="subtle" aria-label={`Details of ${i.name}`} onClick={() => setDetail(i)}>
                <IconListDetails size={18} />
              </ActionIcon>
            </Tooltip>
          )}
          {can(ADJUST_ANY) && i.is_active && (
            <Tooltip label="Adjust stock">
              <ActionIcon variant="subtle" aria-label={`Adjust ${i.name}`} onClick={() => setAdjusting({ item_id: i.id })}>
                <IconAdjustments size={18} />
              </ActionIcon>
            </Tooltip>
          )}
          {manage && i.is_active && (
            <Tooltip label="Delete">
              <ActionIcon variant="subtle" color="red" aria-label={`Delete ${i.name}`} onClick={() => askDelete(i)}>
                <IconTrash size={18} />
              </ActionIcon>
            </Tooltip>
          )}
        </Group>
      ),
    },
  ];

  return (
    <>
      <PageHeader
        title="Inventory"
        description="Stock items with their stock per department and value at average cost."
        actions={
          <>
            <AICreditsBadge />
            <Button component={Link} to="/dashboard/inventory/departments" variant="default">
              Departments
            </Button>
          </>
        }
      />
      <DataTable
        testId="items-table"
        rows={items.data}
        columns={columns}
        rowKey={(i) => i.id}
        loading={items.isPending}
        error={items.error}
        onRetry={() => void items.refetch()}
        searchText={(i) => `${i.name} ${i.sku ?? ''} ${i.category?.name ?? ''}`}
        searchPlaceholder="Search by name, SKU or category"
        emptyTitle="No items yet"
        emptyHint={manage ? 'Add the first stock item.' : 'Ask an inventory manager to add items.'}
        initialSort={{ key: 'name', direction: 'asc' }}
        toolbar={
          <Group gap="xs">
            {manage && (
              <Switch label="Show deleted" checked={showInactive} onChange={(e) => setShowInactive(e.currentTarget.checked)} />
            )}
            {can(ADJUST_ANY) && (
              <Button variant="default" leftSection={<IconAdjustments size={16} />} onClick={() => setAdjusting({})}>
                Adjust stock
              </Button>
            )}
            {manage && (
              <Button leftSection={<IconPlus size={16} />} onClick={() => setCreating(true)}>
                New item
              </Button>
            )}
          </Group>
        }
      />
      <ItemModal opened={creating} categories={categories.data ?? []} onClose={() => setCreating(false)} />
      <AdjustModal opened={adjusting !== null} items={items.data ?? []} locations={locs} preset={adjusting ?? undefined} onClose={() => setAdjusting(null)} />
      <ItemDetail item={detail ? ((items.data ?? []).find((i) => i.id === detail.id) ?? detail) : null} locations={locs} onClose={() => setDetail(null)} />
    </>
  );
}
