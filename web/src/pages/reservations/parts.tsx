// Pieces the reservation screens share: the status badge, the guest picker, and the room lines
// with their proposed rates and totals.
import { ActionIcon, Badge, Button, Group, Modal, NumberInput, Paper, Select, SimpleGrid, Stack, Text, TextInput } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useDebouncedValue } from '@mantine/hooks';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconPlus, IconTrash, IconUserPlus } from '@tabler/icons-react';
import { useMemo, useState } from 'react';
import { guestKeys, guestsApi, type Guest } from '../../api/guests';
import { BOOKING_TYPES, roomKeys, roomsApi, type Room, type RoomType } from '../../api/rooms';
import { MoneyInput } from '../../components/MoneyInput';
import { useGuardedClose } from '../../components/discardGuard';
import { FormActions, ServerError } from '../../components/modalForm';
import { serverTextOf } from '../../lib/errors';
import { toastSuccess } from '../../lib/toast';
import { formatMoney } from '../../lib/format';
import { displayAmount, parseAmount, type AmountValue } from '../../lib/money';
import { PHONE_TAKEN, PHONE_TAKEN_SENTENCE, emptyGuestInput, guestRules } from '../guests/validation';
import { BOOKING_TYPE_LABELS, roomCollator, stayStatusMeta } from '../rooms/meta';
import { proposeRate } from '../rooms/rates';
import { lineTotal } from './stay';

export function StayStatusBadge({ status }: { status: string }) {
  const m = status === 'CANCELLED' ? { label: 'Cancelled', color: 'gray' } : stayStatusMeta(status);
  return (
    <Badge color={m.color} variant="light" data-stay-status={status} styles={{ label: { overflow: 'visible' } }}>
      {m.label}
    </Badge>
  );
}

export function ApprovalBadge({ approved }: { approved: boolean }) {
  return approved ? (
    <Badge color="green" variant="outline" styles={{ label: { overflow: 'visible' } }}>
      Approved
    </Badge>
  ) : (
    <Badge color="orange" variant="outline" styles={{ label: { overflow: 'visible' } }}>
      Not approved
    </Badge>
  );
}

export const PLAN_OPTIONS = BOOKING_TYPES.map((b) => ({ value: b, label: `${BOOKING_TYPE_LABELS[b]} (${b})` }));

// Finds a registered guest by name, phone or identity number through the guests list, or registers
// a new one on the spot.
export function GuestPicker({
  value,
  onChange,
  error,
  label = 'Guest',
  allowCreate,
  required,
}: {
  value: Guest | null;
  onChange: (g: Guest | null) => void;
  error?: React.ReactNode;
  label?: string;
  allowCreate?: boolean;
  required?: boolean;
}) {
  const [search, setSearch] = useState(value?.name ?? '');
  const [debounced] = useDebouncedValue(search, 250);
  const [creating, setCreating] = useState(false);
  const queryClient = useQueryClient();
  const term = debounced.trim();
  const found = useQuery({
    queryKey: guestKeys.list(term, 1),
    queryFn: ({ signal }) => guestsApi.list(term, 1, signal),
    enabled: term.length > 0 && term !== value?.name,
  });
  const options = useMemo(() => {
    const list = [...(found.data?.guests ?? [])];
    if (value && !list.some((g) => g.id === value.id)) list.unshift(value);
    return list.map((g) => ({ value: g.id, label: g.name, phone: g.phone }));
  }, [found.data, value]);
  return (
    <Group align="flex-end" gap="xs" wrap="nowrap">
      <Select
        style={{ flex: 1 }}
        label={label}
        withAsterisk={required}
        placeholder="Name or phone"
        searchable
        clearable
        data={options}
        value={value?.id ?? null}
        searchValue={search}
        onSearchChange={setSearch}
        // The server has already matched name, phone and identity number; nothing more to filter.
        filter={({ options: o }) => o}
        renderOption={({ option }) => (
          <div>
            <Text size="sm">{option.label}</Text>
            <Text size="xs" c="dimmed">
              {(option as { phone?: string }).phone}
            </Text>
          </div>
        )}
        nothingFoundMessage={term ? (found.isFetching ? 'Searching…' : 'No guest matches') : 'Type to search'}
        onChange={(id) => onChange(id ? ((found.data?.guests ?? []).find((g) => g.id === id) ?? (value?.id === id ? value : null)) : null)}
        error={error}
        data-testid="guest-picker"
      />
      {allowCreate && (
        <Button variant="default" leftSection={<IconUserPlus size={16} />} onClick={() => setCreating(true)}>
          New guest
        </Button>
      )}
      {allowCreate && (
        <QuickGuestModal
          opened={creating}
          onClose={() => setCreating(false)}
          onCreated={(g) => {
            void queryClient.invalidateQueries({ queryKey: guestKeys.all });
            setSearch(g.name);
            onChange(g);
          }}
        />
      )}
    </Group>
  );
}

// A guest registered from the booking form: the details a booking needs, the rest later on the
// guest's own page.
function QuickGuestModal({ opened, onClose, onCreated }: { opened: boolean; onClose: () => void; onCreated: (g: Guest) => void }) {
  const form = useForm({
    initialValues: { name: '', phone: '', nic: '', email: '' },
    validate: { name: guestRules.name, phone: guestRules.phone, nic: guestRules.nic, email: guestRules.email },
  });
  const close = () => {
    save.reset();
    form.reset();
    onClose();
  };
  const save = useMutation({
    mutationFn: (v: typeof form.values) => guestsApi.create({ ...emptyGuestInput(), ...v }),
    onSuccess: (g) => {
      toastSuccess(`${g.name} has been registered.`);
      onCreated(g);
      close();
    },
    onError: (e) => {
      if (serverTextOf(e) === PHONE_TAKEN) form.setFieldError('phone', PHONE_TAKEN_SENTENCE);
    },
  });
  const guardedClose = useGuardedClose(opened && form.isDirty(), close);
  return (
    <Modal opened={opened} onClose={guardedClose} title="New guest">
      <form onSubmit={form.onSubmit((v) => {
          if (!save.isPending) save.mutate(v);
        })} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <TextInput label="Full name" withAsterisk data-autofocus {...form.getInputProps('name')} />
          <TextInput label="Phone" withAsterisk placeholder="0771234567" {...form.getInputProps('phone')} />
          <TextInput label="NIC or passport number" {...form.getInputProps('nic')} />
          <TextInput label="E-mail" type="email" {...form.getInputProps('email')} />
          <FormActions onCancel={guardedClose} submitLabel="Register guest" pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

export interface LineValues {
  key: string;
  room_id: string | null;
  adults: number | string;
  children: number | string;
  rate: AmountValue;
}

let lineSeq = 0;
export function newLine(room_id: string | null = null): LineValues {
  return { key: `line-${++lineSeq}`, room_id, adults: 1, children: 0, rate: '' };
}

export function count(v: number | string, fallback: number): number {
  const n = typeof v === 'number' ? v : Number(String(v).trim());
  return Number.isFinite(n) && String(v).trim() !== '' ? Math.trunc(n) : fallback;
}

// Active rooms and room types (with their grids) for the room lines.
export function useRoomsForBooking(enabled = true) {
  const rooms = useQuery({ queryKey: roomKeys.list({}), queryFn: ({ signal }) => roomsApi.rooms({}, signal), enabled });
  const types = useQuery({ queryKey: roomKeys.types(false), queryFn: ({ signal }) => roomsApi.types(false, signal), enabled });
  return { rooms: rooms.data ?? [], types: types.data ?? [], loading: rooms.isPending || types.isPending, error: rooms.error ?? types.error };
}

// The nightly rate proposed for a line from its room's type, as the rate field shows it.
export function proposedRate(line: Pick<LineValues, 'room_id' | 'adults'>, plan: string, rooms: Room[], types: RoomType[]): AmountValue {
  const room = rooms.find((r) => r.id === line.room_id);
  const type = room && types.find((t) => t.id === room.room_type_id);
  if (!type) return '';
  return displayAmount(String(proposeRate(type, plan, count(line.adults, 1))));
}

// Lines whose room was chosen before the room types arrived get their proposal once they are here.
// Returns the same lines when nothing changes.
export function fillProposals(lines: LineValues[], plan: string, rooms: Room[], types: RoomType[]): LineValues[] {
  let changed = false;
  const next = lines.map((l) => {
    if (!l.room_id || l.rate !== '') return l;
    const rate = proposedRate(l, plan, rooms, types);
    if (rate === '') return l;
    changed = true;
    return { ...l, rate };
  });
  return changed ? next : lines;
}

export function lineRateError(v: AmountValue): string | null {
  if (v === '' || v === null || v === undefined) return 'Enter the nightly rate';
  const p = parseAmount(v);
  return 'error' in p ? p.error : null;
}

// The room lines of a booking: room, adults, children and nightly rate, each line's total for the
// nights of the stay. Choosing a room or changing the adults proposes the rate again.
export function RoomLines({
  lines,
  onChange,
  nights,
  plan,
  rooms,
  types,
  errors,
  clash,
}: {
  lines: LineValues[];
  onChange: (lines: LineValues[]) => void;
  nights: number | null;
  plan: string;
  rooms: Room[];
  types: RoomType[];
  errors: Record<string, string>;
  clash: string[];
}) {
  const roomOptions = useMemo(
    () =>
      [...rooms]
        .sort((a, b) => roomCollator.compare(a.room_number, b.room_number))
        .map((r) => ({ value: r.id, label: `${r.room_number} · ${types.find((t) => t.id === r.room_type_id)?.name ?? ''}` })),
    [rooms, types],
  );
  const set = (i: number, patch: Partial<LineValues>) => {
    const next = lines.map((l, j) => (j === i ? { ...l, ...patch } : l));
    const line = next[i]!;
    if ('room_id' in patch || 'adults' in patch) next[i] = { ...line, rate: proposedRate(line, plan, rooms, types) };
    onChange(next);
  };
  return (
    <Stack gap="xs" data-testid="room-lines">
      {lines.map((l, i) => {
        const number = rooms.find((r) => r.id === l.room_id)?.room_number;
        const clashes = number !== undefined && clash.includes(number);
        const taken = new Set(lines.filter((o) => o.key !== l.key).map((o) => o.room_id));
        const total = nights !== null && !lineRateError(l.rate) ? lineTotal(nights, String(l.rate)) : null;
        return (
          <Paper key={l.key} withBorder p="sm" data-room-line={number ?? ''} data-clash={clashes || undefined}>
            <SimpleGrid cols={{ base: 2, sm: 5 }} spacing="xs" verticalSpacing="xs">
              <Select
                label="Room"
                withAsterisk
                searchable
                data={roomOptions.filter((o) => !taken.has(o.value))}
                value={l.room_id}
                onChange={(v) => set(i, { room_id: v })}
                error={clashes ? 'Booked for these dates' : errors[`${l.key}.room`]}
                style={{ gridColumn: 'span 2' }}
              />
              <NumberInput label="Adults" min={1} max={20} allowDecimal={false} allowNegative={false} value={l.adults} onChange={(v) => set(i, { adults: v })} />
              <NumberInput label="Children" min={0} max={20} allowDecimal={false} allowNegative={false} value={l.children} onChange={(v) => set(i, { children: v })} />
              <MoneyInput label="Nightly rate" value={l.rate} onChange={(v) => set(i, { rate: v })} error={errors[`${l.key}.rate`]} />
            </SimpleGrid>
            <Group justify="space-between" mt={6}>
              <Text size="sm" c="dimmed" data-testid="line-total">
                {total !== null && nights !== null ? `${nights} night${nights === 1 ? '' : 's'} · ${formatMoney(total)}` : '—'}
              </Text>
              {lines.length > 1 && (
                <ActionIcon variant="subtle" color="red" aria-label={`Remove room ${number ?? i + 1}`} onClick={() => onChange(lines.filter((_, j) => j !== i))}>
                  <IconTrash size={16} />
                </ActionIcon>
              )}
            </Group>
          </Paper>
        );
      })}
      <Group>
        <Button variant="light" leftSection={<IconPlus size={16} />} onClick={() => onChange([...lines, newLine()])}>
          Add a room
        </Button>
      </Group>
    </Stack>
  );
}

// The checks made before sending, each shown beside its field.
export function lineErrors(lines: LineValues[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const l of lines) {
    if (!l.room_id) out[`${l.key}.room`] = 'Choose a room';
    const rate = lineRateError(l.rate);
    if (rate) out[`${l.key}.rate`] = rate;
  }
  return out;
}

export function lineInputs(lines: LineValues[]) {
  return lines.map((l) => {
    const p = parseAmount(l.rate);
    return {
      room_id: l.room_id ?? '',
      room_rate: 'value' in p ? p.value : 0,
      adults: Math.max(1, count(l.adults, 1)),
      children: Math.max(0, count(l.children, 0)),
    };
  });
}
