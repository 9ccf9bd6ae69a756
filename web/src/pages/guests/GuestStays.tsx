import { Anchor, Button, Card, Group, Skeleton, Table, Text, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { IconPlus } from '@tabler/icons-react';
import { Link } from 'react-router';
import type { Guest } from '../../api/guests';
import { reservationKeys, reservationsApi } from '../../api/reservations';
import { useSession } from '../../auth/session';
import { ErrorState } from '../../components/states';
import { formatDateTime, formatMoney } from '../../lib/format';
import { StayStatusBadge } from '../reservations/parts';
import { roomLabel } from '../reservations/stay';
import { RESERVATION_READERS } from '../rooms/meta';

// The guest's reservations, latest arrival first (the first page of the list), each opening its detail.
export function GuestStays({ guest }: { guest: Guest }) {
  const { can } = useSession();
  const canRead = can(RESERVATION_READERS);
  const filters = { guest_id: guest.id };
  const stays = useQuery({
    queryKey: reservationKeys.list(filters, 1),
    queryFn: ({ signal }) => reservationsApi.list(filters, 1, signal),
    enabled: canRead,
  });
  if (!canRead) return null;
  const list = stays.data?.reservations ?? [];
  const more = (stays.data?.total ?? 0) - list.length;
  return (
    <div data-testid="guest-stays">
      <Group justify="space-between" mb="xs">
        <Title order={4}>Stays</Title>
        {can('reservations:manage') && (
          <Button size="xs" variant="light" leftSection={<IconPlus size={14} />} component={Link} to="/dashboard/reservations/list/new" state={{ guest }}>
            New reservation
          </Button>
        )}
      </Group>
      <Card withBorder padding={0}>
        {stays.isError ? (
          <ErrorState error={stays.error} onRetry={() => void stays.refetch()} />
        ) : stays.isPending ? (
          <Skeleton h={80} />
        ) : list.length === 0 ? (
          <Text size="sm" c="dimmed" p="md">
            No reservations for this guest yet.
          </Text>
        ) : (
          <Table.ScrollContainer minWidth={560}>
            <Table verticalSpacing="xs">
              <Table.Thead>
                <Table.Tr>
                  <Table.Th>Arrival</Table.Th>
                  <Table.Th>Departure</Table.Th>
                  <Table.Th>Rooms</Table.Th>
                  <Table.Th>Status</Table.Th>
                  <Table.Th style={{ textAlign: 'right' }}>Total</Table.Th>
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {list.map((r) => (
                  <Table.Tr key={r.id} data-stay={r.id}>
                    <Table.Td>
                      <Anchor component={Link} to={`/dashboard/reservations/list/${r.id}`} size="sm">
                        {formatDateTime(r.check_in)}
                      </Anchor>
                    </Table.Td>
                    <Table.Td>{formatDateTime(r.check_out)}</Table.Td>
                    <Table.Td>{roomLabel(r)}</Table.Td>
                    <Table.Td>
                      <StayStatusBadge status={r.status} />
                    </Table.Td>
                    <Table.Td style={{ textAlign: 'right', whiteSpace: 'nowrap' }}>{formatMoney(r.total_amount)}</Table.Td>
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </Table>
          </Table.ScrollContainer>
        )}
        {more > 0 && (
          <Text size="sm" c="dimmed" p="sm">
            {more} earlier reservation{more === 1 ? '' : 's'} not shown.{' '}
            <Anchor component={Link} to="/dashboard/reservations/list" state={{ guest }} size="sm">
              See all in the Reservation List
            </Anchor>
          </Text>
        )}
      </Card>
    </div>
  );
}
