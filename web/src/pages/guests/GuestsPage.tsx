import {
  ActionIcon,
  Badge,
  Button,
  Card,
  Group,
  Pagination,
  Paper,
  ScrollArea,
  Skeleton,
  Stack,
  Table,
  Text,
  TextInput,
  Tooltip,
} from '@mantine/core';
import { useDebouncedValue } from '@mantine/hooks';
import { keepPreviousData, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconId, IconPencil, IconPlus, IconSearch, IconTrash } from '@tabler/icons-react';
import { useState } from 'react';
import { Link } from 'react-router';
import { GUEST_PAGE, guestKeys, guestsApi, type Guest } from '../../api/guests';
import { useAuth } from './useCanManage';
import { useConfirmedAction } from '../../components/confirm';
import { EmptyState, ErrorState, PageHeader } from '../../components/states';
import { serverTextOf } from '../../lib/errors';
import { GuestModal } from './GuestModal';
import { HAS_RESERVATIONS, HAS_RESERVATIONS_SENTENCE } from './validation';

export function PhotoBadge({ guest }: { guest: Guest }) {
  const front = Boolean(guest.nic_photo_url);
  const back = Boolean(guest.nic_photo_back_url);
  if (front && back) return <Badge color="green" variant="light">Both sides</Badge>;
  if (front) return <Badge color="yellow" variant="light">Front only</Badge>;
  return <Badge color="gray" variant="light">No photos</Badge>;
}

export function useDeleteGuest(after?: () => void) {
  const client = useQueryClient();
  return useConfirmedAction({
    confirm: (g: Guest) => ({
      title: 'Delete guest',
      message: `Delete ${g.name} for good? A guest with reservations cannot be deleted.`,
      confirmLabel: 'Delete guest',
    }),
    run: async (g) => {
      try {
        await guestsApi.remove(g.id);
      } catch (e) {
        if (serverTextOf(e) === HAS_RESERVATIONS) throw new Error(HAS_RESERVATIONS_SENTENCE);
        throw e;
      }
      after?.();
    },
    successMessage: (g) => `${g.name} has been deleted.`,
    failureTitle: 'Could not delete the guest',
    refresh: () => client.invalidateQueries({ queryKey: guestKeys.all }),
  });
}

export default function GuestsPage() {
  const { canManage } = useAuth();
  const [search, setSearch] = useState('');
  const [debounced] = useDebouncedValue(search, 300);
  const [page, setPage] = useState(1);
  const list = useQuery({
    queryKey: guestKeys.list(debounced.trim(), page),
    queryFn: ({ signal }) => guestsApi.list(debounced, page, signal),
    placeholderData: keepPreviousData,
  });
  const [modal, setModal] = useState<{ editing: Guest | null } | null>(null);
  const askDelete = useDeleteGuest();

  const guests = list.data?.guests ?? [];
  const total = list.data?.total ?? 0;
  const pages = Math.max(1, Math.ceil(total / GUEST_PAGE));

  const actions = (g: Guest) =>
    canManage && (
      <Group gap={4} justify="flex-end" wrap="nowrap">
        <Tooltip label="Edit">
          <ActionIcon variant="subtle" aria-label={`Edit ${g.name}`} onClick={() => setModal({ editing: g })}>
            <IconPencil size={18} />
          </ActionIcon>
        </Tooltip>
        <Tooltip label="Delete">
          <ActionIcon variant="subtle" color="red" aria-label={`Delete ${g.name}`} onClick={() => askDelete(g)}>
            <IconTrash size={18} />
          </ActionIcon>
        </Tooltip>
      </Group>
    );

  return (
    <>
      <PageHeader
        title="Guests"
        description="The guest register with identity numbers, contact details and identity-card photos."
        actions={
          canManage && (
            <Button leftSection={<IconPlus size={16} />} onClick={() => setModal({ editing: null })}>
              New guest
            </Button>
          )
        }
      />
      <Paper withBorder radius="md" p="md">
        <TextInput
          leftSection={<IconSearch size={16} />}
          placeholder="Search by name, phone or identity number"
          aria-label="Search guests"
          value={search}
          onChange={(e) => {
            setSearch(e.currentTarget.value);
            setPage(1);
          }}
          mb="md"
          maw={420}
        />
        {list.isError ? (
          <ErrorState error={list.error} onRetry={() => void list.refetch()} />
        ) : list.isPending ? (
          <Stack gap="xs">
            {[0, 1, 2].map((i) => (
              <Skeleton key={i} h={36} />
            ))}
          </Stack>
        ) : guests.length === 0 ? (
          <EmptyState title={debounced.trim() ? 'No guest matches this search' : 'No guests yet'}>
            {debounced.trim() ? 'Try part of the name, the phone number or the identity number.' : 'Register the first guest.'}
          </EmptyState>
        ) : (
          <>
            <ScrollArea visibleFrom="sm">
              <Table highlightOnHover verticalSpacing="sm" data-testid="guests-table">
                <Table.Thead>
                  <Table.Tr>
                    <Table.Th>Name</Table.Th>
                    <Table.Th>Phone</Table.Th>
                    <Table.Th>NIC / passport</Table.Th>
                    <Table.Th>Nationality</Table.Th>
                    <Table.Th>Identity card</Table.Th>
                    <Table.Th />
                  </Table.Tr>
                </Table.Thead>
                <Table.Tbody>
                  {guests.map((g) => (
                    <Table.Tr key={g.id} data-guest={g.name}>
                      <Table.Td>
                        <Text component={Link} to={`/dashboard/guests/${g.id}`} fw={600} size="sm" c="blue">
                          {g.name}
                        </Text>
                      </Table.Td>
                      <Table.Td>{g.phone}</Table.Td>
                      <Table.Td>{g.nic || '—'}</Table.Td>
                      <Table.Td>{g.nationality || '—'}</Table.Td>
                      <Table.Td>
                        <PhotoBadge guest={g} />
                      </Table.Td>
                      <Table.Td>{actions(g)}</Table.Td>
                    </Table.Tr>
                  ))}
                </Table.Tbody>
              </Table>
            </ScrollArea>
            <Stack hiddenFrom="sm" gap="xs">
              {guests.map((g) => (
                <Card key={g.id} withBorder padding="sm">
                  <Group justify="space-between" wrap="nowrap">
                    <Text component={Link} to={`/dashboard/guests/${g.id}`} fw={600} c="blue">
                      {g.name}
                    </Text>
                    {actions(g)}
                  </Group>
                  <Text size="sm">{g.phone}</Text>
                  <Group gap="xs" mt={4}>
                    <IconId size={16} />
                    <Text size="sm">{g.nic || '—'}</Text>
                    <PhotoBadge guest={g} />
                  </Group>
                </Card>
              ))}
            </Stack>
            <Group justify="space-between" mt="md" wrap="wrap">
              <Text size="sm" c="dimmed">
                {total === 1 ? '1 guest' : `${total} guests`}
              </Text>
              {pages > 1 && <Pagination total={pages} value={page} onChange={setPage} size="sm" />}
            </Group>
          </>
        )}
      </Paper>
      <GuestModal opened={modal !== null} editing={modal?.editing ?? null} onClose={() => setModal(null)} />
    </>
  );
}
