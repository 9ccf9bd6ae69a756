import { ActionIcon, Box, Button, Group, Paper, SegmentedControl, Skeleton, Text, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { IconChevronLeft, IconChevronRight } from '@tabler/icons-react';
import { useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { useSession } from '../../auth/session';
import { roomKeys, roomsApi, type CalendarReservation, type CalendarRoom } from '../../api/rooms';
import { useScrollerRows } from '../../components/virtualRows';
import { NO_FILTER, type BoardFilter } from './board';
import { ErrorState } from '../../components/states';
import { formatDate } from '../../lib/format';
import { addDays, buildDays, byFloor, calendarRange, floorLabel, layoutStays, localToday, type DayColumn, type StayBar } from './calendar';
import { BOOKING_TYPE_LABELS, RESERVATION_READERS, stayStatusMeta } from './meta';

const ROOM_COL = 112;
const LANE = 26;
const WINDOWS = [
  { value: '14', label: '2 weeks' },
  { value: '28', label: '4 weeks' },
  { value: '56', label: '8 weeks' },
];

// The board's search and filters narrow the strip the same way.
function filterCalendar(rooms: CalendarRoom[], f: BoardFilter): CalendarRoom[] {
  const q = f.search.trim().toLowerCase();
  const out = rooms.filter(
    (r) =>
      (f.floor === null || r.floor === f.floor) &&
      (f.type === null || r.room_type_code === f.type) &&
      (f.status === null || r.status === f.status) &&
      (!q || r.room_number.toLowerCase().startsWith(q) || (r.reservations ?? []).some((s) => (s.guest?.name ?? '').toLowerCase().includes(q))),
  );
  const exact = q ? out.find((r) => r.room_number.toLowerCase() === q) : undefined;
  return exact ? [exact] : out;
}

function stayTitle(s: CalendarReservation): string {
  const plan = BOOKING_TYPE_LABELS[s.booking_type as keyof typeof BOOKING_TYPE_LABELS] ?? s.booking_type;
  const people = `${s.adults} adult${s.adults === 1 ? '' : 's'}${s.children ? `, ${s.children} child${s.children === 1 ? '' : 'ren'}` : ''}`;
  return `${s.guest?.name || 'Guest'} · ${formatDate(s.check_in.slice(0, 10))} → ${formatDate(s.check_out.slice(0, 10))} · ${plan} · ${people} · ${stayStatusMeta(s.status).label}${s.is_approved ? '' : ' (not approved)'}`;
}

type Row =
  | { kind: 'floor'; floor: number }
  | { kind: 'room'; room: CalendarRoom; bars: StayBar[]; height: number };

const FLOOR_ROW = 26;
const HEADER = 50;

function calendarRows(floors: { floor: number; rooms: CalendarRoom[] }[], start: string, days: number): Row[] {
  const rows: Row[] = [];
  for (const f of floors) {
    rows.push({ kind: 'floor', floor: f.floor });
    for (const room of f.rooms) {
      const { bars, lanes } = layoutStays(room.reservations ?? [], start, days);
      rows.push({ kind: 'room', room, bars, height: Math.max(36, lanes * LANE + 10) + 1 });
    }
  }
  return rows;
}

// The grid scrolls inside its own frame, so the day header stays on top when scrolling down and
// the room column stays on the left when scrolling sideways; only the rows in view are drawn.
function CalendarGrid({
  floors,
  columns,
  start,
  days,
  cell,
  onOpenStay,
}: {
  floors: { floor: number; rooms: CalendarRoom[] }[];
  columns: DayColumn[];
  start: string;
  days: number;
  cell: number;
  // Absent for staff who may not read reservations: the bars are then only drawn.
  onOpenStay?: (id: string) => void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const rows = useMemo(() => calendarRows(floors, start, days), [floors, start, days]);
  const heights = useMemo(() => rows.map((r) => (r.kind === 'floor' ? FLOOR_ROW : r.height)), [rows]);
  const { offsets, total, range } = useScrollerRows(heights, list, scroller, 400);
  const width = ROOM_COL + days * cell;
  const stickyCell = { position: 'sticky', left: 0, zIndex: 2, background: 'var(--mantine-color-body)' } as const;

  const drawn = [];
  for (let i = range[0]; i < range[1]; i++) {
    const row = rows[i]!;
    drawn.push(
      row.kind === 'floor' ? (
        <Box key={`f${row.floor}`} pos="absolute" top={offsets[i]} left={0} w={width} h={FLOOR_ROW} style={{ borderBottom: '1px solid var(--mantine-color-default-border)' }}>
          <Text size="xs" fw={700} tt="uppercase" c="dimmed" px={6} py={4} style={{ ...stickyCell, display: 'inline-block', background: 'transparent' }}>
            {floorLabel(row.floor)}
          </Text>
        </Box>
      ) : (
        <Box
          key={row.room.id}
          data-calendar-room={row.room.room_number}
          pos="absolute"
          top={offsets[i]}
          left={0}
          w={width}
          h={row.height}
          style={{ display: 'flex', borderBottom: '1px solid var(--mantine-color-default-border)' }}
        >
          <Box w={ROOM_COL} px={6} py={4} style={{ flex: 'none', ...stickyCell, borderRight: '1px solid var(--mantine-color-default-border)' }} data-room-cell>
            <Text size="sm" fw={700} lh={1.2}>
              {row.room.room_number}
            </Text>
            <Text size="10px" c="dimmed" lh={1.2} truncate>
              {row.room.room_type_code}
            </Text>
          </Box>
          <Box pos="relative" h="100%" style={{ flex: 'none' }} w={days * cell}>
            {row.bars.map((b) => {
              const meta = stayStatusMeta(b.stay.status);
              // Arrivals start and departures end mid-day; a bar never runs past the window.
              const left = b.col * cell + (b.openStart ? 0 : cell / 2);
              const right = b.departing
                ? cell / 2
                : Math.min(days * cell, (b.col + b.span) * cell + (b.openEnd ? 0 : cell / 2));
              return (
                // A plain title, not a tooltip component: a large strip holds hundreds of bars.
                // Each bar opens its reservation (a button, so Tab and Enter reach it too).
                <Box
                    component={onOpenStay ? 'button' : 'div'}
                    type={onOpenStay ? 'button' : undefined}
                    onClick={onOpenStay ? () => onOpenStay(b.stay.id) : undefined}
                    key={b.stay.id}
                    title={`${stayTitle(b.stay)}${b.departing ? ' · leaves today' : ''}`}
                    data-stay={b.stay.id}
                    data-departing={b.departing || undefined}
                    aria-label={onOpenStay ? `${b.departing ? `${b.stay.guest?.name || 'Guest'} leaves` : stayTitle(b.stay)}: open the reservation` : undefined}
                    pos="absolute"
                    top={5 + b.lane * LANE}
                    left={left}
                    w={Math.max(right - left - 2, 12)}
                    h={LANE - 4}
                    px={b.departing ? 0 : 6}
                    py={0}
                    style={{
                      background: `var(--mantine-color-${meta.color}-filled)`,
                      color: 'var(--mantine-color-white)',
                      opacity: b.stay.status === 'CHECKED_OUT' ? 0.55 : 1,
                      borderRadius: `${b.openStart ? 0 : 6}px ${b.openEnd ? 0 : 6}px ${b.openEnd ? 0 : 6}px ${b.openStart ? 0 : 6}px`,
                      border: b.stay.is_approved ? 0 : '1px dashed var(--mantine-color-white)',
                      font: 'inherit',
                      fontSize: 12,
                      overflow: 'hidden',
                      whiteSpace: 'nowrap',
                      textOverflow: 'ellipsis',
                      lineHeight: `${LANE - 4}px`,
                      fontWeight: 600,
                      cursor: onOpenStay ? 'pointer' : 'default',
                      textAlign: b.departing ? 'center' : 'left',
                      zIndex: 1,
                    }}
                  >
                    {b.departing ? '→' : b.stay.guest?.name || 'Guest'}
                  </Box>
              );
            })}
          </Box>
        </Box>
      ),
    );
  }

  return (
    <div ref={scroller} data-testid="calendar-scroll" style={{ overflow: 'auto', maxHeight: '70vh', position: 'relative', fontSize: 12 }}>
      <Box w={width} pos="relative">
        <Box
          pos="sticky"
          top={0}
          h={HEADER}
          data-calendar-header
          style={{ display: 'flex', borderBottom: '1px solid var(--mantine-color-default-border)', zIndex: 3, background: 'var(--mantine-color-body)' }}
        >
          <Box w={ROOM_COL} px={6} py={4} style={{ flex: 'none', ...stickyCell, zIndex: 4 }}>
            <Text size="xs" c="dimmed" fw={600}>
              Room
            </Text>
          </Box>
          {columns.map((d) => (
            <Box
              key={d.date}
              w={cell}
              py={2}
              ta="center"
              style={{ flex: 'none', background: d.today ? 'var(--mantine-color-brand-light)' : undefined }}
              data-today={d.today || undefined}
            >
              <Text size="10px" c={d.showMonth ? 'brand' : 'dimmed'} fw={700} lh={1.2} h={12}>
                {d.showMonth ? d.month : ''}
              </Text>
              <Text size="10px" c="dimmed" lh={1.2}>
                {d.weekday.slice(0, 2)}
              </Text>
              <Text size="sm" fw={d.today ? 800 : 500} c={d.today ? 'brand' : undefined} lh={1.3}>
                {d.day}
              </Text>
            </Box>
          ))}
        </Box>
        <div ref={list} style={{ position: 'relative', height: total }}>
          {/* Weekend and today shading, drawn once behind every row. */}
          {columns.map((d, i) =>
            d.weekend || d.today ? (
              <Box
                key={d.date}
                pos="absolute"
                top={0}
                bottom={0}
                left={ROOM_COL + i * cell}
                w={cell}
                style={{
                  background: d.today ? 'var(--mantine-color-brand-light)' : 'var(--mantine-color-default-hover)',
                  borderLeft: d.today ? '2px solid var(--mantine-color-brand-filled)' : undefined,
                }}
              />
            ) : null,
          )}
          {drawn}
        </div>
      </Box>
    </div>
  );
}

// The coming weeks at a glance: one row per room, grouped by floor, with a bar for every stay.
export function CalendarStrip({ filter = NO_FILTER }: { filter?: BoardFilter }) {
  const navigate = useNavigate();
  const canOpen = useSession().can(RESERVATION_READERS);
  const today = localToday();
  const [start, setStart] = useState(today);
  const [days, setDays] = useState(28);
  const range = calendarRange(start, days);
  const cal = useQuery({
    queryKey: roomKeys.calendar(range.start, range.end),
    queryFn: ({ signal }) => roomsApi.calendar(range.start, range.end, signal),
    refetchInterval: 60_000,
  });
  const columns = useMemo(() => buildDays(start, days, today), [start, days, today]);
  const floors = useMemo(() => byFloor(filterCalendar(cal.data ?? [], filter)), [cal.data, filter]);
  const cell = days > 28 ? 30 : 40;
  const stays = (cal.data ?? []).reduce((n, r) => n + (r.reservations?.length ?? 0), 0);
  const step = days >= 28 ? 7 : Math.max(1, Math.floor(days / 2));

  return (
    <Paper withBorder p="md" data-testid="calendar-strip">
      <Group justify="space-between" mb="sm" gap="sm">
        <div>
          <Title order={4}>Coming weeks</Title>
          <Text size="sm" c="dimmed">
            {formatDate(range.start)} – {formatDate(range.end)}
          </Text>
        </div>
        <Group gap="xs">
          <ActionIcon variant="default" size="lg" aria-label="Earlier" onClick={() => setStart(addDays(start, -step))}>
            <IconChevronLeft size={18} />
          </ActionIcon>
          <Button variant="default" onClick={() => setStart(today)} disabled={start === today}>
            Today
          </Button>
          <ActionIcon variant="default" size="lg" aria-label="Later" onClick={() => setStart(addDays(start, step))}>
            <IconChevronRight size={18} />
          </ActionIcon>
          <SegmentedControl aria-label="Window" value={String(days)} onChange={(v) => setDays(Number(v))} data={WINDOWS} />
        </Group>
      </Group>

      {cal.error && !cal.data ? (
        <ErrorState error={cal.error} onRetry={() => void cal.refetch()} />
      ) : cal.isPending ? (
        <Skeleton height={160} />
      ) : floors.length === 0 ? (
        <Text size="sm" c="dimmed" py="md" ta="center">
          {(cal.data ?? []).length > 0 ? 'No room matches the search or filters above.' : 'No rooms yet. Rooms appear here once they are created.'}
        </Text>
      ) : (
        <CalendarGrid floors={floors} columns={columns} start={start} days={days} cell={cell} onOpenStay={canOpen ? (id) => navigate(`/dashboard/reservations/list/${id}`) : undefined} />
      )}
      {cal.data && floors.length > 0 && (
        <Group justify="space-between" mt="sm" gap="xs">
          <Group gap="md">
            {['CHECKED_IN', 'CONFIRMED', 'PENDING', 'CHECKED_OUT'].map((s) => (
              <Group key={s} gap={6}>
                <Box w={14} h={10} style={{ borderRadius: 3, background: `var(--mantine-color-${stayStatusMeta(s).color}-filled)` }} />
                <Text size="xs" c="dimmed">
                  {stayStatusMeta(s).label}
                </Text>
              </Group>
            ))}
          </Group>
          <Text size="xs" c="dimmed" data-testid="calendar-summary">
            {stays === 0
              ? 'No stays in these weeks yet. Reservations fill this strip as they are made.'
              : `${stays} stay${stays === 1 ? '' : 's'} in view`}
          </Text>
        </Group>
      )}
    </Paper>
  );
}
