import { Badge, Button, Group, Paper, Select, SimpleGrid, Skeleton, Stack, Text, TextInput, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { useNavigate } from 'react-router';
import { IconMoodKid, IconSearch, IconUser } from '@tabler/icons-react';
import { memo, useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import './board.css';
import { useWindowRows } from '../../components/virtualRows';
import { useWidth } from '../../components/useWidth';
import { formatTime } from '../../lib/format';
import { boardRows, filterBoard, isFiltered, NO_FILTER, offersWalkIn, tilesPerRow, type BoardFilter } from './board';
import { ROOM_STATUSES, roomKeys, roomsApi, type BoardReservation, type StatusBoardItem } from '../../api/rooms';
import { useSession } from '../../auth/session';
import { EmptyState, ErrorState, PageHeader } from '../../components/states';
import { formatDate } from '../../lib/format';
import { CalendarStrip } from './CalendarStrip';
import { byFloor, floorLabel, localToday } from './calendar';
import { RESERVATION_READERS, roomStatusMeta, stayStatusMeta } from './meta';
import { RoomStatusModal } from './shared';
import { WalkInModal } from '../reservations/WalkInModal';

// Day and month only: a tile is small and stays are days or weeks away, never years.
function shortDay(instant: string): string {
  return formatDate(new Date(instant)).slice(0, 6);
}

function stayLine(r: BoardReservation, today: string): string {
  const inDay = localToday(new Date(r.check_in));
  const outDay = localToday(new Date(r.check_out));
  if (r.status === 'CHECKED_IN') return outDay <= today ? 'Due out today' : `Until ${shortDay(r.check_out)}`;
  if (inDay <= today) return 'Arriving today';
  return `Arrives ${shortDay(r.check_in)}`;
}

// A tile is drawn from plain elements styled by board.css: a large board holds hundreds of them,
// and the framework's components cost too much per tile.
const RoomTile = memo(function RoomTile({
  room,
  today,
  onOpen,
  onWalkIn,
  onOpenStay,
}: {
  room: StatusBoardItem;
  today: string;
  onOpen?: (r: StatusBoardItem) => void;
  onWalkIn?: (r: StatusBoardItem) => void;
  onOpenStay?: (reservationId: string) => void;
}) {
  const meta = roomStatusMeta(room.status);
  const stay = room.current_reservation;
  const color = meta.color;
  const style = {
    '--tile-bg': `var(--mantine-color-${color}-light)`,
    '--tile-accent': `var(--mantine-color-${color}-filled)`,
    '--tile-text': `var(--mantine-color-${color}-text)`,
  } as CSSProperties;
  const body = (
    <>
      <span className="room-tile__head">
        <span className="room-tile__number">{room.room_number}</span>
        <span className="room-tile__code">{room.room_type_code}</span>
      </span>
      <span className="room-tile__status">{meta.label}</span>
      {stay ? (
        <>
          <span className="room-tile__guest">{stay.guest?.name || 'Guest'}</span>
          <span className="room-tile__line">
            {stayLine(stay, today)}
            {stay.status === 'PENDING' && <span className="room-tile__pending"> · {stayStatusMeta(stay.status).label}</span>}
          </span>
          <span className="room-tile__line">
            <IconUser size={12} /> {stay.adults}
            {stay.children > 0 && (
              <>
                {'  '}
                <IconMoodKid size={12} /> {stay.children}
              </>
            )}
            {'  '}
            {stay.booking_type}
          </span>
        </>
      ) : (
        <span className="room-tile__line">{room.room_type_name}</span>
      )}
    </>
  );
  const attrs = { 'data-testid': 'room-tile', 'data-room': room.room_number, 'data-status': room.status, style };
  const tile = !onOpen ? (
    <div className="room-tile" {...attrs}>
      {body}
    </div>
  ) : (
    <button type="button" className="room-tile" {...attrs} onClick={() => onOpen(room)} aria-label={`Room ${room.room_number}, ${meta.label}`}>
      {body}
    </button>
  );
  const walkIn = onWalkIn && offersWalkIn(room);
  const openStay = onOpenStay && stay;
  if (!walkIn && !openStay) return tile;
  // The actions sit beside the tile's own button (a button may not hold another).
  return (
    <div style={{ position: 'relative', height: '100%' }}>
      {tile}
      <span style={TILE_ACTIONS}>
        {openStay && (
          <button
            type="button"
            data-open-stay={room.room_number}
            aria-label={`Open the stay in room ${room.room_number}`}
            onClick={() => onOpenStay(stay.id)}
            style={{ ...TILE_ACTION, background: 'var(--mantine-color-dark-filled)' }}
          >
            Stay
          </button>
        )}
        {walkIn && (
          <button
            type="button"
            data-walk-in={room.room_number}
            aria-label={`Walk-in to room ${room.room_number}`}
            onClick={() => onWalkIn(room)}
            style={TILE_ACTION}
          >
            Walk-in
          </button>
        )}
      </span>
    </div>
  );
});

const TILE_ACTIONS: CSSProperties = { position: 'absolute', right: 8, bottom: 8, display: 'flex', gap: 4 };

const TILE_ACTION: CSSProperties = {
  padding: '3px 10px',
  border: 0,
  borderRadius: 'var(--mantine-radius-sm)',
  background: 'var(--mantine-primary-color-filled)',
  color: 'var(--mantine-color-white)',
  font: 'inherit',
  fontSize: 'var(--mantine-font-size-xs)',
  fontWeight: 600,
  cursor: 'pointer',
};

// Above this many rooms (after filtering) the board draws only the rows on screen.
export const VIRTUAL_FROM = 80;
const TILE_ROW = 150;
const FLOOR_ROW = 44;

function floorHeading(floor: number, count: number) {
  return (
    <Group justify="space-between" h={FLOOR_ROW} align="center" data-floor={floor}>
      <Title order={4}>{floorLabel(floor)}</Title>
      <Text size="sm" c="dimmed">
        {count} room{count === 1 ? '' : 's'}
      </Text>
    </Group>
  );
}

// The board of a large hotel: floors and rows of tiles in one list, only the visible rows drawn.
function VirtualBoard({
  floors,
  today,
  onOpen,
  onWalkIn,
  onOpenStay,
}: {
  floors: { floor: number; rooms: StatusBoardItem[] }[];
  today: string;
  onOpen?: (r: StatusBoardItem) => void;
  onWalkIn?: (r: StatusBoardItem) => void;
  onOpenStay?: (reservationId: string) => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const width = useWidth(ref);
  const cols = tilesPerRow(width || 1200);
  const rows = useMemo(() => boardRows(floors, cols), [floors, cols]);
  const heights = useMemo(() => rows.map((r) => (r.kind === 'floor' ? FLOOR_ROW : TILE_ROW)), [rows]);
  const { offsets, total, range } = useWindowRows(heights, ref);
  const drawn = [];
  for (let i = range[0]; i < range[1]; i++) {
    const row = rows[i]!;
    drawn.push(
      <div key={i} style={{ position: 'absolute', top: offsets[i], left: 0, right: 0, height: heights[i] }}>
        {row.kind === 'floor' ? (
          floorHeading(row.floor, row.count)
        ) : (
          <div style={{ display: 'grid', gridTemplateColumns: `repeat(${cols}, minmax(0, 1fr))`, gap: 10, height: TILE_ROW - 10 }}>
            {row.rooms.map((r) => (
              <RoomTile key={r.id} room={r} today={today} onOpen={onOpen} onWalkIn={onWalkIn} onOpenStay={onOpenStay} />
            ))}
          </div>
        )}
      </div>,
    );
  }
  return (
    <Paper withBorder p="md" data-testid="virtual-board">
      <div ref={ref} style={{ position: 'relative', height: total }}>
        {drawn}
      </div>
    </Paper>
  );
}

export default function RoomStatusPage() {
  const { can } = useSession();
  const today = localToday();
  const board = useQuery({ queryKey: roomKeys.board, queryFn: ({ signal }) => roomsApi.statusBoard(signal), refetchInterval: 30_000 });
  const canChange = can('rooms:manage');
  // The notes of each room, so a status change from the board keeps them (the board leaves them out).
  const rooms = useQuery({
    queryKey: roomKeys.list({}),
    queryFn: ({ signal }) => roomsApi.rooms({}, signal),
    enabled: canChange,
  });
  const [filter, setFilter] = useState<BoardFilter>(NO_FILTER);
  const only = filter.status;
  const setOnly = (status: string | null) => setFilter((f) => ({ ...f, status }));
  const [changing, setChanging] = useState<StatusBoardItem | null>(null);

  const counts = useMemo(() => {
    const c: Record<string, number> = {};
    for (const r of board.data ?? []) c[r.status] = (c[r.status] ?? 0) + 1;
    return c;
  }, [board.data]);
  const shown = useMemo(() => filterBoard(board.data ?? [], filter), [board.data, filter]);
  const floors = useMemo(() => byFloor(shown), [shown]);
  const floorOptions = useMemo(
    () => [...new Set((board.data ?? []).map((r) => r.floor))].sort((a, b) => a - b).map((f) => ({ value: String(f), label: floorLabel(f) })),
    [board.data],
  );
  const typeOptions = useMemo(() => {
    const m = new Map<string, string>();
    for (const r of board.data ?? []) m.set(r.room_type_code, r.room_type_name);
    return [...m.entries()].sort((a, b) => a[1].localeCompare(b[1])).map(([value, label]) => ({ value, label: `${label} (${value})` }));
  }, [board.data]);
  const notesOf = (id: string) => rooms.data?.find((r) => r.id === id)?.notes ?? '';
  const inHouse = (board.data ?? []).filter((r) => r.current_reservation?.status === 'CHECKED_IN').length;
  const total = board.data?.length ?? 0;
  const open = canChange ? setChanging : undefined;
  const [walkInRoom, setWalkInRoom] = useState<string | null>(null);
  const canBook = can('reservations:manage');
  const walkIn = useMemo(() => (canBook ? (r: StatusBoardItem) => setWalkInRoom(r.id) : undefined), [canBook]);
  const navigate = useNavigate();
  const canReadStays = can(RESERVATION_READERS);
  const openStay = useMemo(
    () => (canReadStays ? (id: string) => navigate(`/dashboard/reservations/list/${id}`) : undefined),
    [canReadStays, navigate],
  );
  // The occupancy strip is drawn once the board is on screen, so the rooms show first.
  const [stripShown, setStripShown] = useState(false);
  useEffect(() => {
    if (!board.data || stripShown) return;
    const frame = requestAnimationFrame(() => setStripShown(true));
    return () => cancelAnimationFrame(frame);
  }, [board.data, stripShown]);

  return (
    <>
      <PageHeader
        title="Room Status"
        description={
          board.data
            ? `${total} room${total === 1 ? '' : 's'} · ${inHouse} in house · updated ${formatTime(new Date(board.dataUpdatedAt))}`
            : 'Every room by floor, coloured by its status, with its current stay.'
        }
      />
      <Stack gap="lg" data-testid="room-status">
        <Group gap="sm" wrap="wrap" data-testid="board-filters">
          <TextInput
            aria-label="Find a room or guest"
            placeholder="Room number or guest"
            leftSection={<IconSearch size={16} />}
            value={filter.search}
            onChange={(e) => {
              const search = e.currentTarget.value;
              setFilter((f) => ({ ...f, search }));
            }}
            w={{ base: '100%', xs: 220 }}
          />
          <Select
            aria-label="Floor"
            placeholder="All floors"
            clearable
            data={floorOptions}
            value={filter.floor === null ? null : String(filter.floor)}
            onChange={(v) => setFilter((f) => ({ ...f, floor: v === null ? null : Number(v) }))}
            w={{ base: '100%', xs: 160 }}
          />
          <Select
            aria-label="Room type"
            placeholder="All types"
            clearable
            data={typeOptions}
            value={filter.type}
            onChange={(v) => setFilter((f) => ({ ...f, type: v }))}
            w={{ base: '100%', xs: 220 }}
          />
          {isFiltered(filter) && (
            <Button variant="subtle" onClick={() => setFilter(NO_FILTER)}>
              Show all rooms
            </Button>
          )}
        </Group>
        <Group gap="xs" data-testid="status-legend">
          <Badge
            size="lg"
            variant={only === null ? 'filled' : 'default'}
            color="dark"
            style={{ cursor: 'pointer' }}
            onClick={() => setOnly(null)}
            component="button"
          >
            All {total}
          </Badge>
          {ROOM_STATUSES.map((s) => {
            const m = roomStatusMeta(s);
            return (
              <Badge
                key={s}
                size="lg"
                component="button"
                color={m.color}
                variant={only === s ? 'filled' : 'light'}
                style={{ cursor: 'pointer' }}
                onClick={() => setOnly(only === s ? null : s)}
                aria-pressed={only === s}
                data-count-status={s}
              >
                {m.label} {counts[s] ?? 0}
              </Badge>
            );
          })}
        </Group>

        {board.error && !board.data ? (
          <ErrorState error={board.error} onRetry={() => void board.refetch()} />
        ) : board.isPending ? (
          <SimpleGrid cols={{ base: 2, xs: 3, sm: 4, md: 6, xl: 8 }}>
            {Array.from({ length: 12 }, (_, i) => (
              <Skeleton key={i} height={112} radius="md" />
            ))}
          </SimpleGrid>
        ) : total === 0 ? (
          <Paper withBorder>
            <EmptyState title="No rooms yet">Rooms appear here once they are created under Rooms → All Rooms.</EmptyState>
          </Paper>
        ) : floors.length === 0 ? (
          <Paper withBorder>
            <EmptyState title={only && !filter.search && filter.floor === null && !filter.type ? `No ${roomStatusMeta(only).label.toLowerCase()} rooms` : 'No room matches'}>
              Change the search or the filters above.
            </EmptyState>
          </Paper>
        ) : shown.length >= VIRTUAL_FROM ? (
          <VirtualBoard floors={floors} today={today} onOpen={open} onWalkIn={walkIn} onOpenStay={openStay} />
        ) : (
          floors.map((f) => (
            <Paper key={f.floor} withBorder p="md" data-floor={f.floor}>
              <Group justify="space-between" mb="sm">
                <Title order={4}>{floorLabel(f.floor)}</Title>
                <Text size="sm" c="dimmed">
                  {f.rooms.length} room{f.rooms.length === 1 ? '' : 's'}
                </Text>
              </Group>
              <SimpleGrid cols={{ base: 2, xs: 3, sm: 4, md: 5, lg: 6, xl: 8 }} spacing="sm">
                {f.rooms.map((r) => (
                  <RoomTile key={r.id} room={r} today={today} onOpen={open} onWalkIn={walkIn} onOpenStay={openStay} />
                ))}
              </SimpleGrid>
            </Paper>
          ))
        )}

        {stripShown && <CalendarStrip filter={filter} />}
      </Stack>
      <RoomStatusModal
        room={changing ? { id: changing.id, room_number: changing.room_number, status: changing.status, notes: notesOf(changing.id) } : null}
        onClose={() => setChanging(null)}
      />
      {canBook && <WalkInModal opened={walkInRoom !== null} roomId={walkInRoom} onClose={() => setWalkInRoom(null)} />}
    </>
  );
}
