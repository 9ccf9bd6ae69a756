// The state changes of a reservation, each refreshing everything it moves: the reservation lists,
// the room board and calendar (check-in and check-out move rooms), and the bills.
import { Anchor, Stack, Text } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { billingKeys, type Bill } from '../../api/billing';
import { reservationBill, reservationKeys, reservationsApi, type Reservation } from '../../api/reservations';
import { roomKeys, roomsApi } from '../../api/rooms';
import { useNavigate } from 'react-router';
import type { MouseEvent, ReactNode } from 'react';
import { formatMoney } from '../../lib/format';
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

// The stay's open bill, when it has one; money is named from it before a stay ends or is cancelled.
async function openBillOf(r: Reservation): Promise<Bill | null> {
  try {
    return (await reservationBill(r.id)) as unknown as Bill;
  } catch {
    return null;
  }
}

// Rooms of the stay that the board shows dirty; empty when the board cannot be read.
async function dirtyRoomsOf(r: Reservation): Promise<string[]> {
  try {
    const board = await roomsApi.statusBoard();
    const ids = new Set((r.rooms ?? []).map((l) => l.room_id));
    return board.filter((b) => ids.has(b.id) && b.status === 'DIRTY').map((b) => b.room_number);
  } catch {
    return [];
  }
}

// Modals render outside the router, so the bill is opened through the caller's navigate.
function BillNote({ bill, ending, open }: { bill: Bill | null; ending: 'checkOut' | 'cancel'; open: (path: string) => void }) {
  if (!bill) return <Text size="sm">This stay has no open bill.</Text>;
  const balance = Number(bill.balance);
  const paid = Number(bill.paid_amount);
  const link = (
    <Anchor
      href={`/dashboard/billing?bill=${bill.id}`}
      onClick={(e: MouseEvent) => {
        e.preventDefault();
        modals.closeAll();
        open(`/dashboard/billing?bill=${bill.id}`);
      }}
      data-testid="confirm-bill-link"
    >
      Bill {bill.bill_number}
    </Anchor>
  );
  if (ending === 'cancel') {
    return paid > 0 ? (
      <Text size="sm" data-testid="confirm-money">
        The stay holds an advance of <b>{formatMoney(paid)}</b> ({link}). Cancelling voids the bill; the advance is then owed back to
        the guest until you record what became of it.
      </Text>
    ) : (
      <Text size="sm" data-testid="confirm-money">
        No payment was taken on {link}; cancelling voids it.
      </Text>
    );
  }
  return balance > 0 ? (
    <Text size="sm" data-testid="confirm-money">
      The guest still owes <b>{formatMoney(balance)}</b> on {link}. The bill stays open after check-out.
    </Text>
  ) : balance < 0 ? (
    <Text size="sm" data-testid="confirm-money">
      The hotel holds <b>{formatMoney(-balance)}</b> in credit on {link}.
    </Text>
  ) : (
    <Text size="sm" data-testid="confirm-money">
      {link} is settled.
    </Text>
  );
}

export function useStayChange() {
  const queryClient = useQueryClient();
  const navigate = useNavigate();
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
  const confirm = (title: string, body: ReactNode, label: string, what: Change, r: Reservation, danger = false) =>
    modals.openConfirmModal({
      title,
      children: body,
      // "Cancel" would be ambiguous here: the choices say what they do.
      labels: { confirm: label, cancel: what === 'cancel' ? 'Keep reservation' : 'Not now' },
      confirmProps: danger ? { color: 'red' } : {},
      cancelProps: { 'data-autofocus': true },
      onConfirm: () => change.mutate({ what, r }),
    });
  const run = async (what: Change, r: Reservation) => {
    if (change.isPending) return;
    const rooms = r.rooms?.length ?? 0;
    const guest = r.guest?.name ?? 'this guest';
    if (what === 'approve') {
      change.mutate({ what, r });
      return;
    }
    if (what === 'checkIn') {
      const dirty = await dirtyRoomsOf(r);
      if (dirty.length === 0) {
        change.mutate({ what, r });
        return;
      }
      confirm(
        'Room not cleaned yet',
        <Text size="sm">
          {dirty.length === 1 ? 'Room' : 'Rooms'} <b>{dirty.join(', ')}</b> {dirty.length === 1 ? 'is' : 'are'} still marked dirty. Check{' '}
          <b>{guest}</b> in anyway?
        </Text>,
        'Check in anyway',
        what,
        r,
      );
      return;
    }
    const bill = await openBillOf(r);
    if (what === 'checkOut') {
      confirm(
        'Check out?',
        <Stack gap="xs">
          <Text size="sm">
            Check out <b>{guest}</b> from {rooms === 1 ? 'room' : 'rooms'} <b>{roomLabel(r)}</b>? The rooms become dirty for cleaning.
          </Text>
          <BillNote bill={bill} ending="checkOut" open={navigate} />
        </Stack>,
        'Check out',
        what,
        r,
      );
      return;
    }
    confirm(
      'Cancel reservation?',
      <Stack gap="xs">
        <Text size="sm">
          Cancel the reservation of <b>{guest}</b> for {rooms === 1 ? 'room' : 'rooms'} <b>{roomLabel(r)}</b>?
          {r.status === 'CHECKED_IN' ? ' The guest is checked in; the rooms keep their status and the bill stays open.' : ' The rooms become free for these dates again.'}
        </Text>
        {r.status !== 'CHECKED_IN' && <BillNote bill={bill} ending="cancel" open={navigate} />}
      </Stack>,
      'Cancel reservation',
      what,
      r,
      true,
    );
  };
  return { run, pending: change.isPending, current: change.variables };
}
