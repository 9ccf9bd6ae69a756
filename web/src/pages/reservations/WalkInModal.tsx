import { Alert, Group, Modal, Select, SimpleGrid, Skeleton, Stack, Text, TextInput, Textarea } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { IconAlertCircle } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { billingKeys, PAYMENT_METHODS } from '../../api/billing';
import { guestKeys } from '../../api/guests';
import { reservationKeys, reservationsApi } from '../../api/reservations';
import { roomKeys } from '../../api/rooms';
import { MoneyInput } from '../../components/MoneyInput';
import { FormActions } from '../../components/modalForm';
import { useGuardedClose } from '../../components/discardGuard';
import { messageOf } from '../../lib/errors';
import { formatMoney } from '../../lib/format';
import { parseAmount, type AmountValue } from '../../lib/money';
import { toastSuccess } from '../../lib/toast';
import { guestRules } from '../guests/validation';
import { PLAN_OPTIONS, RoomLines, lineErrors, lineInputs, newLine, proposedRate, type LineValues } from './parts';
import { dateErrors, useStayForm } from './useStayForm';
import { atHour, localInputValue, requestInstant } from './stay';

interface WalkInValues {
  guest_name: string;
  guest_phone: string;
  guest_nic: string;
  guest_email: string;
  booking_type: string;
  check_in: string;
  check_out: string;
  notes: string;
  lines: LineValues[];
  advance: AmountValue;
  method: string;
}

function fresh(roomId: string | null): WalkInValues {
  const now = new Date();
  return {
    guest_name: '',
    guest_phone: '',
    guest_nic: '',
    guest_email: '',
    booking_type: 'RO',
    check_in: localInputValue(now),
    check_out: atHour(now, 1, 12),
    notes: '',
    lines: [newLine(roomId)],
    advance: '',
    method: 'CASH',
  };
}

// A guest at the desk: registered (or found by phone), booked and, when arriving now, checked in at
// once. An advance payment goes on the stay's bill, opened by the walk-in.
export function WalkInModal({ opened, roomId, onClose }: { opened: boolean; roomId: string | null; onClose: () => void }) {
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const [start, setStart] = useState<WalkInValues>(() => fresh(roomId));
  const { rooms, types, loading, values, set, figures, shownErrors, setShownErrors, clash, reset, refused } = useStayForm(start, {
    active: opened,
    followLines: true,
  });
  const [openedFor, setOpenedFor] = useState<string | null | undefined>(undefined);
  const key = opened ? (roomId ?? '') : undefined;
  if (key !== openedFor) {
    setOpenedFor(key);
    if (opened) {
      const v = fresh(roomId);
      setStart(v);
      reset(v);
    }
  }
  const { inAt, outAt, nights, total } = figures;
  const later = inAt !== null && inAt.getTime() > Date.now();

  const save = useMutation({
    mutationFn: () => {
      const advance = parseAmount(values.advance);
      const amount = 'value' in advance ? advance.value : 0;
      return reservationsApi.walkIn({
        guest_name: values.guest_name.trim(),
        guest_phone: values.guest_phone.trim(),
        guest_nic: values.guest_nic.trim(),
        guest_email: values.guest_email.trim(),
        booking_type: values.booking_type,
        check_in: requestInstant(inAt!),
        check_out: requestInstant(outAt!),
        notes: values.notes.trim(),
        rooms: lineInputs(values.lines),
        ...(amount > 0 ? { advance_payment: { amount, method: values.method } } : {}),
      });
    },
    onSuccess: (r) => {
      toastSuccess(
        r.status === 'CHECKED_IN'
          ? `${r.guest?.name ?? 'The guest'} is checked in.`
          : `${r.guest?.name ?? 'The guest'} is booked for ${localInputValue(r.check_in).replace('T', ' ')}.`,
      );
    },
    onError: refused,
    onSettled: () => {
      for (const k of [reservationKeys.all, roomKeys.all, guestKeys.all, billingKeys.all]) void queryClient.invalidateQueries({ queryKey: k });
    },
  });

  // Rates proposed on their own are not changes of the clerk's.
  const typed = (v: WalkInValues) => JSON.stringify({ ...v, lines: v.lines.map((l) => [l.room_id, String(l.adults), String(l.children)]) });
  const ratesTyped = values.lines.some((l) => l.rate !== '' && l.rate !== proposedRate(l, values.booking_type, rooms, types));
  const dirty = opened && (typed(values) !== typed(start) || ratesTyped);
  const close = () => {
    save.reset();
    onClose();
  };
  const guardedClose = useGuardedClose(dirty && !save.isSuccess, close);
  // Declared after the guard, so the form no longer counts as unsaved when the page is left.
  const savedId = save.data?.id;
  useEffect(() => {
    if (!savedId) return;
    close();
    navigate(`/dashboard/reservations/list/${savedId}`);
  }, [savedId]); // eslint-disable-line react-hooks/exhaustive-deps

  const advanceParsed = parseAmount(values.advance);
  const errs = {
    guest_name: guestRules.name(values.guest_name),
    guest_phone: guestRules.phone(values.guest_phone),
    guest_nic: guestRules.nic(values.guest_nic),
    guest_email: guestRules.email(values.guest_email),
    ...dateErrors(inAt, outAt),
    lines: lineErrors(values.lines),
    advance: 'error' in advanceParsed ? advanceParsed.error : null,
  };
  const valid =
    !errs.guest_name && !errs.guest_phone && !errs.guest_nic && !errs.guest_email && !errs.check_in && !errs.check_out &&
    Object.keys(errs.lines).length === 0 && !errs.advance;
  const show = (e: string | null | undefined) => (shownErrors ? (e ?? undefined) : undefined);
  const roomNumber = rooms.find((r) => r.id === roomId)?.room_number;

  return (
    <Modal opened={opened} onClose={guardedClose} title={roomNumber ? `Walk-in: room ${roomNumber}` : 'Walk-in'} size="xl">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          setShownErrors(true);
          if (valid && !save.isPending) save.mutate();
        }}
        noValidate
        data-testid="walk-in-form"
      >
        <Stack>
          {save.isError && (
            <Alert color="red" icon={<IconAlertCircle size={18} />} role="alert">
              {messageOf(save.error)}
              {clash.length > 0 && ' Choose another room or other dates; everything else you entered is kept.'}
            </Alert>
          )}
          <SimpleGrid cols={{ base: 1, sm: 2 }}>
            <TextInput label="Guest name" withAsterisk data-autofocus value={values.guest_name} onChange={(e) => set({ guest_name: e.currentTarget.value })} error={show(errs.guest_name)} />
            <TextInput
              label="Phone"
              withAsterisk
              description="A guest already registered with this number is booked as registered"
              value={values.guest_phone}
              onChange={(e) => set({ guest_phone: e.currentTarget.value })}
              error={show(errs.guest_phone)}
            />
            <TextInput label="NIC or passport number" value={values.guest_nic} onChange={(e) => set({ guest_nic: e.currentTarget.value })} error={show(errs.guest_nic)} />
            <TextInput label="E-mail" type="email" value={values.guest_email} onChange={(e) => set({ guest_email: e.currentTarget.value })} error={show(errs.guest_email)} />
          </SimpleGrid>
          <SimpleGrid cols={{ base: 1, sm: 3 }}>
            <Select
              label="Board plan"
              data={PLAN_OPTIONS}
              allowDeselect={false}
              value={values.booking_type}
              onChange={(v) => {
                const plan = v ?? values.booking_type;
                set({ booking_type: plan, lines: values.lines.map((l) => (l.room_id ? { ...l, rate: proposedRate(l, plan, rooms, types) } : l)) });
              }}
            />
            <TextInput type="datetime-local" label="Check-in" withAsterisk value={values.check_in} onChange={(e) => set({ check_in: e.currentTarget.value })} error={show(errs.check_in)} />
            <TextInput
              type="datetime-local"
              label="Check-out"
              withAsterisk
              value={values.check_out}
              onChange={(e) => set({ check_out: e.currentTarget.value })}
              error={shownErrors || (inAt && outAt) ? errs.check_out : undefined}
            />
          </SimpleGrid>
          {loading ? (
            <Skeleton h={90} />
          ) : (
            <RoomLines
              lines={values.lines}
              onChange={(lines) => set({ lines })}
              nights={nights}
              plan={values.booking_type}
              rooms={rooms}
              types={types}
              errors={shownErrors ? errs.lines : {}}
              clash={clash}
            />
          )}
          <Textarea label="Notes" autosize minRows={1} maxRows={4} value={values.notes} onChange={(e) => set({ notes: e.currentTarget.value })} />
          <SimpleGrid cols={{ base: 1, sm: 2 }}>
            <MoneyInput
              label="Advance payment"
              description={later ? "Recorded on the stay's bill, opened now" : 'Recorded on the bill opened with the check-in'}
              value={values.advance}
              onChange={(v) => set({ advance: v })}
              error={show(errs.advance)}
            />
            <Select
              label="Payment method"
              data={PAYMENT_METHODS.map((m) => ({ value: m, label: m.replace('_', ' ') }))}
              allowDeselect={false}
              value={values.method}
              onChange={(v) => set({ method: v ?? 'CASH' })}
            />
          </SimpleGrid>
          <Group justify="space-between" wrap="wrap">
            <Text data-testid="stay-nights">{nights === null ? '' : `${nights} night${nights === 1 ? '' : 's'}`}</Text>
            <Text fw={700} size="lg" data-testid="stay-total">
              {total === null ? '—' : formatMoney(total)}
            </Text>
          </Group>
          <FormActions onCancel={guardedClose} submitLabel={later ? 'Book walk-in' : 'Check in'} pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}
