import {
  ActionIcon,
  Button,
  Group,
  Menu,
  Modal,
  NumberInput,
  Select,
  Stack,
  Text,
  TextInput,
  Textarea,
  Tooltip,
} from '@mantine/core';
import { useForm } from '@mantine/form';
import { useQuery } from '@tanstack/react-query';
import { IconDotsVertical, IconPencil, IconPlus, IconRefresh, IconTrash } from '@tabler/icons-react';
import { useMemo, useState } from 'react';
import { Link } from 'react-router';
import { ROOM_STATUSES, roomKeys, roomsApi, type Room, type RoomFilters, type RoomType } from '../../api/rooms';
import { fromMenu, useConfirmedAction } from '../../components/confirm';
import { useGuardedClose } from '../../components/discardGuard';
import { DataTable, type Column } from '../../components/DataTable';
import { FormActions, ServerError, useModalSave } from '../../components/modalForm';
import { PageHeader } from '../../components/states';
import { formatDateTime } from '../../lib/format';
import { floorLabel } from './calendar';
import { roomStatusMeta } from './meta';
import { RoomStatusBadge, RoomStatusModal, RoomsSectionTabs, useInvalidateRooms } from './shared';

interface RoomForm {
  room_number: string;
  room_type_id: string | null;
  floor: number | string;
  status: string;
  notes: string;
}

function RoomModal({
  opened,
  editing,
  types,
  onClose,
}: {
  opened: boolean;
  editing: Room | null;
  types: RoomType[];
  onClose: () => void;
}) {
  const invalidate = useInvalidateRooms();
  const form = useForm<RoomForm>({
    initialValues: { room_number: '', room_type_id: null, floor: 1, status: 'AVAILABLE', notes: '' },
    validate: {
      room_number: (v) => (!v.trim() ? 'Enter the room number' : v.trim().length > 20 ? 'At most 20 characters' : null),
      room_type_id: (v) => (v ? null : 'Choose the room type'),
      floor: (v) =>
        v === '' || !Number.isInteger(Number(v)) ? 'Enter the floor (0 for the ground floor)' : Number(v) < 0 ? 'Cannot be negative' : null,
    },
  });
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  const key = opened ? (editing?.id ?? 'new') : null;
  if (key !== loadedFor) {
    setLoadedFor(key);
    const initial = editing
      ? { room_number: editing.room_number, room_type_id: editing.room_type_id, floor: editing.floor, status: editing.status, notes: editing.notes ?? '' }
      : { room_number: '', room_type_id: types.length === 1 ? (types[0]?.id ?? null) : null, floor: 1, status: 'AVAILABLE', notes: '' };
    form.setValues(initial);
    form.resetDirty(initial);
    form.clearErrors();
  }
  const { save, close } = useModalSave({
    save: (v: RoomForm) => {
      const room_number = v.room_number.trim().toUpperCase();
      if (editing) return roomsApi.updateRoom(editing.id, { room_number, room_type_id: v.room_type_id ?? '', notes: v.notes.trim() });
      return roomsApi.createRoom({ room_number, room_type_id: v.room_type_id ?? '', floor: Number(v.floor), status: v.status, notes: v.notes.trim() });
    },
    successMessage: (r) => (editing ? `Room ${r.room_number} has been updated.` : `Room ${r.room_number} has been created.`),
    refresh: invalidate,
    onClose: () => {
      setLoadedFor(null);
      onClose();
    },
  });
  // An inactive type stays selectable only for the room that already has it.
  const typeOptions = types
    .filter((t) => t.is_active || t.id === editing?.room_type_id)
    .map((t) => ({ value: t.id, label: `${t.name} (${t.code})` }));

  const guardedClose = useGuardedClose(opened && form.isDirty(), close);
  return (
    <Modal opened={opened} onClose={guardedClose} title={editing ? `Edit room ${editing.room_number}` : 'New room'}>
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <Group grow align="flex-start">
            <TextInput
              label="Room number"
              placeholder="101"
              withAsterisk
              data-autofocus
              {...form.getInputProps('room_number')}
              onChange={(e) => form.setFieldValue('room_number', e.currentTarget.value.toUpperCase())}
            />
            <NumberInput
              label="Floor"
              withAsterisk
              min={0}
              allowDecimal={false}
              allowNegative={false}
              disabled={editing !== null}
              description={editing ? 'Set when the room is created' : '0 is the ground floor'}
              {...form.getInputProps('floor')}
            />
          </Group>
          <Select
            label="Room type"
            withAsterisk
            searchable
            placeholder={typeOptions.length ? 'Choose a room type' : 'Create a room type first'}
            data={typeOptions}
            nothingFoundMessage="No such room type"
            allowDeselect={false}
            comboboxProps={{ withinPortal: true }}
            {...form.getInputProps('room_type_id')}
          />
          {!editing && (
            <Select
              label="Status"
              data={ROOM_STATUSES.map((s) => ({ value: s, label: roomStatusMeta(s).label }))}
              allowDeselect={false}
              comboboxProps={{ withinPortal: true }}
              {...form.getInputProps('status')}
            />
          )}
          <Textarea label="Notes" autosize minRows={2} maxRows={5} {...form.getInputProps('notes')} />
          <FormActions onCancel={guardedClose} submitLabel={editing ? 'Save changes' : 'Create room'} pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

export default function RoomsPage() {
  const invalidate = useInvalidateRooms();
  const [filters, setFilters] = useState<RoomFilters>({});
  const rooms = useQuery({ queryKey: roomKeys.list(filters), queryFn: ({ signal }) => roomsApi.rooms(filters, signal) });
  // Inactive types too, so a room keeps showing its type's name after the type is retired.
  const types = useQuery({ queryKey: roomKeys.types(true), queryFn: ({ signal }) => roomsApi.types(true, signal) });
  // The floors to filter by come from the unfiltered list, so choosing one never hides the others.
  const allRooms = useQuery({ queryKey: roomKeys.list({}), queryFn: ({ signal }) => roomsApi.rooms({}, signal) });
  const [modal, setModal] = useState<{ editing: Room | null } | null>(null);
  const [statusFor, setStatusFor] = useState<Room | null>(null);

  const typeById = useMemo(() => new Map((types.data ?? []).map((t) => [t.id, t])), [types.data]);
  const floors = useMemo(
    () => [...new Set((allRooms.data ?? []).map((r) => r.floor))].sort((a, b) => a - b),
    [allRooms.data],
  );

  const askDelete = useConfirmedAction({
    confirm: (r: Room) => ({
      title: 'Delete room',
      message: `Delete room ${r.room_number}? It disappears from the board and can no longer be booked. Its history is kept.`,
      confirmLabel: 'Delete room',
    }),
    run: (r) => roomsApi.deleteRoom(r.id),
    successMessage: (r) => `Room ${r.room_number} has been deleted.`,
    failureTitle: 'Could not delete the room',
    refresh: invalidate,
  });

  const columns: Column<Room>[] = [
    {
      key: 'number',
      header: 'Room',
      sortValue: (r) => r.room_number,
      render: (r) => (
        <Text fw={700} size="sm">
          {r.room_number}
        </Text>
      ),
    },
    {
      key: 'type',
      header: 'Type',
      sortValue: (r) => typeById.get(r.room_type_id)?.name ?? '',
      render: (r) => {
        const t = typeById.get(r.room_type_id);
        return t ? `${t.name} (${t.code})` : '—';
      },
    },
    { key: 'floor', header: 'Floor', sortValue: (r) => r.floor, render: (r) => floorLabel(r.floor) },
    { key: 'status', header: 'Status', sortValue: (r) => r.status, render: (r) => <RoomStatusBadge status={r.status} /> },
    {
      key: 'cleaned',
      header: 'Last cleaned',
      sortValue: (r) => r.last_cleaned_at ?? '',
      render: (r) => (r.last_cleaned_at ? formatDateTime(r.last_cleaned_at) : '—'),
    },
    {
      key: 'notes',
      header: 'Notes',
      render: (r) => (
        <Text size="sm" c="dimmed" lineClamp={1} maw={260}>
          {r.notes || '—'}
        </Text>
      ),
    },
    {
      key: 'actions',
      header: '',
      align: 'right',
      render: (r) => (
        <Group gap={4} justify="flex-end" wrap="nowrap">
          <Button size="compact-sm" variant="light" onClick={() => setStatusFor(r)} aria-label={`Change status of room ${r.room_number}`}>
            Status
          </Button>
          <Tooltip label="Edit">
            <ActionIcon variant="subtle" aria-label={`Edit room ${r.room_number}`} onClick={() => setModal({ editing: r })}>
              <IconPencil size={18} />
            </ActionIcon>
          </Tooltip>
          <Menu position="bottom-end" withinPortal>
            <Menu.Target>
              <ActionIcon variant="subtle" color="gray" aria-label={`More for room ${r.room_number}`}>
                <IconDotsVertical size={18} />
              </ActionIcon>
            </Menu.Target>
            <Menu.Dropdown>
              <Menu.Item color="red" leftSection={<IconTrash size={16} />} onClick={fromMenu(() => askDelete(r))}>
                Delete room
              </Menu.Item>
            </Menu.Dropdown>
          </Menu>
        </Group>
      ),
    },
  ];

  const activeTypes = (types.data ?? []).filter((t) => t.is_active);

  return (
    <>
      <PageHeader
        title="All Rooms"
        description="Every room of the property with its type, floor and housekeeping status."
        actions={
          <Button component={Link} to="/dashboard/reservations" variant="default">
            Open status board
          </Button>
        }
      />
      <RoomsSectionTabs />
      <Group gap="sm" mb="md" data-testid="room-filters">
        <Select
          aria-label="Filter by type"
          placeholder="All types"
          clearable
          data={activeTypes.map((t) => ({ value: t.id, label: t.name }))}
          value={filters.room_type_id ?? null}
          onChange={(v) => setFilters((f) => ({ ...f, room_type_id: v }))}
          w={200}
        />
        <Select
          aria-label="Filter by floor"
          placeholder="All floors"
          clearable
          data={floors.map((f) => ({ value: String(f), label: floorLabel(f) }))}
          value={filters.floor === null || filters.floor === undefined ? null : String(filters.floor)}
          onChange={(v) => setFilters((f) => ({ ...f, floor: v === null ? null : Number(v) }))}
          w={170}
        />
        <Select
          aria-label="Filter by status"
          placeholder="All statuses"
          clearable
          data={ROOM_STATUSES.map((s) => ({ value: s, label: roomStatusMeta(s).label }))}
          value={filters.status ?? null}
          onChange={(v) => setFilters((f) => ({ ...f, status: v }))}
          w={180}
        />
        {(filters.room_type_id || filters.floor !== undefined && filters.floor !== null || filters.status) && (
          <Button variant="subtle" size="compact-sm" leftSection={<IconRefresh size={14} />} onClick={() => setFilters({})}>
            Clear filters
          </Button>
        )}
      </Group>
      <DataTable
        testId="rooms-table"
        rows={rooms.data}
        columns={columns}
        rowKey={(r) => r.id}
        loading={rooms.isPending}
        error={rooms.error}
        onRetry={() => void rooms.refetch()}
        searchText={(r) => `${r.room_number} ${typeById.get(r.room_type_id)?.name ?? ''} ${r.notes ?? ''}`}
        searchPlaceholder="Search by number, type or notes"
        emptyTitle={filters.room_type_id || filters.status || filters.floor != null ? 'No rooms match these filters' : 'No rooms yet'}
        emptyHint={activeTypes.length === 0 ? 'Create a room type first, then add the rooms.' : 'Add the first room.'}
        initialSort={{ key: 'number', direction: 'asc' }}
        toolbar={
          <Button leftSection={<IconPlus size={16} />} onClick={() => setModal({ editing: null })}>
            New room
          </Button>
        }
      />
      <RoomModal opened={modal !== null} editing={modal?.editing ?? null} types={types.data ?? []} onClose={() => setModal(null)} />
      <RoomStatusModal room={statusFor} onClose={() => setStatusFor(null)} />
    </>
  );
}
