import { Badge, Modal, SegmentedControl, Stack, Text, Textarea } from '@mantine/core';
import { useMediaQuery } from '@mantine/hooks';
import { ChoiceGroup } from '../../components/ChoiceGroup';
import { CARDS_QUERY } from '../../components/DataTable';
import { useGuardedClose } from '../../components/discardGuard';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { ROOM_STATUSES, roomKeys, roomsApi, type Room } from '../../api/rooms';
import { useSession } from '../../auth/session';
import { FormActions, ServerError } from '../../components/modalForm';
import { toastError, toastSuccess } from '../../lib/toast';
import { roomStatusMeta } from './meta';

export function RoomStatusBadge({ status, size = 'md' }: { status: string; size?: 'xs' | 'sm' | 'md' | 'lg' }) {
  const m = roomStatusMeta(status);
  return (
    <Badge color={m.color} variant="light" size={size} data-room-status={status}>
      {m.label}
    </Badge>
  );
}

// The three screens of the Rooms section, offered as one switch at the top of each.
export function RoomsSectionTabs() {
  const { can } = useSession();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const tabs = [
    { value: '/dashboard/rooms', label: 'All Rooms', allowed: can('rooms:manage') },
    { value: '/dashboard/rooms/types', label: 'Room Types', allowed: can('rooms:manage') },
    { value: '/dashboard/rooms/housekeeping', label: 'Housekeeping', allowed: can('housekeeping:manage') },
  ].filter((t) => t.allowed);
  const path = pathname.replace(/\/+$/, '');
  const narrow = useMediaQuery(CARDS_QUERY) ?? false;
  if (tabs.length < 2) return null;
  return (
    <SegmentedControl
      mb="md"
      orientation={narrow ? 'vertical' : 'horizontal'}
      fullWidth={narrow}
      data-testid="rooms-tabs"
      value={tabs.some((t) => t.value === path) ? path : ''}
      onChange={(v) => navigate(v)}
      data={tabs.map(({ value, label }) => ({ value, label }))}
    />
  );
}

// Every write to a room refreshes everything that shows rooms.
export function useInvalidateRooms() {
  const queryClient = useQueryClient();
  return () => queryClient.invalidateQueries({ queryKey: roomKeys.all });
}

// A status change always sends the notes: the server writes them every time, so a change that
// should leave them alone carries the ones the room already has.
export function useRoomStatusChange() {
  const invalidate = useInvalidateRooms();
  return useMutation({
    mutationFn: (v: { room: Pick<Room, 'id' | 'room_number'>; status: string; notes: string }) =>
      roomsApi.setStatus(v.room.id, { status: v.status, notes: v.notes.trim() }),
    onSuccess: (_r, v) => toastSuccess(`Room ${v.room.room_number} is now ${roomStatusMeta(v.status).label.toLowerCase()}.`),
    onSettled: () => invalidate(),
  });
}

// One quick change at a time: a double click sends one request, not two.
export function useQuickStatus() {
  const change = useRoomStatusChange();
  const busy = useRef(false);
  return {
    pending: change.isPending,
    set: (room: Pick<Room, 'id' | 'room_number'> & { notes?: string }, status: string) => {
      if (busy.current) return;
      busy.current = true;
      change.mutate(
        { room, status, notes: room.notes ?? '' },
        {
          onError: (e) => toastError(e, 'Status not changed'),
          onSettled: () => {
            busy.current = false;
          },
        },
      );
    },
  };
}

export function RoomStatusModal({
  room,
  onClose,
}: {
  room: (Pick<Room, 'id' | 'room_number' | 'status'> & { notes?: string }) | null;
  onClose: () => void;
}) {
  const change = useRoomStatusChange();
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  const [status, setStatus] = useState('AVAILABLE');
  const [notes, setNotes] = useState('');
  if (room && loadedFor !== room.id) {
    setLoadedFor(room.id);
    setStatus(room.status);
    setNotes(room.notes ?? '');
  }
  const close = () => {
    change.reset();
    setLoadedFor(null);
    onClose();
  };
  const dirty = room !== null && (status !== room.status || notes !== (room.notes ?? ''));
  const guardedClose = useGuardedClose(dirty, close);
  const submit = () => {
    // A second Save (or Ctrl+Enter) while the first is on its way sends nothing.
    if (!room || change.isPending) return;
    change.mutate({ room, status, notes }, { onSuccess: close });
  };
  return (
    <Modal opened={room !== null} onClose={guardedClose} title={room ? `Room ${room.room_number}: status` : 'Room status'} size="lg">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <Stack>
          <ServerError mutation={change} />
          <div>
            <ChoiceGroup
              label="New status"
              testId="status-choice"
              value={status}
              onChange={setStatus}
              data={ROOM_STATUSES.map((s) => ({ value: s, label: roomStatusMeta(s).label, color: roomStatusMeta(s).color }))}
            />
            <Text size="xs" c="dimmed" mt={6}>
              {roomStatusMeta(status).hint}
              {status === 'AVAILABLE' && room?.status !== 'AVAILABLE' ? ' · the room is stamped as cleaned now' : ''}
            </Text>
          </div>
          <Textarea
            label="Notes"
            description="Kept with the room, e.g. why it is out of service"
            autosize
            minRows={2}
            maxRows={6}
            value={notes}
            onChange={(e) => setNotes(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) submit();
            }}
            data-autofocus
          />
          <FormActions onCancel={guardedClose} submitLabel="Save status" pending={change.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}
