import { Alert, Button, Group, Paper, Select, SimpleGrid, Skeleton, Stack, Text, TextInput, Textarea, Title } from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconAlertCircle } from '@tabler/icons-react';
import { useEffect, useMemo } from 'react';
import { Link, useLocation, useNavigate, useParams, useSearchParams } from 'react-router';
import type { Guest } from '../../api/guests';
import { reservationKeys, reservationsApi, type Reservation } from '../../api/reservations';
import { roomKeys } from '../../api/rooms';
import { useSession } from '../../auth/session';
import { useUnsavedChanges } from '../../components/discardGuard';
import { ErrorState, PageHeader } from '../../components/states';
import { formatMoney } from '../../lib/format';
import { displayAmount } from '../../lib/money';
import { messageOf } from '../../lib/errors';
import { toastSuccess } from '../../lib/toast';
import { NoAccessPage } from '../NoAccessPage';
import {
  GuestPicker,
  PLAN_OPTIONS,
  RoomLines,
  lineErrors,
  lineInputs,
  newLine,
  proposedRate,
  type LineValues,
} from './parts';
import { atHour, localInputValue, requestInstant } from './stay';
import { dateErrors, useStayForm } from './useStayForm';

export interface StayValues {
  guest: Guest | null;
  booking_type: string;
  check_in: string;
  check_out: string;
  notes: string;
  lines: LineValues[];
}

function valuesOf(r: Reservation): StayValues {
  return {
    guest: r.guest ?? null,
    booking_type: r.booking_type,
    check_in: localInputValue(r.check_in),
    check_out: localInputValue(r.check_out),
    notes: r.notes ?? '',
    lines: (r.rooms ?? []).map((l) => ({
      ...newLine(l.room_id),
      adults: l.adults,
      children: l.children,
      rate: displayAmount(String(l.room_rate)),
    })),
  };
}

function sameValues(a: StayValues, b: StayValues): boolean {
  const strip = (v: StayValues) => ({ ...v, guest: v.guest?.id ?? null, lines: v.lines.map(({ key: _k, ...rest }) => ({ ...rest, adults: String(rest.adults), children: String(rest.children), rate: String(rest.rate) })) });
  return JSON.stringify(strip(a)) === JSON.stringify(strip(b));
}

// The booking form for a new reservation or for changing a pending or confirmed one.
function StayForm({ editing, initial }: { editing: Reservation | null; initial: StayValues }) {
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const { rooms, types, loading, error, values, set, figures, shownErrors, setShownErrors, clash, refused } = useStayForm(initial, {
    propose: !editing,
  });
  const dirty = !sameValues(values, initial);
  const { inAt, outAt, nights, total } = figures;

  const save = useMutation({
    mutationFn: async () => {
      const body = {
        guest_id: values.guest!.id,
        booking_type: values.booking_type,
        check_in: requestInstant(inAt!),
        check_out: requestInstant(outAt!),
        notes: values.notes.trim(),
        rooms: lineInputs(values.lines),
      };
      return editing ? reservationsApi.update(editing.id, body) : reservationsApi.create(body);
    },
    onSuccess: (r) => {
      toastSuccess(editing ? 'The reservation has been changed.' : `Reservation for ${r.guest?.name ?? 'the guest'} saved.`);
    },
    onError: refused,
    onSettled: () => {
      void queryClient.invalidateQueries({ queryKey: reservationKeys.all });
      void queryClient.invalidateQueries({ queryKey: roomKeys.all });
    },
  });
  useUnsavedChanges(dirty && !save.isSuccess);
  // Declared after the unsaved-changes mark, so the mark is gone before the page is left.
  const savedId = save.data?.id;
  useEffect(() => {
    if (savedId) navigate(`/dashboard/reservations/list/${savedId}`, { replace: Boolean(editing) });
  }, [savedId, editing, navigate]);

  const errs = {
    guest: values.guest ? undefined : 'Choose the guest, or register a new one',
    ...dateErrors(inAt, outAt),
    lines: lineErrors(values.lines),
  };
  const valid = !errs.guest && !errs.check_in && !errs.check_out && Object.keys(errs.lines).length === 0;
  const submit = () => {
    setShownErrors(true);
    if (!valid || save.isPending) return;
    save.mutate();
  };

  if (error) return <ErrorState error={error} />;
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
      noValidate
      data-testid="stay-form"
    >
      <Stack>
        {save.isError && (
          <Alert color="red" icon={<IconAlertCircle size={18} />} role="alert" title={clash.length ? 'Not booked' : undefined} data-testid="stay-form-error">
            {messageOf(save.error)}
            {clash.length > 0 && ' Choose another room or other dates; everything else you entered is kept.'}
          </Alert>
        )}
        <Paper withBorder p="md">
          <Stack>
            <GuestPicker value={values.guest} onChange={(g) => set({ guest: g })} error={shownErrors ? errs.guest : undefined} allowCreate required />
            <SimpleGrid cols={{ base: 1, sm: 3 }}>
              <Select
                label="Board plan"
                withAsterisk
                data={PLAN_OPTIONS}
                allowDeselect={false}
                value={values.booking_type}
                onChange={(v) => {
                  const plan = v ?? values.booking_type;
                  set({ booking_type: plan, lines: values.lines.map((l) => (l.room_id ? { ...l, rate: proposedRate(l, plan, rooms, types) } : l)) });
                }}
              />
              <TextInput
                type="datetime-local"
                label="Check-in"
                withAsterisk
                value={values.check_in}
                onChange={(e) => set({ check_in: e.currentTarget.value })}
                error={shownErrors ? errs.check_in : undefined}
              />
              <TextInput
                type="datetime-local"
                label="Check-out"
                withAsterisk
                value={values.check_out}
                onChange={(e) => set({ check_out: e.currentTarget.value })}
                error={shownErrors || (inAt && outAt) ? errs.check_out : undefined}
              />
            </SimpleGrid>
          </Stack>
        </Paper>
        <div>
          <Title order={4} mb="xs">
            Rooms
          </Title>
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
        </div>
        <Textarea label="Notes" autosize minRows={2} maxRows={5} value={values.notes} onChange={(e) => set({ notes: e.currentTarget.value })} />
        <Paper withBorder p="md">
          <Group justify="space-between" wrap="wrap">
            <Text data-testid="stay-nights">{nights === null ? 'Enter the dates to see the nights' : `${nights} night${nights === 1 ? '' : 's'}`}</Text>
            <Text fw={700} size="lg" data-testid="stay-total">
              {total === null ? '—' : formatMoney(total)}
            </Text>
          </Group>
          {editing?.is_approved && (
            <Text size="xs" c="dimmed" mt={4}>
              Saving a change withdraws the approval; the reservation has to be approved again.
            </Text>
          )}
        </Paper>
        <Group justify="flex-end">
          <Button variant="default" component={Link} to={editing ? `/dashboard/reservations/list/${editing.id}` : '/dashboard/reservations/list'}>
            Cancel
          </Button>
          <Button type="submit" loading={save.isPending}>
            {editing ? 'Save changes' : 'Book'}
          </Button>
        </Group>
      </Stack>
    </form>
  );
}

export function NewReservationPage() {
  const { can } = useSession();
  const [params] = useSearchParams();
  // A booking started from a guest's page arrives with that guest chosen.
  const fromGuest = (useLocation().state as { guest?: Guest } | null)?.guest ?? null;
  const initial = useMemo<StayValues>(() => {
    const now = new Date();
    return { guest: fromGuest, booking_type: 'BB', check_in: atHour(now, 0, 14), check_out: atHour(now, 1, 12), notes: '', lines: [newLine(params.get('room'))] };
  }, [params, fromGuest]);
  if (!can('reservations:manage')) return <NoAccessPage />;
  return (
    <>
      <PageHeader title="New reservation" description="Book one or more rooms for a guest. Rates are proposed from each room type and can be changed." />
      <StayForm editing={null} initial={initial} />
    </>
  );
}

export function EditReservationPage() {
  const { id = '' } = useParams();
  const { can } = useSession();
  const res = useQuery({ queryKey: reservationKeys.one(id), queryFn: ({ signal }) => reservationsApi.get(id, signal) });
  const initial = useMemo(() => (res.data ? valuesOf(res.data) : null), [res.data?.id]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!can('reservations:manage')) return <NoAccessPage />;
  if (res.isError) return <ErrorState error={res.error} onRetry={() => void res.refetch()} />;
  if (!res.data || !initial) return <Skeleton h={300} />;
  const r = res.data;
  if (r.status !== 'PENDING' && r.status !== 'CONFIRMED') {
    return (
      <Alert color="orange" title="This reservation can no longer be changed">
        Only a pending or confirmed reservation can be changed.{' '}
        <Link to={`/dashboard/reservations/list/${r.id}`}>Back to the reservation</Link>
      </Alert>
    );
  }
  return (
    <>
      <PageHeader title={`Change reservation: ${r.guest?.name ?? 'guest'}`} />
      <StayForm editing={r} initial={initial} />
    </>
  );
}
