// The state changes of a reservation, each refreshing everything it moves: the reservation lists,
// the room board and calendar (check-in and check-out move rooms), and the bills.
import { Text } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { billingKeys } from '../../api/billing';
import { reservationKeys, reservationsApi, type Reservation } from '../../api/reservations';
import { roomKeys } from '../../api/rooms';
import { modals } from '@mantine/modals';
import { toastError, toastSuccess } from '../../lib/toast';
import { roomLabel } from './stay';

type Change = 'approve' | 'checkIn' | 'checkOut' | 'cancel';

const DONE: Record<Change, (r: Reservation) => string> = {
  approve: (r) => `The reservation for ${r.guest?.name ?? 'the guest'} is approved.`,
  checkIn: (r) => `${r.guest?.name ?? 'The guest'} is checked in to ${roomWord(r)}.`,
  checkOut: (r) => `${r.guest?.name ?? 'The guest'} is checked out. ${roomWord(r, true)} now to be cleaned.`,
  cancel: (r) => `The reservation for ${r.guest?.name ?? 'the guest'} is cancelled.`,
};

const FAILED: Record<Change, string> = {
  approve: 'Not approved',
  checkIn: 'Not checked in',
  checkOut: 'Not checked out',
  cancel: 'Not cancelled',
};

function roomWord(r: Reservation, capital = false): string {
  const n = r.rooms?.length ?? 0;
  const word = n === 1 ? 'room' : 'rooms';
  const text = `${word} ${roomLabel(r)}`;
  if (!capital) return text;
  return `${text.charAt(0).toUpperCase()}${text.slice(1)} ${n === 1 ? 'is' : 'are'}`;
}

export function useStayChange() {
  const queryClient = useQueryClient();
  const change = useMutation({
    mutationFn: ({ what, r }: { what: Change; r: Reservation }) => reservationsApi[what](r.id),
    onSuccess: (updated, { what, r }) => toastSuccess(DONE[what]({ ...r, ...updated, guest: updated.guest ?? r.guest, rooms: updated.rooms ?? r.rooms })),
    onError: (e, { what }) => toastError(e, FAILED[what]),
    onSettled: () => {
      void queryClient.invalidateQueries({ queryKey: reservationKeys.all });
      void queryClient.invalidateQueries({ queryKey: roomKeys.all });
      void queryClient.invalidateQueries({ queryKey: billingKeys.all });
    },
  });
  const run = (what: Change, r: Reservation) => {
    if (change.isPending) return;
    if (what !== 'cancel') {
      change.mutate({ what, r });
      return;
    }
    const rooms = r.rooms?.length ?? 0;
    // "Cancel" would be ambiguous here: the choices say what they do.
    modals.openConfirmModal({
      title: 'Cancel reservation?',
      children: (
        <Text size="sm">
          Cancel the reservation of <b>{r.guest?.name ?? 'this guest'}</b> for {rooms === 1 ? 'room' : 'rooms'} <b>{roomLabel(r)}</b>?
          {r.status === 'CHECKED_IN' ? ' The guest is checked in; the rooms keep their status and the bill stays open.' : ' The rooms become free for these dates again.'}
        </Text>
      ),
      labels: { confirm: 'Cancel reservation', cancel: 'Keep reservation' },
      confirmProps: { color: 'red' },
      cancelProps: { 'data-autofocus': true },
      onConfirm: () => change.mutate({ what, r }),
    });
  };
  return { run, pending: change.isPending, current: change.variables };
}
