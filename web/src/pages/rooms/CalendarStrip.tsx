import { ActionIcon, Box, Button, Group, Paper, ScrollArea, SegmentedControl, Skeleton, Text, Title, Tooltip } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { IconChevronLeft, IconChevronRight } from '@tabler/icons-react';
import { useMemo, useState } from 'react';
import { roomKeys, roomsApi, type CalendarReservation } from '../../api/rooms';
import { ErrorState } from '../../components/states';
import { formatDate } from '../../lib/format';
import { addDays, buildDays, byFloor, calendarRange, floorLabel, layoutStays, localToday } from './calendar';
import { BOOKING_TYPE_LABELS, stayStatusMeta } from './meta';

const ROOM_COL = 112;
const LANE = 26;
const WINDOWS = [
  { value: '14', label: '2 weeks' },
  { value: '28', label: '4 weeks' },
  { value: '56', label: '8 weeks' },
];

function stayTitle(s: CalendarReservation): string {
  const plan = BOOKING_TYPE_LABELS[s.booking_type as keyof typeof BOOKING_TYPE_LABELS] ?? s.booking_type;
  const people = `${s.adults} adult${s.adults === 1 ? '' : 's'}${s.children ? `, ${s.children} child${s.children === 1 ? '' : 'ren'}` : ''}`;
  return `${s.guest?.name || 'Guest'} · ${formatDate(s.check_in.slice(0, 10))} → ${formatDate(s.check_out.slice(0, 10))} · ${plan} · ${people} · ${stayStatusMeta(s.status).label}${s.is_approved ? '' : ' (not approved)'}`;
}

// The coming weeks at a glance: one row per room, grouped by floor, with a bar for every stay.
export function CalendarStrip() {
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
  const floors = useMemo(() => byFloor(cal.data ?? []), [cal.data]);
  const cell = days > 28 ? 30 : 40;
  const width = ROOM_COL + days * cell;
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
          No rooms yet. Rooms appear here once they are created.
        </Text>
      ) : (
        <ScrollArea type="auto" offsetScrollbars>
          <Box pos="relative" w={width} style={{ fontSize: 12 }}>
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
            <Box
              pos="sticky"
              top={0}
              style={{ display: 'flex', borderBottom: '1px solid var(--mantine-color-default-border)', zIndex: 2 }}
            >
              <Box w={ROOM_COL} px={6} py={4} style={{ flex: 'none' }}>
                <Text size="xs" c="dimmed" fw={600}>
                  Room
                </Text>
              </Box>
              {columns.map((d) => (
                <Box key={d.date} w={cell} py={2} ta="center" style={{ flex: 'none', position: 'relative' }} data-today={d.today || undefined}>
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
            {floors.map((f) => (
              <Box key={f.floor}>
                <Box px={6} py={4} style={{ borderBottom: '1px solid var(--mantine-color-default-border)', position: 'relative' }}>
                  <Text size="xs" fw={700} tt="uppercase" c="dimmed">
                    {floorLabel(f.floor)}
                  </Text>
                </Box>
                {f.rooms.map((room) => {
                  const { bars, lanes } = layoutStays(room.reservations ?? [], start, days);
                  return (
                    <Box
                      key={room.id}
                      data-calendar-room={room.room_number}
                      style={{ display: 'flex', borderBottom: '1px solid var(--mantine-color-default-border)', position: 'relative' }}
                    >
                      <Box w={ROOM_COL} px={6} py={4} style={{ flex: 'none' }}>
                        <Text size="sm" fw={700} lh={1.2}>
                          {room.room_number}
                        </Text>
                        <Text size="10px" c="dimmed" lh={1.2} truncate>
                          {room.room_type_code}
                        </Text>
                      </Box>
                      <Box pos="relative" h={Math.max(36, lanes * LANE + 10)} style={{ flex: 'none' }} w={days * cell}>
                        {bars.map((b) => {
                          const meta = stayStatusMeta(b.stay.status);
                          // Arrivals start and departures end mid-day; a bar never runs past the window.
                          const left = b.col * cell + (b.openStart ? 0 : cell / 2);
                          const right = Math.min(days * cell, (b.col + b.span) * cell + (b.openEnd ? 0 : cell / 2));
                          return (
                            <Tooltip key={b.stay.id} label={stayTitle(b.stay)} multiline maw={320} withinPortal>
                              <Box
                                data-stay={b.stay.id}
                                pos="absolute"
                                top={5 + b.lane * LANE}
                                left={left}
                                w={right - left - 2}
                                h={LANE - 4}
                                px={6}
                                style={{
                                  background: `var(--mantine-color-${meta.color}-filled)`,
                                  color: 'var(--mantine-color-white)',
                                  opacity: b.stay.status === 'CHECKED_OUT' ? 0.55 : 1,
                                  borderRadius: `${b.openStart ? 0 : 6}px ${b.openEnd ? 0 : 6}px ${b.openEnd ? 0 : 6}px ${b.openStart ? 0 : 6}px`,
                                  border: b.stay.is_approved ? undefined : '1px dashed var(--mantine-color-white)',
                                  overflow: 'hidden',
                                  whiteSpace: 'nowrap',
                                  textOverflow: 'ellipsis',
                                  lineHeight: `${LANE - 4}px`,
                                  fontWeight: 600,
                                  cursor: 'default',
                                  zIndex: 1,
                                }}
                              >
                                {b.stay.guest?.name || 'Guest'}
                              </Box>
                            </Tooltip>
                          );
                        })}
                      </Box>
                    </Box>
                  );
                })}
              </Box>
            ))}
          </Box>
        </ScrollArea>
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
