import { Badge, Button, Group, Modal, NumberInput, SegmentedControl, Select, Stack, Table, Text, Textarea, Title } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useQuery } from '@tanstack/react-query';
import { IconPlus } from '@tabler/icons-react';
import { useState } from 'react';
import { inventoryApi, inventoryKeys, type Location } from '../../api/inventory';
import { ADJUSTMENT_REASONS, requisitionKeys, requisitionsApi, type AdjustmentTicket } from '../../api/requisitions';
import { useSession } from '../../auth/session';
import { FormActions, ServerError, useModalSave } from '../../components/modalForm';
import { EmptyState, ErrorState } from '../../components/states';
import { formatDateTime } from '../../lib/format';
import { formatChange } from './quantity';
import { ADJUST_ANY, ChangeBadge, useInvalidateInventory } from './shared';

export const STOCK_APPROVE = 'inventory:stock:approve';

const REASON_LABEL: Record<string, string> = {
  WASTE: 'Waste',
  SPOILAGE: 'Spoilage',
  DAMAGE: 'Damage',
  BREAKAGE: 'Breakage',
  THEFT: 'Theft',
  RECOUNT: 'Recount',
};

interface TicketForm {
  item_id: string | null;
  sign: '+' | '-';
  qty: number | string;
  reason: string;
  reason_note: string;
}

function RaiseTicketModal({ opened, location, onClose }: { opened: boolean; location: Location; onClose: () => void }) {
  const invalidate = useInvalidateInventory();
  const items = useQuery({ queryKey: inventoryKeys.items(false), queryFn: ({ signal }) => inventoryApi.items(false, signal), enabled: opened });
  const form = useForm<TicketForm>({
    initialValues: { item_id: null, sign: '-', qty: '', reason: 'WASTE', reason_note: '' },
    validate: {
      item_id: (v) => (v ? null : 'Choose the item'),
      qty: (v) => (v === '' || Number(v) <= 0 ? 'Enter a quantity above zero' : null),
    },
  });
  const unit = (items.data ?? []).find((i) => i.id === form.values.item_id)?.unit_type ?? '';
  const signed = (v: TicketForm) => (v.sign === '-' ? `-${v.qty}` : String(v.qty));
  const { save, close } = useModalSave({
    save: (v: TicketForm) =>
      requisitionsApi.raiseTicket({
        item_id: v.item_id ?? '',
        location_id: location.id,
        quantity_change: Number(signed(v)),
        reason: v.reason,
        reason_note: v.reason_note.trim(),
      }),
    successMessage: (t) => `Adjustment of ${formatChange(t.quantity_change, t.item_unit_type)} ${t.item_name} has been sent for review.`,
    refresh: invalidate,
    onClose: () => {
      form.reset();
      onClose();
    },
  });
  return (
    <Modal opened={opened} onClose={close} title={`Raise an adjustment at ${location.name}`}>
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <Select
            label="Item"
            withAsterisk
            searchable
            nothingFoundMessage="No such item"
            data={(items.data ?? []).map((i) => ({ value: i.id, label: i.sku ? `${i.name} (${i.sku})` : i.name }))}
            comboboxProps={{ withinPortal: true }}
            {...form.getInputProps('item_id')}
          />
          <Group align="flex-end" wrap="nowrap">
            <SegmentedControl
              aria-label="Direction"
              data={[
                { value: '-', label: '− Remove' },
                { value: '+', label: '+ Add' },
              ]}
              {...form.getInputProps('sign')}
            />
            <NumberInput
              style={{ flex: 1 }}
              label={`Quantity${unit ? ` (${unit})` : ''}`}
              withAsterisk
              min={0}
              decimalScale={3}
              allowNegative={false}
              {...form.getInputProps('qty')}
            />
          </Group>
          {form.values.qty !== '' && Number(form.values.qty) > 0 && (
            <Text size="sm" data-testid="ticket-change">
              Change: <ChangeBadge value={signed(form.values)} unit={unit} />
            </Text>
          )}
          <Select
            label="Reason"
            withAsterisk
            allowDeselect={false}
            data={ADJUSTMENT_REASONS.map((r) => ({ value: r, label: REASON_LABEL[r] ?? r }))}
            comboboxProps={{ withinPortal: true }}
            {...form.getInputProps('reason')}
          />
          <Textarea label="Note" autosize minRows={2} {...form.getInputProps('reason_note')} />
          <FormActions onCancel={close} submitLabel="Send for review" pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

function ReviewModal({ review, onClose }: { review: { ticket: AdjustmentTicket; approve: boolean } | null; onClose: () => void }) {
  const invalidate = useInvalidateInventory();
  const [comment, setComment] = useState('');
  const { save, close } = useModalSave({
    save: () => requisitionsApi.reviewTicket(review?.ticket.id ?? '', review?.approve ?? false, comment.trim()),
    successMessage: (t) => (t.status === 'APPLIED' ? `${t.item_name}: ${formatChange(t.quantity_change, t.item_unit_type)} applied.` : `The adjustment of ${t.item_name} was rejected.`),
    refresh: invalidate,
    onClose: () => {
      setComment('');
      onClose();
    },
  });
  const t = review?.ticket;
  return (
    <Modal opened={review !== null} onClose={close} title={review?.approve ? 'Approve and apply' : 'Reject adjustment'}>
      <Stack>
        <ServerError mutation={save} />
        {t && (
          <Text size="sm">
            {t.item_name}: <ChangeBadge value={t.quantity_change} unit={t.item_unit_type} /> · {REASON_LABEL[t.reason] ?? t.reason} · raised by {t.requested_by_name}
          </Text>
        )}
        <Textarea label="Comment" autosize minRows={2} value={comment} onChange={(e) => setComment(e.currentTarget.value)} data-autofocus />
        <Group justify="flex-end">
          <Button variant="default" onClick={close}>
            Cancel
          </Button>
          <Button color={review?.approve ? 'green' : 'red'} loading={save.isPending} onClick={() => save.mutate(undefined)}>
            {review?.approve ? 'Approve and apply' : 'Reject'}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

export function AdjustmentsTab({ location }: { location: Location }) {
  const { can } = useSession();
  const [raising, setRaising] = useState(false);
  const [review, setReview] = useState<{ ticket: AdjustmentTicket; approve: boolean } | null>(null);
  const tickets = useQuery({
    queryKey: requisitionKeys.tickets(location.id, null),
    queryFn: ({ signal }) => requisitionsApi.tickets(location.id, null, signal),
  });
  const pending = (tickets.data ?? []).filter((t) => t.status === 'PENDING');
  const history = (tickets.data ?? []).filter((t) => t.status !== 'PENDING');
  const reviewer = can(STOCK_APPROVE);

  if (tickets.error) return <ErrorState error={tickets.error} onRetry={() => void tickets.refetch()} />;
  return (
    <Stack>
      {can(ADJUST_ANY) && (
        <Group>
          <Button leftSection={<IconPlus size={16} />} onClick={() => setRaising(true)}>
            Raise adjustment
          </Button>
        </Group>
      )}
      <Title order={4}>Waiting for review</Title>
      {tickets.data && pending.length === 0 ? (
        <EmptyState title="Nothing waiting">Losses and recounts raised here wait for a reviewer before stock changes.</EmptyState>
      ) : (
        <Table.ScrollContainer minWidth={640}>
          <Table striped data-testid="pending-tickets">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Raised</Table.Th>
                <Table.Th>By</Table.Th>
                <Table.Th>Item</Table.Th>
                <Table.Th ta="right">Change</Table.Th>
                <Table.Th>Reason</Table.Th>
                <Table.Th />
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {pending.map((t) => (
                <Table.Tr key={t.id}>
                  <Table.Td>{formatDateTime(t.created_at)}</Table.Td>
                  <Table.Td>{t.requested_by_name}</Table.Td>
                  <Table.Td>
                    {t.item_name} <Text span size="xs" c="dimmed">({t.item_unit_type})</Text>
                  </Table.Td>
                  <Table.Td ta="right">
                    <ChangeBadge value={t.quantity_change} unit={t.item_unit_type} />
                  </Table.Td>
                  <Table.Td>
                    {REASON_LABEL[t.reason] ?? t.reason}
                    {t.reason_note && (
                      <Text size="xs" c="dimmed">
                        {t.reason_note}
                      </Text>
                    )}
                  </Table.Td>
                  <Table.Td>
                    {reviewer && (
                      <Group gap={4} justify="flex-end" wrap="nowrap">
                        <Button size="compact-sm" variant="light" color="green" onClick={() => setReview({ ticket: t, approve: true })}>
                          Approve
                        </Button>
                        <Button size="compact-sm" variant="subtle" color="red" onClick={() => setReview({ ticket: t, approve: false })}>
                          Reject
                        </Button>
                      </Group>
                    )}
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </Table.ScrollContainer>
      )}
      <Title order={4}>History</Title>
      {tickets.data && history.length === 0 ? (
        <EmptyState title="No reviewed adjustments yet" />
      ) : (
        <Table.ScrollContainer minWidth={640}>
          <Table striped data-testid="ticket-history">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Reviewed</Table.Th>
                <Table.Th>Item</Table.Th>
                <Table.Th ta="right">Change</Table.Th>
                <Table.Th>Reason</Table.Th>
                <Table.Th>Outcome</Table.Th>
                <Table.Th>Raised by / reviewed by</Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {history.map((t) => (
                <Table.Tr key={t.id}>
                  <Table.Td>{formatDateTime(t.approved_at)}</Table.Td>
                  <Table.Td>{t.item_name}</Table.Td>
                  <Table.Td ta="right">
                    <ChangeBadge value={t.quantity_change} unit={t.item_unit_type} />
                  </Table.Td>
                  <Table.Td>{REASON_LABEL[t.reason] ?? t.reason}</Table.Td>
                  <Table.Td>
                    <Badge color={t.status === 'APPLIED' ? 'green' : 'gray'} variant="light">
                      {t.status}
                    </Badge>
                    {t.approval_comment && (
                      <Text size="xs" c="dimmed">
                        {t.approval_comment}
                      </Text>
                    )}
                  </Table.Td>
                  <Table.Td>
                    {t.requested_by_name} / {t.approved_by_name ?? '—'}
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </Table.ScrollContainer>
      )}
      <RaiseTicketModal opened={raising} location={location} onClose={() => setRaising(false)} />
      <ReviewModal review={review} onClose={() => setReview(null)} />
    </Stack>
  );
}
