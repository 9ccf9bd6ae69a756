import { Badge, Button, Card, Group, Modal, NumberInput, Select, SimpleGrid, Stack, Table, Tabs, Text, TextInput, Textarea } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useQuery } from '@tanstack/react-query';
import { IconAdjustments, IconArrowLeft, IconPlus } from '@tabler/icons-react';
import { useState } from 'react';
import { Link, useParams, useSearchParams } from 'react-router';
import { inventoryApi, inventoryKeys, type LocationStock } from '../../api/inventory';
import { useSession } from '../../auth/session';
import { DataTable, type Column } from '../../components/DataTable';
import { FormActions, ServerError, useModalSave } from '../../components/modalForm';
import { EmptyState, ErrorState, PageHeader } from '../../components/states';
import { formatAmount, formatDateTime } from '../../lib/format';
import { formatQty } from './quantity';
import { OrdersPanel } from '../purchasing/PurchasesPage';
import { ORDERS } from '../purchasing/shared';
import { ADJUST_ANY, AdjustModal, ChangeBadge, MANAGE, movementLabel, useInvalidateInventory } from './shared';
import { AdjustmentsTab } from './AdjustmentsTab';
import { REQ_APPROVE, REQ_MANAGE, RequisitionsTab } from './RequisitionsTab';

interface DepartmentForm {
  code: string;
  name: string;
  type: string;
  description: string;
}

function DepartmentModal({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const invalidate = useInvalidateInventory();
  const form = useForm<DepartmentForm>({
    initialValues: { code: '', name: '', type: 'STORE', description: '' },
    validate: {
      code: (v) => (!v.trim() ? 'Enter a code, e.g. BAR' : v.trim().length > 30 ? 'At most 30 characters' : null),
      name: (v) => (!v.trim() ? 'Enter the name' : v.trim().length > 100 ? 'At most 100 characters' : null),
      type: (v) => (!v.trim() ? 'Enter the type, e.g. KITCHEN' : v.trim().length > 40 ? 'At most 40 characters' : null),
    },
  });
  const { save, close } = useModalSave({
    save: (v: DepartmentForm) =>
      inventoryApi.createLocation({ code: v.code.trim().toUpperCase(), name: v.name.trim(), type: v.type.trim().toUpperCase(), description: v.description.trim() }),
    successMessage: (l) => `${l.name} (${l.code}) has been created.`,
    refresh: invalidate,
    onClose: () => {
      form.reset();
      onClose();
    },
  });
  return (
    <Modal opened={opened} onClose={close} title="New department">
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <Group grow align="flex-start">
            <TextInput
              label="Code"
              description="Cannot be changed later"
              withAsterisk
              data-autofocus
              {...form.getInputProps('code')}
              onChange={(e) => form.setFieldValue('code', e.currentTarget.value.toUpperCase())}
            />
            <TextInput
              label="Type"
              withAsterisk
              {...form.getInputProps('type')}
              onChange={(e) => form.setFieldValue('type', e.currentTarget.value.toUpperCase())}
            />
          </Group>
          <TextInput label="Name" withAsterisk {...form.getInputProps('name')} />
          <Textarea label="Description" autosize minRows={2} {...form.getInputProps('description')} />
          <FormActions onCancel={close} submitLabel="Create department" pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

export default function DepartmentsPage() {
  const { can } = useSession();
  const locations = useQuery({ queryKey: inventoryKeys.locations, queryFn: ({ signal }) => inventoryApi.locations(signal) });
  const suggestions = useQuery({
    queryKey: inventoryKeys.suggestions(null),
    queryFn: ({ signal }) => inventoryApi.suggestions(null, signal),
    enabled: can(MANAGE),
  });
  const [creating, setCreating] = useState(false);
  const dueAt = (id: string) => (suggestions.data ?? []).filter((s) => s.location_id === id && Number(s.suggested_qty) > 0).length;

  return (
    <>
      <PageHeader
        title="Departments"
        description="Stores and departments holding stock, with what each should reorder."
        actions={
          <>
            <Button component={Link} to="/dashboard/inventory" variant="default">
              Inventory
            </Button>
            {can(MANAGE) && (
              <Button leftSection={<IconPlus size={16} />} onClick={() => setCreating(true)}>
                New department
              </Button>
            )}
          </>
        }
      />
      {locations.error ? (
        <ErrorState error={locations.error} onRetry={() => void locations.refetch()} />
      ) : locations.data && locations.data.length === 0 ? (
        <EmptyState title="No departments">
          {can(MANAGE) ? 'Create the first store or department.' : 'You have not been given any department yet. Ask an inventory manager for access.'}
        </EmptyState>
      ) : (
        <SimpleGrid cols={{ base: 1, sm: 2, lg: 3 }} data-testid="departments">
          {(locations.data ?? []).map((l) => (
            <Card key={l.id} withBorder component={Link} to={`/dashboard/inventory/departments/${l.id}`} data-department={l.code}>
              <Group justify="space-between" wrap="nowrap">
                <div>
                  <Text fw={700}>{l.name}</Text>
                  <Text size="xs" c="dimmed">
                    {l.code} · {l.type}
                  </Text>
                </div>
                {dueAt(l.id) > 0 && (
                  <Badge color="orange" variant="light">
                    {dueAt(l.id)} to reorder
                  </Badge>
                )}
              </Group>
              {l.description && (
                <Text size="sm" c="dimmed" mt="xs" lineClamp={2}>
                  {l.description}
                </Text>
              )}
            </Card>
          ))}
        </SimpleGrid>
      )}
      <DepartmentModal opened={creating} onClose={() => setCreating(false)} />
    </>
  );
}

interface LevelsForm {
  item_id: string | null;
  current_stock: number | string;
  par_level: number | string;
  reorder_level: number | string;
}

function LevelsModal({ opened, locationId, editing, onClose }: { opened: boolean; locationId: string; editing: LocationStock | null; onClose: () => void }) {
  const invalidate = useInvalidateInventory();
  const items = useQuery({ queryKey: inventoryKeys.items(false), queryFn: ({ signal }) => inventoryApi.items(false, signal), enabled: opened });
  const form = useForm<LevelsForm>({
    initialValues: { item_id: null, current_stock: '', par_level: '', reorder_level: '' },
    validate: {
      item_id: (v) => (v ? null : 'Choose the item'),
      current_stock: (v) => (v !== '' && Number(v) < 0 ? 'Cannot be negative' : null),
      par_level: (v) => (v !== '' && Number(v) < 0 ? 'Cannot be negative' : null),
      reorder_level: (v) => (v !== '' && Number(v) < 0 ? 'Cannot be negative' : null),
    },
  });
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  const key = opened ? (editing?.item_id ?? 'new') : null;
  if (key !== loadedFor) {
    setLoadedFor(key);
    form.setValues(
      editing
        ? { item_id: editing.item_id, current_stock: Number(editing.current_stock), par_level: Number(editing.par_level), reorder_level: Number(editing.reorder_level) }
        : { item_id: null, current_stock: '', par_level: '', reorder_level: '' },
    );
    form.clearErrors();
  }
  const num = (v: number | string) => (v === '' ? undefined : Number(v));
  const { save, close } = useModalSave({
    save: (v: LevelsForm) =>
      inventoryApi.setLocationStock({
        item_id: v.item_id ?? '',
        location_id: locationId,
        current_stock: num(v.current_stock),
        par_level: num(v.par_level),
        reorder_level: num(v.reorder_level),
      }),
    successMessage: () => 'Stock and levels have been saved.',
    refresh: invalidate,
    onClose: () => {
      setLoadedFor(null);
      onClose();
    },
  });
  return (
    <Modal opened={opened} onClose={close} title={editing ? `Counted stock and levels: ${editing.item.name}` : 'Counted stock and levels'}>
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <Select
            label="Item"
            withAsterisk
            searchable
            disabled={editing !== null}
            data={(items.data ?? []).map((i) => ({ value: i.id, label: i.sku ? `${i.name} (${i.sku})` : i.name }))}
            comboboxProps={{ withinPortal: true }}
            {...form.getInputProps('item_id')}
          />
          <NumberInput label="Counted stock" description="Leave empty to keep the stock as it is" min={0} decimalScale={3} allowNegative={false} {...form.getInputProps('current_stock')} />
          <Group grow align="flex-start">
            <NumberInput label="Par level" min={0} decimalScale={3} allowNegative={false} {...form.getInputProps('par_level')} />
            <NumberInput label="Reorder level" min={0} decimalScale={3} allowNegative={false} {...form.getInputProps('reorder_level')} />
          </Group>
          <FormActions onCancel={close} submitLabel="Save" pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

export function DepartmentPage() {
  const { id = '' } = useParams();
  const [params, setParams] = useSearchParams();
  const { can } = useSession();
  const manage = can(MANAGE);
  const locations = useQuery({ queryKey: inventoryKeys.locations, queryFn: ({ signal }) => inventoryApi.locations(signal) });
  const stock = useQuery({ queryKey: inventoryKeys.locationItems(id), queryFn: ({ signal }) => inventoryApi.locationItems(id, signal) });
  const moves = useQuery({ queryKey: inventoryKeys.locationMovements(id), queryFn: ({ signal }) => inventoryApi.locationMovements(id, signal) });
  const suggestions = useQuery({ queryKey: inventoryKeys.suggestions(id), queryFn: ({ signal }) => inventoryApi.suggestions(id, signal), enabled: manage });
  const [levels, setLevels] = useState<{ editing: LocationStock | null } | null>(null);
  const [adjusting, setAdjusting] = useState<{ item_id?: string } | null>(null);
  const location = (locations.data ?? []).find((l) => l.id === id);
  const unitOf = (itemId: string) => (stock.data ?? []).find((r) => r.item_id === itemId)?.item.unit_type ?? '';
  const tab = params.get('tab') ?? 'stock';

  const columns: Column<LocationStock>[] = [
    { key: 'item', header: 'Item', sortValue: (r) => r.item.name, render: (r) => <Text fw={600} size="sm">{r.item.name}</Text> },
    { key: 'stock', header: 'In stock', align: 'right', sortValue: (r) => Number(r.current_stock), render: (r) => formatQty(r.current_stock, r.item.unit_type) },
    { key: 'par', header: 'Par level', align: 'right', render: (r) => formatQty(r.par_level, r.item.unit_type) },
    { key: 'reorder', header: 'Reorder level', align: 'right', render: (r) => formatQty(r.reorder_level, r.item.unit_type) },
    {
      key: 'actions',
      header: '',
      align: 'right',
      render: (r) => (
        <Group gap={4} justify="flex-end" wrap="nowrap">
          {can(ADJUST_ANY) && (
            <Button size="compact-sm" variant="subtle" leftSection={<IconAdjustments size={14} />} onClick={() => setAdjusting({ item_id: r.item_id })} aria-label={`Adjust ${r.item.name}`}>
              Adjust
            </Button>
          )}
          {manage && (
            <Button size="compact-sm" variant="light" onClick={() => setLevels({ editing: r })} aria-label={`Levels of ${r.item.name}`}>
              Levels
            </Button>
          )}
        </Group>
      ),
    },
  ];

  return (
    <>
      <PageHeader
        title={location ? `${location.name} (${location.code})` : 'Department'}
        description="What this department holds, what moved there and what to reorder."
        actions={
          <>
            <Button component={Link} to="/dashboard/inventory/departments" variant="default" leftSection={<IconArrowLeft size={16} />}>
              All departments
            </Button>
            {manage && (
              <Button leftSection={<IconPlus size={16} />} onClick={() => setLevels({ editing: null })}>
                Set stock and levels
              </Button>
            )}
          </>
        }
      />
      <Tabs value={tab} onChange={(v) => setParams(v && v !== 'stock' ? { tab: v } : {}, { replace: true })}>
        <Tabs.List mb="md">
          <Tabs.Tab value="stock">Stock</Tabs.Tab>
          {manage && <Tabs.Tab value="reorder">Reorder suggestions</Tabs.Tab>}
          <Tabs.Tab value="movements">Movements</Tabs.Tab>
          {(manage || can(ORDERS)) && <Tabs.Tab value="po">Purchase orders</Tabs.Tab>}
          {can([REQ_MANAGE, REQ_APPROVE]) && <Tabs.Tab value="requisitions">Requisitions</Tabs.Tab>}
          {can(ADJUST_ANY) && <Tabs.Tab value="adjustments">Adjustments</Tabs.Tab>}
        </Tabs.List>
        <Tabs.Panel value="stock">
          <DataTable
            testId="department-stock"
            rows={stock.data}
            columns={columns}
            rowKey={(r) => r.item_id}
            loading={stock.isPending}
            error={stock.error}
            onRetry={() => void stock.refetch()}
            searchText={(r) => `${r.item.name} ${r.item.sku ?? ''}`}
            searchPlaceholder="Search by name or SKU"
            emptyTitle="Nothing held here yet"
            emptyHint={manage ? 'Set the counted stock and levels of an item, or receive stock into this department.' : undefined}
          />
        </Tabs.Panel>
        {manage && (
          <Tabs.Panel value="reorder">
            {suggestions.error ? (
              <ErrorState error={suggestions.error} onRetry={() => void suggestions.refetch()} />
            ) : suggestions.data && suggestions.data.length === 0 ? (
              <EmptyState title="Nothing to reorder">Every item is above its par and reorder levels.</EmptyState>
            ) : (
              <Table striped data-testid="reorder-suggestions">
                <Table.Thead>
                  <Table.Tr>
                    <Table.Th>Item</Table.Th>
                    <Table.Th ta="right">In stock</Table.Th>
                    <Table.Th ta="right">Par</Table.Th>
                    <Table.Th ta="right">Reorder at</Table.Th>
                    <Table.Th ta="right">Suggested</Table.Th>
                  </Table.Tr>
                </Table.Thead>
                <Table.Tbody>
                  {(suggestions.data ?? []).map((s) => {
                    const unit = unitOf(s.item_id);
                    return (
                      <Table.Tr key={s.item_id}>
                        <Table.Td>{s.item_name}</Table.Td>
                        <Table.Td ta="right">{formatQty(s.current_stock, unit)}</Table.Td>
                        <Table.Td ta="right">{formatQty(s.par_level, unit)}</Table.Td>
                        <Table.Td ta="right">{formatQty(s.reorder_level, unit)}</Table.Td>
                        <Table.Td ta="right">
                          <Text fw={700} size="sm" data-testid="suggested-qty">
                            {formatQty(s.suggested_qty, unit)}
                          </Text>
                        </Table.Td>
                      </Table.Tr>
                    );
                  })}
                </Table.Tbody>
              </Table>
            )}
          </Tabs.Panel>
        )}
        <Tabs.Panel value="movements">
          {moves.error ? (
            <ErrorState error={moves.error} onRetry={() => void moves.refetch()} />
          ) : moves.data && moves.data.length === 0 ? (
            <EmptyState title="No movements here yet" />
          ) : (
            <Table.ScrollContainer minWidth={520}>
              <Table striped data-testid="department-movements">
                <Table.Thead>
                  <Table.Tr>
                    <Table.Th>When</Table.Th>
                    <Table.Th>Item</Table.Th>
                    <Table.Th>Reason</Table.Th>
                    <Table.Th ta="right">Change</Table.Th>
                    <Table.Th ta="right">Unit cost</Table.Th>
                  </Table.Tr>
                </Table.Thead>
                <Table.Tbody>
                  {(moves.data ?? []).map((m) => {
                    const row = (stock.data ?? []).find((r) => r.item_id === m.item_id);
                    return (
                      <Table.Tr key={m.id}>
                        <Table.Td>{formatDateTime(m.created_at)}</Table.Td>
                        <Table.Td>{row?.item.name ?? '—'}</Table.Td>
                        <Table.Td>{movementLabel(m.movement_type)}</Table.Td>
                        <Table.Td ta="right"><ChangeBadge value={m.quantity_change} unit={row?.item.unit_type ?? ''} /></Table.Td>
                        <Table.Td ta="right">{formatAmount(m.unit_cost)}</Table.Td>
                      </Table.Tr>
                    );
                  })}
                </Table.Tbody>
              </Table>
            </Table.ScrollContainer>
          )}
        </Tabs.Panel>
        {(manage || can(ORDERS)) && (
          <Tabs.Panel value="po">{tab === 'po' && <OrdersPanel locationId={id} />}</Tabs.Panel>
        )}
        {location && can([REQ_MANAGE, REQ_APPROVE]) && (
          <Tabs.Panel value="requisitions">
            <RequisitionsTab location={location} locations={locations.data ?? []} />
          </Tabs.Panel>
        )}
        {location && can(ADJUST_ANY) && (
          <Tabs.Panel value="adjustments">
            <AdjustmentsTab location={location} />
          </Tabs.Panel>
        )}
      </Tabs>
      <LevelsModal opened={levels !== null} locationId={id} editing={levels?.editing ?? null} onClose={() => setLevels(null)} />
      <AdjustModal
        opened={adjusting !== null}
        items={(stock.data ?? []).map((r) => r.item)}
        locations={location ? [location] : []}
        preset={{ item_id: adjusting?.item_id, location_id: id }}
        onClose={() => setAdjusting(null)}
      />
    </>
  );
}
