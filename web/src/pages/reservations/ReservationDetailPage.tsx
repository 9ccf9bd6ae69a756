import { Anchor, Button, Card, Group, Paper, ScrollArea, SimpleGrid, Skeleton, Stack, Table, Text, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { IconArrowLeft, IconCheck, IconDoorEnter, IconDoorExit, IconPencil, IconReceipt, IconX } from '@tabler/icons-react';
import { Link, useParams } from 'react-router';
import { reservationBill, reservationKeys, reservationsApi, type Reservation } from '../../api/reservations';
import { useSession } from '../../auth/session';
import { ErrorState, PageHeader } from '../../components/states';
import { statusOf } from '../../lib/errors';
import { formatDateTime, formatMoney } from '../../lib/format';
import { BOOKING_TYPE_LABELS } from '../rooms/meta';
import { useStayChange } from './actions';
import { ApprovalBadge, StayStatusBadge } from './parts';
import { nightsBetween, stayActions } from './stay';

function Field({ label, children, testId }: { label: string; children: React.ReactNode; testId?: string }) {
  return (
    <div>
      <Text size="xs" c="dimmed">
        {label}
      </Text>
      <Text size="sm" fw={500} data-testid={testId}>
        {children}
      </Text>
    </div>
  );
}

// The stay's open bill on the billing screen. A finalised or voided bill is no longer the stay's
// open one; the billing screen still lists it.
function BillLink({ id }: { id: string }) {
  const bill = useQuery({ queryKey: ['billing', 'by-reservation', id], queryFn: ({ signal }) => reservationBill(id, signal), retry: false });
  if (bill.isPending) return <Skeleton h={20} w={160} />;
  if (bill.data) {
    return (
      <Button component={Link} to={`/dashboard/billing?bill=${bill.data.id}`} variant="light" leftSection={<IconReceipt size={16} />} data-testid="bill-link">
        Bill {bill.data.bill_number}
      </Button>
    );
  }
  return (
    <Text size="sm" c="dimmed">
      {statusOf(bill.error) === 404 ? 'No open bill for this stay. ' : 'The bill could not be loaded. '}
      <Anchor component={Link} to="/dashboard/billing">
        Open the billing screen
      </Anchor>
    </Text>
  );
}

function Actions({ r }: { r: Reservation }) {
  const { can } = useSession();
  const { run, pending, current } = useStayChange();
  const allowed = stayActions(r, can);
  const busy = (what: string) => pending && current?.what === what;
  return (
    <Group gap="xs" wrap="wrap" data-testid="stay-actions">
      {allowed.includes('approve') && (
        <Button leftSection={<IconCheck size={16} />} color="green" loading={busy('approve')} disabled={pending} onClick={() => run('approve', r)}>
          Approve
        </Button>
      )}
      {allowed.includes('checkIn') && (
        <Button leftSection={<IconDoorEnter size={16} />} loading={busy('checkIn')} disabled={pending} onClick={() => run('checkIn', r)}>
          Check in
        </Button>
      )}
      {allowed.includes('checkOut') && (
        <Button leftSection={<IconDoorExit size={16} />} loading={busy('checkOut')} disabled={pending} onClick={() => run('checkOut', r)}>
          Check out
        </Button>
      )}
      {allowed.includes('edit') && (
        <Button variant="default" leftSection={<IconPencil size={16} />} component={Link} to={`/dashboard/reservations/list/${r.id}/edit`}>
          Change
        </Button>
      )}
      {allowed.includes('cancel') && (
        <Button variant="subtle" color="red" leftSection={<IconX size={16} />} loading={busy('cancel')} disabled={pending} onClick={() => run('cancel', r)}>
          Cancel reservation
        </Button>
      )}
    </Group>
  );
}

export default function ReservationDetailPage() {
  const { id = '' } = useParams();
  const { can } = useSession();
  const res = useQuery({ queryKey: reservationKeys.one(id), queryFn: ({ signal }) => reservationsApi.get(id, signal) });
  const back = (
    <Button component={Link} to="/dashboard/reservations/list" variant="subtle" leftSection={<IconArrowLeft size={16} />} mb="sm" px={0}>
      Reservation list
    </Button>
  );
  if (res.isError) {
    return (
      <>
        {back}
        <ErrorState error={res.error} onRetry={() => void res.refetch()} />
      </>
    );
  }
  if (!res.data) return <Skeleton h={320} />;
  const r = res.data;
  const lines = r.rooms ?? [];
  const nights = nightsBetween(new Date(r.check_in), new Date(r.check_out));
  const plan = BOOKING_TYPE_LABELS[r.booking_type as keyof typeof BOOKING_TYPE_LABELS] ?? r.booking_type;
  const showBill = stayActions(r, can).includes('bill');

  return (
    <>
      {back}
      <PageHeader
        title={r.guest?.name ?? 'Reservation'}
        description={
          <Group gap="xs" component="span">
            <StayStatusBadge status={r.status} />
            <ApprovalBadge approved={r.is_approved} />
          </Group>
        }
        actions={<Actions r={r} />}
      />
      <Stack data-testid="reservation-detail" data-status={r.status}>
        <SimpleGrid cols={{ base: 1, md: 2 }}>
          <Paper withBorder p="md">
            <Title order={5} mb="sm">
              Stay
            </Title>
            <SimpleGrid cols={2} spacing="sm">
              <Field label="Check-in" testId="stay-check-in">{formatDateTime(r.check_in)}</Field>
              <Field label="Check-out" testId="stay-check-out">{formatDateTime(r.check_out)}</Field>
              <Field label="Nights">{nights}</Field>
              <Field label="Board plan">{plan}</Field>
              {r.checked_in_at && <Field label="Checked in">{formatDateTime(r.checked_in_at)}</Field>}
              {r.checked_out_at && <Field label="Checked out">{formatDateTime(r.checked_out_at)}</Field>}
              <Field label="Approval">{r.is_approved ? `Approved ${r.approved_at ? formatDateTime(r.approved_at) : ''}` : 'Not approved yet'}</Field>
            </SimpleGrid>
            {r.notes && (
              <Text size="sm" mt="sm" style={{ whiteSpace: 'pre-wrap' }}>
                {r.notes}
              </Text>
            )}
          </Paper>
          <Paper withBorder p="md">
            <Title order={5} mb="sm">
              Guest
            </Title>
            {r.guest ? (
              <SimpleGrid cols={2} spacing="sm">
                <Field label="Name">
                  <Anchor component={Link} to={`/dashboard/guests/${r.guest.id}`}>
                    {r.guest.name}
                  </Anchor>
                </Field>
                <Field label="Phone">{r.guest.phone || '—'}</Field>
                <Field label="NIC / passport">{r.guest.nic || '—'}</Field>
                <Field label="E-mail">{r.guest.email || '—'}</Field>
              </SimpleGrid>
            ) : (
              <Text c="dimmed">—</Text>
            )}
            {showBill && (
              <Group mt="md">
                <BillLink id={r.id} />
              </Group>
            )}
          </Paper>
        </SimpleGrid>

        <Paper withBorder p="md">
          <Title order={5} mb="sm">
            Rooms
          </Title>
          <ScrollArea visibleFrom="sm">
            <Table verticalSpacing="xs" data-testid="stay-rooms">
              <Table.Thead>
                <Table.Tr>
                  <Table.Th>Room</Table.Th>
                  <Table.Th>Adults</Table.Th>
                  <Table.Th>Children</Table.Th>
                  <Table.Th style={{ textAlign: 'right' }}>Nightly rate</Table.Th>
                  <Table.Th style={{ textAlign: 'right' }}>Total</Table.Th>
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {lines.map((l) => (
                  <Table.Tr key={l.id} data-room={l.room?.room_number}>
                    <Table.Td fw={600}>{l.room?.room_number ?? '—'}</Table.Td>
                    <Table.Td>{l.adults}</Table.Td>
                    <Table.Td>{l.children}</Table.Td>
                    <Table.Td style={{ textAlign: 'right' }}>{formatMoney(l.room_rate)}</Table.Td>
                    <Table.Td style={{ textAlign: 'right' }}>{formatMoney(l.total_amount)}</Table.Td>
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </Table>
          </ScrollArea>
          <Stack hiddenFrom="sm" gap="xs">
            {lines.map((l) => (
              <Card key={l.id} withBorder padding="sm">
                <Group justify="space-between">
                  <Text fw={700}>Room {l.room?.room_number ?? '—'}</Text>
                  <Text fw={600}>{formatMoney(l.total_amount)}</Text>
                </Group>
                <Text size="sm" c="dimmed">
                  {l.adults} adult{l.adults === 1 ? '' : 's'}
                  {l.children ? `, ${l.children} child${l.children === 1 ? '' : 'ren'}` : ''} · {formatMoney(l.room_rate)} a night
                </Text>
              </Card>
            ))}
          </Stack>
          <Group justify="flex-end" mt="sm">
            <Text fw={700} size="lg" data-testid="stay-total">
              {formatMoney(r.total_amount)}
            </Text>
          </Group>
        </Paper>
      </Stack>
    </>
  );
}
