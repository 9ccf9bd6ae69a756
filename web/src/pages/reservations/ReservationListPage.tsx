import { Anchor, Button, Card, Group, Pagination, Paper, ScrollArea, Select, SimpleGrid, Skeleton, Stack, Table, Text, TextInput } from '@mantine/core';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { IconCheck, IconPlus, IconWalk } from '@tabler/icons-react';
import { useMemo, useState } from 'react';
import { Link, useLocation } from 'react-router';
import type { Guest } from '../../api/guests';
import { RESERVATION_PAGE, reservationKeys, reservationsApi, type Reservation } from '../../api/reservations';
import { useSession } from '../../auth/session';
import { EmptyState, ErrorState, PageHeader } from '../../components/states';
import { formatDateTime, formatMoney } from '../../lib/format';
import { useStayChange } from './actions';
import { ApprovalBadge, GuestPicker, StayStatusBadge } from './parts';
import { roomLabel, stayActions, staysWithin } from './stay';
import { WalkInModal } from './WalkInModal';

const STATUS_OPTIONS = [
  { value: 'PENDING', label: 'Pending' },
  { value: 'CONFIRMED', label: 'Confirmed' },
  { value: 'CHECKED_IN', label: 'In house' },
  { value: 'CHECKED_OUT', label: 'Checked out' },
  { value: 'CANCELLED', label: 'Cancelled' },
];

export default function ReservationListPage() {
  const { can } = useSession();
  const [status, setStatus] = useState<string | null>(null);
  // Opened from a guest's page, the list starts filtered by that guest.
  const fromGuest = (useLocation().state as { guest?: Guest } | null)?.guest ?? null;
  const [guest, setGuest] = useState<Guest | null>(fromGuest);
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [page, setPage] = useState(1);
  const [walkIn, setWalkIn] = useState(false);
  const filters = { status, guest_id: guest?.id ?? null };
  const list = useQuery({
    queryKey: reservationKeys.list(filters, page),
    queryFn: ({ signal }) => reservationsApi.list(filters, page, signal),
    placeholderData: keepPreviousData,
  });
  const { run, pending } = useStayChange();
  // The server filters by status and guest; the dates narrow the page that is loaded.
  const rows = useMemo(() => (list.data?.reservations ?? []).filter((r) => staysWithin(r, from, to)), [list.data, from, to]);
  const total = list.data?.total ?? 0;
  const pages = Math.max(1, Math.ceil(total / RESERVATION_PAGE));
  const datesSet = Boolean(from || to);
  const manage = can('reservations:manage');

  const actions = (r: Reservation) => (
    <Group gap={4} justify="flex-end" wrap="nowrap">
      {stayActions(r, can).includes('approve') && (
        <Button size="xs" color="green" variant="light" leftSection={<IconCheck size={14} />} disabled={pending} onClick={() => run('approve', r)} aria-label={`Approve the reservation of ${r.guest?.name ?? 'the guest'}`}>
          Approve
        </Button>
      )}
      <Button size="xs" variant="default" component={Link} to={`/dashboard/reservations/list/${r.id}`}>
        Open
      </Button>
    </Group>
  );
  const guestLink = (r: Reservation) => (
    <Anchor component={Link} to={`/dashboard/reservations/list/${r.id}`} fw={600} size="sm">
      {r.guest?.name ?? 'Guest'}
    </Anchor>
  );

  return (
    <>
      <PageHeader
        title="Reservation List"
        description="Every booking, newest arrival first. Open one to check in, check out or change it."
        actions={
          manage && (
            <>
              <Button variant="default" leftSection={<IconWalk size={16} />} onClick={() => setWalkIn(true)}>
                Walk-in
              </Button>
              <Button leftSection={<IconPlus size={16} />} component={Link} to="/dashboard/reservations/list/new">
                New reservation
              </Button>
            </>
          )
        }
      />
      <Paper withBorder radius="md" p="md">
        <SimpleGrid cols={{ base: 1, xs: 2, md: 4 }} mb="md" data-testid="reservation-filters">
          <Select
            label="Status"
            placeholder="All statuses"
            clearable
            data={STATUS_OPTIONS}
            value={status}
            onChange={(v) => {
              setStatus(v);
              setPage(1);
            }}
          />
          <GuestPicker
            value={guest}
            onChange={(g) => {
              setGuest(g);
              setPage(1);
            }}
          />
          <TextInput type="date" label="Staying from" value={from} onChange={(e) => setFrom(e.currentTarget.value)} />
          <TextInput type="date" label="Staying until" value={to} onChange={(e) => setTo(e.currentTarget.value)} />
        </SimpleGrid>
        {list.isError && !list.data ? (
          <ErrorState error={list.error} onRetry={() => void list.refetch()} />
        ) : list.isPending ? (
          <Stack gap="xs">
            {[0, 1, 2].map((i) => (
              <Skeleton key={i} h={36} />
            ))}
          </Stack>
        ) : rows.length === 0 ? (
          <EmptyState title={status || guest || datesSet ? 'No reservation matches' : 'No reservations yet'}>
            {status || guest || datesSet ? 'Change the filters above.' : manage ? 'Book the first stay with New reservation.' : undefined}
          </EmptyState>
        ) : (
          <>
            <ScrollArea visibleFrom="sm">
              <Table highlightOnHover verticalSpacing="sm" data-testid="reservations-table">
                <Table.Thead>
                  <Table.Tr>
                    <Table.Th>Guest</Table.Th>
                    <Table.Th>Rooms</Table.Th>
                    <Table.Th>Check-in</Table.Th>
                    <Table.Th>Check-out</Table.Th>
                    <Table.Th>Plan</Table.Th>
                    <Table.Th style={{ textAlign: 'right' }}>Total</Table.Th>
                    <Table.Th>Status</Table.Th>
                    <Table.Th />
                  </Table.Tr>
                </Table.Thead>
                <Table.Tbody>
                  {rows.map((r) => (
                    <Table.Tr key={r.id} data-reservation={r.id} data-guest={r.guest?.name}>
                      <Table.Td>{guestLink(r)}</Table.Td>
                      <Table.Td>{roomLabel(r)}</Table.Td>
                      <Table.Td>{formatDateTime(r.check_in)}</Table.Td>
                      <Table.Td>{formatDateTime(r.check_out)}</Table.Td>
                      <Table.Td>{r.booking_type}</Table.Td>
                      <Table.Td style={{ textAlign: 'right', whiteSpace: 'nowrap' }}>{formatMoney(r.total_amount)}</Table.Td>
                      <Table.Td>
                        <Group gap={4} wrap="nowrap">
                          <StayStatusBadge status={r.status} />
                          {!r.is_approved && r.status !== 'CANCELLED' && <ApprovalBadge approved={false} />}
                        </Group>
                      </Table.Td>
                      <Table.Td>{actions(r)}</Table.Td>
                    </Table.Tr>
                  ))}
                </Table.Tbody>
              </Table>
            </ScrollArea>
            <Stack hiddenFrom="sm" gap="xs">
              {rows.map((r) => (
                <Card key={r.id} withBorder padding="sm" data-testid="row-card" data-reservation={r.id}>
                  <Group justify="space-between" wrap="nowrap" align="flex-start">
                    <div>
                      {guestLink(r)}
                      <Text size="sm">Room {roomLabel(r)}</Text>
                    </div>
                    <Text fw={600} size="sm" style={{ whiteSpace: 'nowrap' }}>
                      {formatMoney(r.total_amount)}
                    </Text>
                  </Group>
                  <Text size="xs" c="dimmed" mt={4}>
                    {formatDateTime(r.check_in)} → {formatDateTime(r.check_out)} · {r.booking_type}
                  </Text>
                  <Group gap={4} mt={6} wrap="wrap">
                    <StayStatusBadge status={r.status} />
                    {!r.is_approved && r.status !== 'CANCELLED' && <ApprovalBadge approved={false} />}
                  </Group>
                  <Group justify="flex-end" mt="xs">
                    {actions(r)}
                  </Group>
                </Card>
              ))}
            </Stack>
          </>
        )}
        {list.data && (
          <Group justify="space-between" mt="md" wrap="wrap">
            <Text size="sm" c="dimmed" data-testid="reservation-count">
              {datesSet ? `${rows.length} of ${list.data.reservations.length} on this page in these dates · ` : ''}
              {total === 1 ? '1 reservation' : `${total} reservations`}
            </Text>
            {pages > 1 && <Pagination total={pages} value={page} onChange={setPage} size="sm" />}
          </Group>
        )}
      </Paper>
      <WalkInModal opened={walkIn} roomId={null} onClose={() => setWalkIn(false)} />
    </>
  );
}
