import { ActionIcon, Alert, Badge, Button, Group, Modal, NumberInput, SegmentedControl, Select, Stack, Table, Text, Textarea } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useMutation, useQuery } from '@tanstack/react-query';
import { IconInfoCircle, IconPlus, IconTrash } from '@tabler/icons-react';
import { useState } from 'react';
import { inventoryApi, inventoryKeys, type Location } from '../../api/inventory';
import { requisitionKeys, requisitionsApi, type Requisition, type RequisitionStatus } from '../../api/requisitions';
import { useSession } from '../../auth/session';
import { FormActions, ServerError, useModalSave } from '../../components/modalForm';
import { EmptyState, ErrorState } from '../../components/states';
import { formatDateTime } from '../../lib/format';
import { toastError, toastSuccess } from '../../lib/toast';
import { formatQty, toScaled } from './quantity';
import { useInvalidateInventory } from './shared';

export const REQ_MANAGE = 'inventory:requisitions:manage';
export const REQ_APPROVE = 'inventory:requisitions:approve';

const STATUS_COLOR: Record<RequisitionStatus, string> = { PENDING: 'yellow', APPROVED: 'blue', REJECTED: 'gray', FULFILLED: 'green' };

interface RequestLine {
  item_id: string | null;
  qty: number | string;
}

// Stock is always requested from the main store to the department being viewed.
function RequestModal({ opened, main, to, onClose }: { opened: boolean; main: Location; to: Location; onClose: () => void }) {
  const invalidate = useInvalidateInventory();
  const items = useQuery({ queryKey: inventoryKeys.items(false), queryFn: ({ signal }) => inventoryApi.items(false, signal), enabled: opened });
  const form = useForm<{ lines: RequestLine[]; notes: string }>({
    initialValues: { lines: [{ item_id: null, qty: '' }], notes: '' },
    validate: {
      lines: {
        item_id: (v) => (v ? null : 'Choose the item'),
        qty: (v) => (v === '' || Number(v) <= 0 ? 'Enter a quantity above zero' : null),
      },
    },
  });
  const unitOf = (id: string | null) => (items.data ?? []).find((i) => i.id === id)?.unit_type ?? '';
  const { save, close } = useModalSave({
    save: (v: { lines: RequestLine[]; notes: string }) =>
      requisitionsApi.create({
        from_location_id: main.id,
        to_location_id: to.id,
        notes: v.notes.trim(),
        lines: v.lines.map((l) => ({ item_id: l.item_id ?? '', requested_qty: Number(l.qty) })),
      }),
    successMessage: (r) => `Requisition ${r.requisition_no} has been sent for approval.`,
    refresh: invalidate,
    onClose: () => {
      form.reset();
      onClose();
    },
  });
  return (
    <Modal opened={opened} onClose={close} title={`Request stock from ${main.name} (${main.code})`} size="lg">
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={save} />
          {form.values.lines.map((line, i) => (
            <Group key={i} align="flex-start" wrap="nowrap">
              <Select
                style={{ flex: 2 }}
                label={i === 0 ? 'Item' : undefined}
                aria-label={`Item ${i + 1}`}
                searchable
                withAsterisk
                nothingFoundMessage="No such item"
                data={(items.data ?? []).map((it) => ({ value: it.id, label: it.sku ? `${it.name} (${it.sku})` : it.name }))}
                comboboxProps={{ withinPortal: true }}
                {...form.getInputProps(`lines.${i}.item_id`)}
              />
              <NumberInput
                style={{ flex: 1 }}
                label={i === 0 ? 'Quantity' : undefined}
                aria-label={`Quantity ${i + 1}`}
                withAsterisk
                min={0}
                decimalScale={3}
                allowNegative={false}
                suffix={unitOf(line.item_id) ? ` ${unitOf(line.item_id)}` : undefined}
                {...form.getInputProps(`lines.${i}.qty`)}
              />
              <ActionIcon
                variant="subtle"
                color="red"
                mt={i === 0 ? 28 : 4}
                aria-label={`Remove line ${i + 1}`}
                disabled={form.values.lines.length === 1}
                onClick={() => form.removeListItem('lines', i)}
              >
                <IconTrash size={16} />
              </ActionIcon>
            </Group>
          ))}
          <Group>
            <Button variant="subtle" leftSection={<IconPlus size={14} />} onClick={() => form.insertListItem('lines', { item_id: null, qty: '' })}>
              Add line
            </Button>
          </Group>
          <Textarea label="Notes" autosize minRows={2} {...form.getInputProps('notes')} />
          <FormActions onCancel={close} submitLabel="Send request" pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

// Each line proposes what was requested, beside what the source holds; more than requested is
// refused here before anything is sent.
function FulfilModal({ requisition, onClose }: { requisition: Requisition | null; onClose: () => void }) {
  const invalidate = useInvalidateInventory();
  const sourceId = requisition?.from_location_id ?? '';
  const source = useQuery({
    queryKey: inventoryKeys.locationItems(sourceId),
    queryFn: ({ signal }) => inventoryApi.locationItems(sourceId, signal),
    enabled: requisition !== null,
    retry: false,
  });
  const [qty, setQty] = useState<Record<string, number | string>>({});
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  if ((requisition?.id ?? null) !== loadedFor) {
    setLoadedFor(requisition?.id ?? null);
    setQty(Object.fromEntries((requisition?.lines ?? []).map((l) => [l.id, Number(l.requested_qty)])));
  }
  const over = (lineId: string, requested: number | string) => {
    const v = qty[lineId];
    if (v === '' || v === undefined) return false;
    const a = toScaled(v, 3);
    const b = toScaled(requested, 3);
    return a !== null && b !== null && a > b;
  };
  const lines = requisition?.lines ?? [];
  const anyOver = lines.some((l) => over(l.id, l.requested_qty));
  const toSend = lines.filter((l) => qty[l.id] !== '' && Number(qty[l.id]) > 0).map((l) => ({ line_id: l.id, fulfilled_qty: Number(qty[l.id]) }));
  const { save, close } = useModalSave({
    save: () => requisitionsApi.fulfil(requisition?.id ?? '', toSend),
    successMessage: (r) => `Requisition ${r.requisition_no} has been fulfilled and the stock moved.`,
    refresh: invalidate,
    onClose: () => {
      setLoadedFor(null);
      onClose();
    },
  });
  return (
    <Modal opened={requisition !== null} onClose={close} title={requisition ? `Fulfil ${requisition.requisition_no}` : 'Fulfil'} size="lg">
      <Stack>
        <ServerError mutation={save} />
        <Text size="sm" c="dimmed">
          From {requisition?.from_location.name} ({requisition?.from_location.code}) to {requisition?.to_location.name} ({requisition?.to_location.code}). A line left at zero is not handed over.
        </Text>
        <Table data-testid="fulfil-lines">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Item</Table.Th>
              <Table.Th ta="right">Requested</Table.Th>
              <Table.Th ta="right">At source</Table.Th>
              <Table.Th ta="right">Handed over</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {lines.map((l) => {
              const held = (source.data ?? []).find((r) => r.item_id === l.item_id);
              return (
                <Table.Tr key={l.id}>
                  <Table.Td>{l.item.name}</Table.Td>
                  <Table.Td ta="right">{formatQty(l.requested_qty, l.item.unit_type)}</Table.Td>
                  <Table.Td ta="right">{held ? formatQty(held.current_stock, l.item.unit_type) : '—'}</Table.Td>
                  <Table.Td>
                    <NumberInput
                      aria-label={`Handed over of ${l.item.name}`}
                      min={0}
                      decimalScale={3}
                      allowNegative={false}
                      suffix={` ${l.item.unit_type}`}
                      value={qty[l.id] ?? ''}
                      onChange={(v) => setQty((q) => ({ ...q, [l.id]: v }))}
                      error={over(l.id, l.requested_qty) ? 'More than requested' : undefined}
                    />
                  </Table.Td>
                </Table.Tr>
              );
            })}
          </Table.Tbody>
        </Table>
        <Group justify="flex-end">
          <Button variant="default" onClick={close}>
            Cancel
          </Button>
          <Button loading={save.isPending} disabled={anyOver || toSend.length === 0} onClick={() => save.mutate(undefined)}>
            Fulfil and move stock
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

export function RequisitionsTab({ location, locations }: { location: Location; locations: Location[] }) {
  const { can } = useSession();
  const invalidate = useInvalidateInventory();
  const [status, setStatus] = useState<string>('ALL');
  const [requesting, setRequesting] = useState(false);
  const [fulfilling, setFulfilling] = useState<Requisition | null>(null);
  const filter = status === 'ALL' ? null : status;
  const list = useQuery({
    queryKey: requisitionKeys.list(location.id, filter),
    queryFn: ({ signal }) => requisitionsApi.list(location.id, filter, signal),
  });
  const main = locations.find((l) => l.code === 'MAIN');
  const decide = useMutation({
    mutationFn: ({ id, approve }: { id: string; approve: boolean }) => (approve ? requisitionsApi.approve(id) : requisitionsApi.reject(id)),
    onSuccess: (r) => toastSuccess(`Requisition ${r.requisition_no} is now ${r.status.toLowerCase()}.`),
    onError: (e) => toastError(e),
    onSettled: () => invalidate(),
  });

  return (
    <Stack>
      {!main ? (
        <Alert color="yellow" icon={<IconInfoCircle size={18} />} data-testid="no-main-store">
          Stock is requested from the main store, the department with code MAIN, and none is visible to you. An inventory manager creates it under Departments with code MAIN, or gives you access to it.
        </Alert>
      ) : (
        main.id !== location.id &&
        can(REQ_MANAGE) && (
          <Group>
            <Button leftSection={<IconPlus size={16} />} onClick={() => setRequesting(true)}>
              Request from {main.code}
            </Button>
          </Group>
        )
      )}
      <SegmentedControl
        value={status}
        onChange={setStatus}
        data={['ALL', 'PENDING', 'APPROVED', 'FULFILLED', 'REJECTED'].map((s) => ({ value: s, label: s === 'ALL' ? 'All' : s.charAt(0) + s.slice(1).toLowerCase() }))}
        style={{ alignSelf: 'flex-start' }}
      />
      {list.error ? (
        <ErrorState error={list.error} onRetry={() => void list.refetch()} />
      ) : list.data && list.data.length === 0 ? (
        <EmptyState title="No requisitions here">Requisitions to or from this department appear here.</EmptyState>
      ) : (
        <Table.ScrollContainer minWidth={640}>
          <Table striped data-testid="requisitions">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Number</Table.Th>
                <Table.Th>From → to</Table.Th>
                <Table.Th>Lines</Table.Th>
                <Table.Th>Status</Table.Th>
                <Table.Th>Raised</Table.Th>
                <Table.Th />
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {(list.data ?? []).map((r) => (
                <Table.Tr key={r.id} data-requisition={r.requisition_no}>
                  <Table.Td>
                    <Text size="sm" fw={600}>
                      {r.requisition_no}
                    </Text>
                    {r.notes && (
                      <Text size="xs" c="dimmed">
                        {r.notes}
                      </Text>
                    )}
                  </Table.Td>
                  <Table.Td>
                    {r.from_location.code} → {r.to_location.code}
                  </Table.Td>
                  <Table.Td>
                    {r.lines.map((l) => (
                      <Text size="sm" key={l.id}>
                        {l.item.name}: {formatQty(l.requested_qty, l.item.unit_type)}
                        {r.status === 'FULFILLED' && ` (handed over ${formatQty(l.fulfilled_qty, l.item.unit_type)})`}
                      </Text>
                    ))}
                  </Table.Td>
                  <Table.Td>
                    <Badge color={STATUS_COLOR[r.status]} variant="light" data-testid="requisition-status">
                      {r.status}
                    </Badge>
                  </Table.Td>
                  <Table.Td>{formatDateTime(r.created_at)}</Table.Td>
                  <Table.Td>
                    <Group gap={4} justify="flex-end" wrap="nowrap">
                      {r.status === 'PENDING' && can(REQ_APPROVE) && (
                        <>
                          <Button size="compact-sm" variant="light" color="green" loading={decide.isPending} onClick={() => decide.mutate({ id: r.id, approve: true })}>
                            Approve
                          </Button>
                          <Button size="compact-sm" variant="subtle" color="red" loading={decide.isPending} onClick={() => decide.mutate({ id: r.id, approve: false })}>
                            Reject
                          </Button>
                        </>
                      )}
                      {r.status === 'APPROVED' && can(REQ_MANAGE) && (
                        <Button size="compact-sm" onClick={() => setFulfilling(r)}>
                          Fulfil
                        </Button>
                      )}
                    </Group>
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </Table.ScrollContainer>
      )}
      {main && <RequestModal opened={requesting} main={main} to={location} onClose={() => setRequesting(false)} />}
      <FulfilModal requisition={fulfilling} onClose={() => setFulfilling(null)} />
    </Stack>
  );
}
