import {
  Alert,
  Badge,
  Button,
  Card,
  Group,
  Paper,
  SimpleGrid,
  Skeleton,
  Stack,
  Table,
  Text,
  ThemeIcon,
  Title,
} from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import {
  IconAlertTriangle,
  IconArrowRight,
  IconBed,
  IconCalendarCheck,
  IconCash,
  IconInfoCircle,
  IconToolsKitchen2,
  type Icon,
} from '@tabler/icons-react';
import { lazy, Suspense } from 'react';
import { Link, Navigate } from 'react-router';
import { api } from '../api/instance';
import { useSession } from '../auth/session';
import { ErrorState } from '../components/states';
import { visibleNavigation } from '../layout/nav';
import { useReadyScreens } from '../layout/screens';
import { statusOf } from '../lib/errors';
import { formatDate, formatMoney } from '../lib/format';
import { startPath } from './startPath';

// The chart library is large; it loads only when there are figures to draw.
const RevenueChart = lazy(() => import('./RevenueChart'));

interface DashboardStats {
  rooms?: { total: number; available: number; occupied: number; dirty: number; cleaning: number; out_of_service: number };
  reservations?: { checked_in: number; pending: number; confirmed: number; arrivals_today: number; departures_today: number };
  revenue?: { today: number; this_week: number; this_month: number; fb_today: number; fb_orders_today: number; outstanding: number };
  revenue_trend_14?: { date: string; rooms: number; fb: number }[];
  alerts?: { type: string; message: string; amount?: number }[];
  recent_bills?: { id: string; bill_number: string; guest_name: string; grand_total: number; balance: number; status: string }[];
}

function greeting(now: Date): string {
  const h = now.getHours();
  return h < 12 ? 'Good morning' : h < 17 ? 'Good afternoon' : 'Good evening';
}

function StatCard({ label, value, hint, icon: I }: { label: string; value: string; hint?: string; icon: Icon }) {
  return (
    <Card withBorder padding="lg">
      <Group justify="space-between" align="flex-start" wrap="nowrap">
        <div>
          <Text size="xs" tt="uppercase" fw={700} c="dimmed">
            {label}
          </Text>
          <Text fz={26} fw={700} mt={4}>
            {value}
          </Text>
          {hint && (
            <Text size="xs" c="dimmed" mt={2}>
              {hint}
            </Text>
          )}
        </div>
        <ThemeIcon size={42} radius="md" variant="light" style={{ flexShrink: 0 }}>
          <I size={24} />
        </ThemeIcon>
      </Group>
    </Card>
  );
}

function Figures() {
  const stats = useQuery({
    queryKey: ['dashboard', 'stats'],
    queryFn: ({ signal }) => api.get<{ stats: DashboardStats }>('/dashboard/stats', { signal }),
    refetchInterval: 60_000,
  });

  if (stats.isPending) {
    return (
      <SimpleGrid cols={{ base: 1, xs: 2, lg: 4 }}>
        {[0, 1, 2, 3].map((i) => (
          <Skeleton key={i} height={110} radius="md" />
        ))}
      </SimpleGrid>
    );
  }
  if (stats.isError) {
    if (statusOf(stats.error) === 404) {
      return (
        <Alert icon={<IconInfoCircle size={18} />} color="gray" title="Figures coming soon" data-testid="figures-pending">
          Occupancy, arrivals, revenue and the latest bills will be shown here once the hotel's modules are in place.
        </Alert>
      );
    }
    return <ErrorState error={stats.error} onRetry={() => void stats.refetch()} />;
  }

  const s = stats.data.stats;
  const trend = s.revenue_trend_14 ?? [];
  return (
    <Stack gap="lg">
      <SimpleGrid cols={{ base: 1, xs: 2, lg: 4 }}>
        <StatCard
          label="Occupied rooms"
          value={`${s.rooms?.occupied ?? 0} / ${s.rooms?.total ?? 0}`}
          hint={`${s.rooms?.available ?? 0} available · ${s.rooms?.dirty ?? 0} dirty`}
          icon={IconBed}
        />
        <StatCard
          label="Arrivals today"
          value={String(s.reservations?.arrivals_today ?? 0)}
          hint={`${s.reservations?.departures_today ?? 0} departures · ${s.reservations?.checked_in ?? 0} in house`}
          icon={IconCalendarCheck}
        />
        <StatCard
          label="Taken today"
          value={formatMoney(s.revenue?.today ?? 0)}
          hint={`This month ${formatMoney(s.revenue?.this_month ?? 0)}`}
          icon={IconCash}
        />
        <StatCard
          label="Food & beverage today"
          value={formatMoney(s.revenue?.fb_today ?? 0)}
          hint={`${s.revenue?.fb_orders_today ?? 0} orders`}
          icon={IconToolsKitchen2}
        />
      </SimpleGrid>

      {(s.alerts ?? []).length > 0 && (
        <Stack gap="xs">
          {(s.alerts ?? []).map((a, i) => (
            <Alert key={i} color="orange" icon={<IconAlertTriangle size={18} />}>
              {a.message}
              {a.amount !== undefined && ` — ${formatMoney(a.amount)}`}
            </Alert>
          ))}
        </Stack>
      )}

      <SimpleGrid cols={{ base: 1, lg: 2 }}>
        <Paper withBorder p="md">
          <Text fw={600} mb="sm">
            Revenue, last 14 days
          </Text>
          <div style={{ width: '100%', height: 260 }}>
            <Suspense fallback={<Skeleton height={260} />}>
              <RevenueChart trend={trend} />
            </Suspense>
          </div>
        </Paper>
        <Paper withBorder p="md">
          <Text fw={600} mb="sm">
            Latest bills
          </Text>
          {(s.recent_bills ?? []).length === 0 ? (
            <Text c="dimmed" size="sm">
              No bills yet.
            </Text>
          ) : (
            <Table>
              <Table.Tbody>
                {(s.recent_bills ?? []).map((b) => (
                  <Table.Tr key={b.id}>
                    <Table.Td>{b.bill_number}</Table.Td>
                    <Table.Td>{b.guest_name}</Table.Td>
                    <Table.Td ta="right">{formatMoney(b.grand_total)}</Table.Td>
                    <Table.Td>
                      <Badge variant="light" size="sm">
                        {b.status}
                      </Badge>
                    </Table.Td>
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </Table>
          )}
        </Paper>
      </SimpleGrid>
    </Stack>
  );
}

export default function DashboardHome() {
  const { user, permissions } = useSession();
  const ready = useReadyScreens();
  const groups = visibleNavigation(permissions);

  // Without the dashboard permission the start page is the first screen the user can use.
  if (!permissions.has('page:dashboard')) {
    const target = startPath(groups, false, ready);
    if (target && target !== '/dashboard') return <Navigate to={target} replace />;
  }

  const now = new Date();
  const shortcuts = groups.filter((g) => g.label !== 'Dashboard');
  return (
    <Stack gap="lg">
      <div>
        <Title order={2}>
          {greeting(now)}, {user.name.split(' ')[0]}
        </Title>
        <Text c="dimmed">{formatDate(now)}</Text>
      </div>

      {permissions.has('page:dashboard') ? (
        <Figures />
      ) : (
        <Alert color="gray" icon={<IconInfoCircle size={18} />} title="No sections yet" data-testid="no-sections">
          Your account has no screens assigned yet. Ask an administrator (someone who manages Users, Roles &
          Permissions) to give you a role.
        </Alert>
      )}

      {shortcuts.length > 0 && (
        <div>
          <Text fw={600} mb="xs">
            Go to
          </Text>
          <SimpleGrid cols={{ base: 1, xs: 2, md: 3, lg: 4 }}>
            {shortcuts.map((g) => (
              <Button
                key={g.label}
                component={Link}
                to={g.path ?? g.entries?.find((e) => ready.has(e.path))?.path ?? g.entries?.[0]?.path ?? '/dashboard'}
                variant="default"
                justify="space-between"
                rightSection={<IconArrowRight size={16} />}
                h={48}
              >
                {g.label}
              </Button>
            ))}
          </SimpleGrid>
        </div>
      )}
    </Stack>
  );
}
