import {
  ActionIcon,
  Badge,
  Button,
  Group,
  Menu,
  Modal,
  Paper,
  SegmentedControl,
  Select,
  SimpleGrid,
  Skeleton,
  Stack,
  Text,
  TextInput,
  Textarea,
  Title,
  UnstyledButton,
} from '@mantine/core';
import { DateTimePicker } from '@mantine/dates';
import { useMediaQuery } from '@mantine/hooks';
import { useForm } from '@mantine/form';
import { useMutation, useQuery } from '@tanstack/react-query';
import {
  IconCheck,
  IconDotsVertical,
  IconPlayerPlay,
  IconPlus,
  IconSparkles,
  IconX,
} from '@tabler/icons-react';
import { modals } from '@mantine/modals';
import dayjs from 'dayjs';
import { useMemo, useRef, useState } from 'react';
import { ROOM_STATUSES, TASK_PRIORITIES, roomKeys, roomsApi, type HousekeepingTask, type Room } from '../../api/rooms';
import { useSession } from '../../auth/session';
import { ChoiceGroup } from '../../components/ChoiceGroup';
import { confirmDestructive, fromMenu } from '../../components/confirm';
import { useGuardedClose } from '../../components/discardGuard';
import { CARDS_QUERY, DataTable, type Column } from '../../components/DataTable';
import { FormActions, ServerError, useModalSave } from '../../components/modalForm';
import { ErrorState, PageHeader } from '../../components/states';
import { statusOf } from '../../lib/errors';
import { access } from '../../api/endpoints';
import { formatDateTime } from '../../lib/format';
import { toastError, toastSuccess } from '../../lib/toast';
import { NoAccessPage } from '../NoAccessPage';
import { byFloor, floorLabel, localToday } from './calendar';
import { cleaningQueue } from './cleaning';
import { priorityMeta, roomStatusMeta, taskStatusMeta } from './meta';
import { RoomStatusBadge, RoomsSectionTabs, useInvalidateRooms, useQuickStatus } from './shared';

// A due date picked without a time is due at the end of the day shift, not at midnight before it.
export const SHIFT_END = '18:00:00';

interface TaskForm {
  room_id: string | null;
  title: string;
  priority: string;
  assigned_to: string | null;
  due_at: string | null;
  notes: string;
}

function NewTaskModal({
  opened,
  roomId,
  rooms,
  users,
  onClose,
}: {
  opened: boolean;
  roomId: string | null;
  rooms: Room[];
  users: { value: string; label: string }[] | null;
  onClose: () => void;
}) {
  const invalidate = useInvalidateRooms();
  const form = useForm<TaskForm>({
    initialValues: { room_id: null, title: '', priority: 'MEDIUM', assigned_to: null, due_at: null, notes: '' },
    validate: {
      room_id: (v) => (v ? null : 'Choose the room'),
      title: (v) => (!v.trim() ? 'Say what needs doing' : v.trim().length > 120 ? 'At most 120 characters' : null),
    },
  });
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  const key = opened ? `open:${roomId ?? ''}` : null;
  if (key !== loadedFor) {
    setLoadedFor(key);
    const initial = { room_id: roomId, title: '', priority: 'MEDIUM', assigned_to: null, due_at: null, notes: '' };
    form.setValues(initial);
    form.resetDirty(initial);
    form.clearErrors();
  }
  const { save: create, close } = useModalSave({
    save: (v: TaskForm) =>
      roomsApi.createTask({
        room_id: v.room_id ?? '',
        title: v.title.trim(),
        notes: v.notes.trim(),
        priority: v.priority,
        ...(v.assigned_to ? { assigned_to: Number(v.assigned_to) } : {}),
        ...(v.due_at ? { due_at: dayjs(v.due_at).toISOString() } : {}),
      }),
    successMessage: (t) => `Task “${t.title}” has been created.`,
    refresh: invalidate,
    onClose: () => {
      setLoadedFor(null);
      onClose();
    },
  });
  const guardedClose = useGuardedClose(opened && form.isDirty(), close);
  return (
    <Modal opened={opened} onClose={guardedClose} title="New housekeeping task" size="lg">
      <form onSubmit={form.onSubmit((v) => create.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={create} />
          <Group grow align="flex-start">
            <Select
              label="Room"
              withAsterisk
              searchable
              allowDeselect={false}
              data={rooms.map((r) => ({ value: r.id, label: `${r.room_number} · ${floorLabel(r.floor)}` }))}
              comboboxProps={{ withinPortal: true }}
              {...form.getInputProps('room_id')}
            />
            <Select
              label="Assign to"
              placeholder={users ? 'Anyone' : 'Staff list not available'}
              disabled={!users}
              clearable
              searchable
              data={users ?? []}
              comboboxProps={{ withinPortal: true }}
              {...form.getInputProps('assigned_to')}
            />
          </Group>
          <TextInput label="Task" placeholder="Full clean after check-out" withAsterisk data-autofocus {...form.getInputProps('title')} />
          <ChoiceGroup
            label="Priority"
            value={form.values.priority}
            onChange={(v) => form.setFieldValue('priority', v)}
            data={TASK_PRIORITIES.map((p) => ({ value: p, label: priorityMeta(p).label, color: priorityMeta(p).color }))}
          />
          <DateTimePicker
            label="Due"
            placeholder="No deadline"
            description="A day chosen without a time is due at 18:00, the end of the day shift."
            clearable
            valueFormat="DD MMM YYYY, HH:mm"
            defaultTimeValue={SHIFT_END}
            timePickerProps={{ format: '24h' }}
            popoverProps={{ withinPortal: true }}
            {...form.getInputProps('due_at')}
          />
          <Textarea label="Notes" autosize minRows={2} maxRows={5} {...form.getInputProps('notes')} />
          <FormActions onCancel={guardedClose} submitLabel="Create task" pending={create.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

const TASK_VIEWS = [
  { value: 'active', label: 'To do' },
  { value: 'OPEN', label: 'Open' },
  { value: 'IN_PROGRESS', label: 'In progress' },
  { value: 'COMPLETED', label: 'Completed' },
  { value: 'CANCELLED', label: 'Cancelled' },
  { value: 'all', label: 'All' },
];

export default function HousekeepingPage() {
  const { can } = useSession();
  if (!can('housekeeping:manage')) return <NoAccessPage />;
  return <Housekeeping />;
}

const CLEANING_STATUSES: readonly string[] = ['DIRTY', 'CLEANING', 'AVAILABLE'];

function Housekeeping() {
  const { can } = useSession();
  const canRooms = can('rooms:manage');
  // Housekeeping moves a room among dirty, cleaning and available; the rest is the front office's.
  const canClean = canRooms || can('housekeeping:manage');
  const targets = (status: string) =>
    canRooms
      ? ROOM_STATUSES.filter((s) => s !== status)
      : CLEANING_STATUSES.includes(status)
        ? CLEANING_STATUSES.filter((s) => s !== status)
        : [];
  const invalidate = useInvalidateRooms();
  const quick = useQuickStatus();
  const today = localToday();
  const rooms = useQuery({ queryKey: roomKeys.list({}), queryFn: ({ signal }) => roomsApi.rooms({}, signal), refetchInterval: 30_000 });
  const board = useQuery({ queryKey: roomKeys.board, queryFn: ({ signal }) => roomsApi.statusBoard(signal), refetchInterval: 30_000 });
  const tasks = useQuery({ queryKey: roomKeys.tasks, queryFn: ({ signal }) => roomsApi.tasks(signal), refetchInterval: 30_000 });
  // The people tasks can be given to, by name, from the housekeeping route itself.
  // A server from before that route does not answer it; the user list (for those who may read it)
  // then gives the names instead.
  const staff = useQuery({ queryKey: roomKeys.staff, queryFn: ({ signal }) => roomsApi.staff(signal), retry: false, staleTime: 60_000 });
  const users = useQuery({
    queryKey: ['access', 'users'],
    queryFn: access.users,
    enabled: staff.isError && statusOf(staff.error) !== 403,
    retry: false,
    staleTime: 60_000,
  });
  const people = staff.data ?? users.data?.users?.map((u) => ({ id: u.id, name: u.name }));
  // Reading rooms needs a rooms permission a housekeeper may not hold: the task list still works.
  const roomsHidden = statusOf(rooms.error) === 403;
  const [view, setView] = useState('active');
  // On a phone the six views stack instead of squeezing their words.
  const narrow = useMediaQuery(CARDS_QUERY) ?? false;
  const [roomFilter, setRoomFilter] = useState<string | null>(null);
  const [priorityFilter, setPriorityFilter] = useState<string | null>(null);
  const [newTask, setNewTask] = useState<{ roomId: string | null } | null>(null);

  const roomById = useMemo(() => new Map((rooms.data ?? []).map((r) => [r.id, r])), [rooms.data]);
  const userOptions = people ? people.map((u) => ({ value: String(u.id), label: u.name })) : null;
  const userName = (id: number | null) =>
    id === null ? null : (people?.find((u) => u.id === id)?.name ?? (people ? 'A former member of staff' : 'Assigned'));
  const queue = useMemo(
    () => cleaningQueue(rooms.data ?? [], board.data ?? [], tasks.data ?? [], today),
    [rooms.data, board.data, tasks.data, today],
  );
  const floors = useMemo(() => byFloor(rooms.data ?? []), [rooms.data]);

  const moving = useRef(false);
  const moveTask = useMutation({
    mutationFn: (v: { task: HousekeepingTask; status: string }) =>
      roomsApi.setTaskStatus(v.task.id, { status: v.status, notes: v.task.notes ?? '' }).finally(() => {
        moving.current = false;
      }),
    onSuccess: (_t, v) => {
      toastSuccess(`“${v.task.title}” is now ${taskStatusMeta(v.status).label.toLowerCase()}.`);
      // A finished clean of a room still marked dirty: offer to make the room available at once.
      const room = roomById.get(v.task.room_id);
      if (v.status === 'COMPLETED' && room && canClean && (room.status === 'DIRTY' || room.status === 'CLEANING')) {
        modals.openConfirmModal({
          title: `Mark room ${room.room_number} clean?`,
          children: <Text size="sm">The task is done and room {room.room_number} is still marked {roomStatusMeta(room.status).label.toLowerCase()}.</Text>,
          labels: { confirm: 'Mark clean', cancel: 'Leave as it is' },
          confirmProps: { color: 'green', 'data-autofocus': true },
          onConfirm: () => quick.set(room, 'AVAILABLE'),
        });
      }
    },
    onError: (e) => toastError(e, 'Task not changed'),
    onSettled: () => invalidate(),
  });
  // One change at a time: a double click on Start or Done sends one request, not two.
  const move = {
    mutate: (v: { task: HousekeepingTask; status: string }) => {
      if (moving.current) return;
      moving.current = true;
      moveTask.mutate(v);
    },
  };

  const shown = (tasks.data ?? []).filter(
    (t) =>
      (view === 'all' || (view === 'active' ? t.status === 'OPEN' || t.status === 'IN_PROGRESS' : t.status === view)) &&
      (!roomFilter || t.room_id === roomFilter) &&
      (!priorityFilter || t.priority === priorityFilter),
  );

  const columns: Column<HousekeepingTask>[] = [
    {
      key: 'room',
      header: 'Room',
      sortValue: (t) => roomById.get(t.room_id)?.room_number ?? '',
      render: (t) => {
        const r = roomById.get(t.room_id);
        return r ? (
          <Group gap={6} wrap="nowrap">
            <Text fw={700} size="sm">
              {r.room_number}
            </Text>
            <RoomStatusBadge status={r.status} size="xs" />
          </Group>
        ) : (
          '—'
        );
      },
    },
    {
      key: 'title',
      header: 'Task',
      sortValue: (t) => t.title,
      render: (t) => (
        <div>
          <Text size="sm" fw={500}>
            {t.title}
          </Text>
          {t.notes && (
            <Text size="xs" c="dimmed" lineClamp={1} maw={320}>
              {t.notes}
            </Text>
          )}
        </div>
      ),
    },
    {
      key: 'priority',
      header: 'Priority',
      sortValue: (t) => priorityMeta(t.priority).rank,
      render: (t) => (
        <Badge color={priorityMeta(t.priority).color} variant={t.priority === 'URGENT' ? 'filled' : 'light'}>
          {priorityMeta(t.priority).label}
        </Badge>
      ),
    },
    {
      key: 'status',
      header: 'Status',
      sortValue: (t) => t.status,
      render: (t) => (
        <Badge color={taskStatusMeta(t.status).color} variant="dot" data-task-status={t.status}>
          {taskStatusMeta(t.status).label}
        </Badge>
      ),
    },
    { key: 'assigned', header: 'Assigned to', sortValue: (t) => userName(t.assigned_to) ?? '', render: (t) => userName(t.assigned_to) ?? '—' },
    {
      key: 'due',
      header: 'Due',
      sortValue: (t) => t.due_at ?? '9999',
      render: (t) => {
        if (!t.due_at) return '—';
        const late = (t.status === 'OPEN' || t.status === 'IN_PROGRESS') && Date.parse(t.due_at) < Date.now();
        return (
          <Text size="sm" c={late ? 'red' : undefined} fw={late ? 600 : undefined}>
            {formatDateTime(t.due_at)}
          </Text>
        );
      },
    },
    { key: 'created', header: 'Created', sortValue: (t) => t.created_at, render: (t) => formatDateTime(t.created_at) },
    {
      key: 'actions',
      header: '',
      align: 'right',
      render: (t) => {
        const label = `${t.title} (room ${roomById.get(t.room_id)?.room_number ?? ''})`;
        return (
          <Group gap={4} justify="flex-end" wrap="nowrap">
            {t.status === 'OPEN' && (
              <Button
                size="compact-sm"
                variant="light"
                leftSection={<IconPlayerPlay size={14} />}
                aria-label={`Start ${label}`}
                onClick={() => move.mutate({ task: t, status: 'IN_PROGRESS' })}
              >
                Start
              </Button>
            )}
            {(t.status === 'OPEN' || t.status === 'IN_PROGRESS') && (
              <Button
                size="compact-sm"
                variant="light"
                color="green"
                leftSection={<IconCheck size={14} />}
                aria-label={`Complete ${label}`}
                onClick={() => move.mutate({ task: t, status: 'COMPLETED' })}
              >
                Done
              </Button>
            )}
            <Menu position="bottom-end" withinPortal>
              <Menu.Target>
                <ActionIcon variant="subtle" color="gray" aria-label={`More for ${label}`}>
                  <IconDotsVertical size={18} />
                </ActionIcon>
              </Menu.Target>
              <Menu.Dropdown>
                {t.status !== 'OPEN' && <Menu.Item onClick={() => move.mutate({ task: t, status: 'OPEN' })}>Reopen</Menu.Item>}
                {t.status !== 'IN_PROGRESS' && (
                  <Menu.Item onClick={() => move.mutate({ task: t, status: 'IN_PROGRESS' })}>Mark in progress</Menu.Item>
                )}
                {t.status !== 'CANCELLED' && (
                  <Menu.Item
                    color="red"
                    leftSection={<IconX size={16} />}
                    onClick={fromMenu(() =>
                      confirmDestructive({
                        title: 'Cancel task',
                        message: `Cancel “${t.title}”? It stays in the list as cancelled and can be reopened.`,
                        confirmLabel: 'Cancel task',
                        onConfirm: () => move.mutate({ task: t, status: 'CANCELLED' }),
                      }),
                    )}
                  >
                    Cancel task
                  </Menu.Item>
                )}
              </Menu.Dropdown>
            </Menu>
          </Group>
        );
      },
    },
  ];

  return (
    <>
      <PageHeader
        title="Housekeeping"
        description="Which rooms to clean first, every room's state, and the task list."
        actions={
          <Button leftSection={<IconPlus size={16} />} onClick={() => setNewTask({ roomId: null })} disabled={roomsHidden}>
            New task
          </Button>
        }
      />
      <RoomsSectionTabs />
      <Stack gap="lg">
        <SimpleGrid cols={{ base: 1, lg: 2 }} spacing="lg">
          <Paper withBorder p="md" data-testid="clean-first">
            <Group justify="space-between" mb="sm">
              <Title order={4}>Clean first</Title>
              <Badge variant="light" color={queue.length ? 'red' : 'green'}>
                {queue.length} to clean
              </Badge>
            </Group>
            {roomsHidden ? (
              <Text size="sm" c="dimmed" data-testid="rooms-hidden">
                Room states are shown to staff who may read rooms. Your tasks are listed below.
              </Text>
            ) : rooms.error && !rooms.data ? (
              <ErrorState error={rooms.error} onRetry={() => void rooms.refetch()} />
            ) : rooms.isPending ? (
              <Skeleton height={120} />
            ) : queue.length === 0 ? (
              <Group gap="xs" py="md" justify="center">
                <IconSparkles size={20} color="var(--mantine-color-green-6)" />
                <Text c="dimmed" size="sm">
                  Every room is clean.
                </Text>
              </Group>
            ) : (
              <Stack gap={6}>
                {queue.map((item, i) => (
                  <Group
                    key={item.room.id}
                    justify="space-between"
                    wrap="nowrap"
                    p="xs"
                    data-queue-room={item.room.room_number}
                    style={{ borderRadius: 8, background: 'var(--mantine-color-default-hover)' }}
                  >
                    <Group gap="sm" wrap="nowrap">
                      <Text fw={800} c="dimmed" w={20} ta="right">
                        {i + 1}
                      </Text>
                      <div>
                        <Group gap={6}>
                          <Text fw={700}>{item.room.room_number}</Text>
                          <RoomStatusBadge status={item.room.status} size="sm" />
                          <Text size="xs" c="dimmed">
                            {floorLabel(item.room.floor)}
                          </Text>
                        </Group>
                        <Group gap={4} mt={2}>
                          {item.reasons.map((r) => (
                            <Badge key={r} size="xs" variant="outline" color={r.includes('today') || r.startsWith('Urgent') ? 'red' : 'gray'}>
                              {r}
                            </Badge>
                          ))}
                          <Text size="xs" c="dimmed">
                            {item.room.last_cleaned_at ? `last cleaned ${formatDateTime(item.room.last_cleaned_at)}` : 'never cleaned'}
                          </Text>
                        </Group>
                      </div>
                    </Group>
                    {canClean && targets(item.room.status).length > 0 && (
                      <Group gap={4} wrap="nowrap">
                        {item.room.status === 'DIRTY' && (
                          <Button size="compact-sm" variant="light" color="yellow" onClick={() => quick.set(item.room, 'CLEANING')}>
                            Start cleaning
                          </Button>
                        )}
                        <Button
                          size="compact-sm"
                          color="green"
                          leftSection={<IconCheck size={14} />}
                          aria-label={`Mark room ${item.room.room_number} clean`}
                          onClick={() => quick.set(item.room, 'AVAILABLE')}
                        >
                          Clean
                        </Button>
                      </Group>
                    )}
                  </Group>
                ))}
              </Stack>
            )}
          </Paper>

          <Paper withBorder p="md" data-testid="room-states">
            <Group justify="space-between" mb="sm">
              <Title order={4}>Rooms</Title>
              <Text size="xs" c="dimmed">
                {canClean ? 'Choose a room to change its state' : 'Changing a room needs the rooms or housekeeping permission'}
              </Text>
            </Group>
            {roomsHidden ? (
              <Text size="sm" c="dimmed">
                Ask an administrator for the rooms permission to see and change room states here.
              </Text>
            ) : rooms.isPending ? (
              <Skeleton height={120} />
            ) : (
              <Stack gap="sm">
                {floors.map((f) => (
                  <div key={f.floor}>
                    <Text size="xs" fw={700} c="dimmed" tt="uppercase" mb={4}>
                      {floorLabel(f.floor)}
                    </Text>
                    <Group gap={6}>
                      {f.rooms.map((r) => {
                        const m = roomStatusMeta(r.status);
                        const chip = (
                          <UnstyledButton
                            px={10}
                            py={6}
                            disabled={targets(r.status).length === 0}
                            data-state-room={r.room_number}
                            data-status={r.status}
                            aria-label={`Room ${r.room_number}, ${m.label}`}
                            style={{
                              borderRadius: 8,
                              minWidth: 64,
                              textAlign: 'center',
                              background: `var(--mantine-color-${m.color}-light)`,
                              borderBottom: `3px solid var(--mantine-color-${m.color}-filled)`,
                            }}
                          >
                            <Text fw={700} size="sm" lh={1.1}>
                              {r.room_number}
                            </Text>
                            <Text size="10px" c="dimmed" lh={1.2}>
                              {m.label}
                            </Text>
                          </UnstyledButton>
                        );
                        if (targets(r.status).length === 0) return <div key={r.id}>{chip}</div>;
                        return (
                          <Menu key={r.id} withinPortal position="bottom-start">
                            <Menu.Target>{chip}</Menu.Target>
                            <Menu.Dropdown>
                              <Menu.Label>Room {r.room_number}</Menu.Label>
                              {targets(r.status).map((s) => (
                                <Menu.Item key={s} onClick={() => quick.set(r, s)} color={roomStatusMeta(s).color}>
                                  {s === 'DIRTY' ? 'Mark dirty' : s === 'AVAILABLE' ? 'Mark clean (available)' : s === 'CLEANING' ? 'Start cleaning' : `Mark ${roomStatusMeta(s).label.toLowerCase()}`}
                                </Menu.Item>
                              ))}
                              <Menu.Divider />
                              <Menu.Item leftSection={<IconPlus size={14} />} onClick={fromMenu(() => setNewTask({ roomId: r.id }))}>
                                New task for this room
                              </Menu.Item>
                            </Menu.Dropdown>
                          </Menu>
                        );
                      })}
                    </Group>
                  </div>
                ))}
                {floors.length === 0 && (
                  <Text size="sm" c="dimmed">
                    No rooms yet.
                  </Text>
                )}
              </Stack>
            )}
          </Paper>
        </SimpleGrid>

        <div>
          <Group justify="space-between" mb="xs" gap="sm">
            <Title order={4}>Tasks</Title>
            <Group gap="xs">
              <SegmentedControl
                size="xs"
                value={view}
                onChange={setView}
                data={TASK_VIEWS}
                aria-label="Task status"
                orientation={narrow ? 'vertical' : 'horizontal'}
                fullWidth={narrow}
              />
              <Select
                size="xs"
                aria-label="Filter by room"
                placeholder="All rooms"
                clearable
                searchable
                data={(rooms.data ?? []).map((r) => ({ value: r.id, label: r.room_number }))}
                value={roomFilter}
                onChange={setRoomFilter}
                w={130}
              />
              <Select
                size="xs"
                aria-label="Filter by priority"
                placeholder="Any priority"
                clearable
                data={TASK_PRIORITIES.map((p) => ({ value: p, label: priorityMeta(p).label }))}
                value={priorityFilter}
                onChange={setPriorityFilter}
                w={130}
              />
            </Group>
          </Group>
          <DataTable
            testId="tasks-table"
            rows={tasks.data ? shown : undefined}
            columns={columns}
            rowKey={(t) => t.id}
            loading={tasks.isPending}
            error={tasks.error}
            onRetry={() => void tasks.refetch()}
            searchText={(t) => `${t.title} ${t.notes ?? ''} ${roomById.get(t.room_id)?.room_number ?? ''} ${userName(t.assigned_to) ?? ''}`}
            searchPlaceholder="Search tasks"
            emptyTitle={view === 'active' ? 'Nothing to do' : 'No tasks here'}
            emptyHint={view === 'active' ? 'No open housekeeping tasks. Create one when a room needs attention.' : undefined}
            initialSort={{ key: 'priority', direction: 'asc' }}
          />
        </div>
      </Stack>
      <NewTaskModal
        opened={newTask !== null}
        roomId={newTask?.roomId ?? null}
        rooms={rooms.data ?? []}
        users={userOptions}
        onClose={() => setNewTask(null)}
      />
    </>
  );
}
