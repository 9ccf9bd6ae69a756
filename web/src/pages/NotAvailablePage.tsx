import { Badge, Button, Paper, Stack, Text, ThemeIcon, Title } from '@mantine/core';
import { IconHourglass } from '@tabler/icons-react';
import { Link, useLocation } from 'react-router';
import { NAVIGATION, isKnownScreen } from '../layout/nav';
import { useStartPath } from './startPath';

function titleFor(path: string): { group?: string; title: string } {
  for (const g of NAVIGATION) {
    if (g.path === path) return { title: g.label };
    const e = g.entries?.find((x) => x.path === path);
    if (e) return { group: g.label, title: e.label };
  }
  const last = path.split('/').filter(Boolean).pop() ?? 'This page';
  return { title: last.replace(/[-_]/g, ' ').replace(/^\w/, (c) => c.toUpperCase()) };
}

export function NotAvailablePage() {
  const { pathname } = useLocation();
  const path = pathname.replace(/\/+$/, '');
  const { group, title } = titleFor(path);
  const start = useStartPath();
  return (
    <Paper withBorder p="xl" maw={640} mx="auto" mt="xl" data-testid="not-available">
      <Stack align="center" gap="sm">
        <ThemeIcon size={64} radius="xl" variant="light">
          <IconHourglass size={34} />
        </ThemeIcon>
        {group && (
          <Badge variant="light" color="gray">
            {group}
          </Badge>
        )}
        <Title order={3}>{title}</Title>
        <Text c="dimmed" ta="center">
          This section is not available yet. It will appear here as soon as it is part of your system.
        </Text>
        {start && start !== path && (
          <Button component={Link} to={start} variant="light" mt="sm">
            Back to the start page
          </Button>
        )}
      </Stack>
    </Paper>
  );
}

// An address inside the dashboard that is no screen of the system.
function DashboardNotFound() {
  const start = useStartPath();
  return (
    <Paper withBorder p="xl" maw={640} mx="auto" mt="xl" data-testid="page-not-found">
      <Stack align="center" gap="sm">
        <Title order={3}>Page not found</Title>
        <Text c="dimmed" ta="center">
          There is nothing at this address. Check it for a typing mistake, or choose a screen from the menu.
        </Text>
        {start && (
          <Button component={Link} to={start} variant="light" mt="sm">
            Back to the start page
          </Button>
        )}
      </Stack>
    </Paper>
  );
}

export function DashboardFallback() {
  const { pathname } = useLocation();
  return isKnownScreen(pathname.replace(/\/+$/, '')) ? <NotAvailablePage /> : <DashboardNotFound />;
}

// Screens outside the dashboard that are not part of this build yet (first-run setup, pairing).
export function StandaloneNotAvailable({ title }: { title: string }) {
  return (
    <Stack align="center" justify="center" mih="100vh" gap="sm" p="md" data-testid="not-available">
      <ThemeIcon size={64} radius="xl" variant="light">
        <IconHourglass size={34} />
      </ThemeIcon>
      <Title order={3}>{title}</Title>
      <Text c="dimmed" ta="center" maw={460}>
        This screen is not available yet.
      </Text>
      <Button component={Link} to="/login" variant="light">
        Go to sign in
      </Button>
    </Stack>
  );
}

export function NotFoundPage() {
  return (
    <Stack align="center" justify="center" mih="100vh" gap="sm" p="md">
      <Title order={2}>Page not found</Title>
      <Text c="dimmed">There is nothing at this address.</Text>
      <Button component={Link} to="/dashboard">
        Go to the start page
      </Button>
    </Stack>
  );
}
