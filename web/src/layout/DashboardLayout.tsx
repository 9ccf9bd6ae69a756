import {
  ActionIcon,
  AppShell,
  Avatar,
  Badge,
  Burger,
  Group,
  Image,
  Indicator,
  Menu,
  NavLink,
  Popover,
  ScrollArea,
  Stack,
  Text,
  Tooltip,
  UnstyledButton,
  useComputedColorScheme,
  useMantineColorScheme,
} from '@mantine/core';
import { useDisclosure } from '@mantine/hooks';
import {
  IconBell,
  IconBuildingSkyscraper,
  IconCalendarEvent,
  IconCash,
  IconChartBar,
  IconChevronDown,
  IconLayoutDashboard,
  IconLogout,
  IconMoon,
  IconReceipt2,
  IconSettings,
  IconShieldLock,
  IconShoppingCart,
  IconSun,
  IconToolsKitchen2,
  type Icon,
  IconPackage,
} from '@tabler/icons-react';
import { useEffect, useMemo } from 'react';
import { Link, Outlet, useLocation, useNavigate } from 'react-router';
import { useSession, useSignOut } from '../auth/session';
import { branding } from '../branding';
import { useStaffFeed } from '../feed/useStaffFeed';
import { formatDateTime } from '../lib/format';
import { NoAccessPage } from '../pages/NoAccessPage';
import { requirementsFor, visibleNavigation } from './nav';

const ICONS: Record<string, Icon> = {
  dashboard: IconLayoutDashboard,
  reservations: IconCalendarEvent,
  pos: IconShoppingCart,
  menu: IconToolsKitchen2,
  billing: IconReceipt2,
  rooms: IconBuildingSkyscraper,
  accounting: IconCash,
  reports: IconChartBar,
  access: IconShieldLock,
  settings: IconSettings,
  inventory: IconPackage,
};

function initials(name: string): string {
  return name
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((w) => w[0]?.toUpperCase())
    .join('');
}

function Bell() {
  const feed = useStaffFeed();
  const navigate = useNavigate();
  const count = feed?.total_count ?? 0;
  return (
    <Popover width={340} position="bottom-end" shadow="md" withArrow>
      <Popover.Target>
        <Indicator disabled={count === 0} label={count > 99 ? '99+' : count} size={16} offset={4} color="red">
          <ActionIcon variant="subtle" color="gray" size="lg" aria-label="Notifications">
            <IconBell size={20} />
          </ActionIcon>
        </Indicator>
      </Popover.Target>
      <Popover.Dropdown p={0}>
        <Text fw={600} p="sm">
          Waiting for you
        </Text>
        <ScrollArea.Autosize mah={360}>
          {feed && feed.items.length > 0 ? (
            feed.items.map((item) => (
              <UnstyledButton
                key={`${item.type}:${item.id}`}
                w="100%"
                p="sm"
                onClick={() => item.link_path && navigate(item.link_path)}
                style={{ borderTop: '1px solid var(--mantine-color-default-border)' }}
              >
                <Text size="sm" fw={500}>
                  {item.title}
                </Text>
                <Text size="xs" c="dimmed">
                  {item.subtitle}
                </Text>
                <Text size="xs" c="dimmed">
                  {formatDateTime(item.created_at)}
                </Text>
              </UnstyledButton>
            ))
          ) : (
            <Text size="sm" c="dimmed" p="sm" pt={0}>
              Nothing needs your attention.
            </Text>
          )}
        </ScrollArea.Autosize>
      </Popover.Dropdown>
    </Popover>
  );
}

function SchemeToggle() {
  const { setColorScheme } = useMantineColorScheme();
  const scheme = useComputedColorScheme('light');
  const next = scheme === 'dark' ? 'light' : 'dark';
  return (
    <Tooltip label={scheme === 'dark' ? 'Light theme' : 'Dark theme'}>
      <ActionIcon variant="subtle" color="gray" size="lg" aria-label="Switch colour scheme" onClick={() => setColorScheme(next)}>
        {scheme === 'dark' ? <IconSun size={20} /> : <IconMoon size={20} />}
      </ActionIcon>
    </Tooltip>
  );
}

export function DashboardLayout() {
  const { user, permissions } = useSession();
  const signOut = useSignOut();
  const [opened, { toggle, close }] = useDisclosure(false);
  const location = useLocation();
  const scheme = useComputedColorScheme('light');
  const groups = useMemo(() => visibleNavigation(permissions), [permissions]);

  useEffect(close, [location.pathname, close]);

  const path = location.pathname.replace(/\/+$/, '') || '/';
  const need = requirementsFor(path);
  // The landing page decides for itself where a user without the dashboard permission goes.
  const allowed =
    path === '/dashboard' ||
    ((!need.page || permissions.has(need.page)) &&
      (need.permission === undefined ||
        (typeof need.permission === 'string'
          ? permissions.has(need.permission)
          : need.permission.some((c) => permissions.has(c)))));

  return (
    <AppShell
      header={{ height: 60 }}
      navbar={{ width: 272, breakpoint: 'sm', collapsed: { mobile: !opened } }}
      padding="lg"
    >
      <AppShell.Header>
        <Group h="100%" px="md" justify="space-between" wrap="nowrap">
          <Group gap="sm" wrap="nowrap">
            <Burger opened={opened} onClick={toggle} hiddenFrom="sm" size="sm" aria-label="Menu" />
            <Link to="/dashboard" aria-label={branding.name} style={{ display: 'flex' }}>
              <Image
                src={scheme === 'dark' ? branding.sidebarLogoDark : branding.sidebarLogoLight}
                alt={branding.name}
                h={38}
                w="auto"
              />
            </Link>
          </Group>
          <Group gap={4} wrap="nowrap">
            <Bell />
            <SchemeToggle />
            <Menu position="bottom-end" width={240} shadow="md">
              <Menu.Target>
                <UnstyledButton px="xs" py={4} style={{ borderRadius: 8 }} data-testid="user-menu">
                  <Group gap="xs" wrap="nowrap">
                    <Avatar color="brand" radius="xl" size={32}>
                      {initials(user.name)}
                    </Avatar>
                    <Stack gap={0} visibleFrom="xs">
                      <Text size="sm" fw={600} lh={1.2}>
                        {user.name}
                      </Text>
                      <Text size="xs" c="dimmed" lh={1.2}>
                        {user.email}
                      </Text>
                    </Stack>
                    <IconChevronDown size={14} />
                  </Group>
                </UnstyledButton>
              </Menu.Target>
              <Menu.Dropdown>
                <Menu.Label>Roles</Menu.Label>
                <Group gap={4} px="sm" pb="xs">
                  {(user.roles ?? []).map((r) => (
                    <Badge key={r.id} variant="light" size="sm" tt="none">
                      {r.name}
                    </Badge>
                  ))}
                </Group>
                <Menu.Divider />
                <Menu.Item leftSection={<IconLogout size={16} />} color="red" onClick={() => void signOut()}>
                  Sign out
                </Menu.Item>
              </Menu.Dropdown>
            </Menu>
          </Group>
        </Group>
      </AppShell.Header>

      <AppShell.Navbar p="sm">
        <AppShell.Section grow component={ScrollArea} data-testid="sidebar">
          <nav aria-label="Main">
            {groups.map((g) => {
              const GroupIcon = ICONS[g.icon] ?? IconLayoutDashboard;
              if (!g.entries) {
                return (
                  <NavLink
                    key={g.label}
                    data-nav-group={g.label}
                    component={Link}
                    to={g.path ?? '/dashboard'}
                    label={g.label}
                    leftSection={<GroupIcon size={18} />}
                    active={path === g.path}
                    variant="filled"
                    style={{ borderRadius: 8 }}
                  />
                );
              }
              const open = g.entries.some((e) => path === e.path);
              return (
                <NavLink
                  // Remounted when one of its entries becomes current, so the group opens on arrival.
                  key={open ? `${g.label}:current` : g.label}
                  data-nav-group={g.label}
                  label={g.label}
                  leftSection={<GroupIcon size={18} />}
                  defaultOpened={open}
                  childrenOffset={28}
                  style={{ borderRadius: 8 }}
                >
                  {g.entries.map((e) => (
                    <NavLink
                      key={e.path}
                      data-nav-entry={e.label}
                      component={Link}
                      to={e.path}
                      label={e.label}
                      active={path === e.path}
                      variant="light"
                      style={{ borderRadius: 8 }}
                    />
                  ))}
                </NavLink>
              );
            })}
          </nav>
        </AppShell.Section>
        <AppShell.Section>
          <Text size="xs" c="dimmed" ta="center" pt="xs">
            {branding.name}
          </Text>
        </AppShell.Section>
      </AppShell.Navbar>

      <AppShell.Main>{allowed ? <Outlet /> : <NoAccessPage />}</AppShell.Main>
    </AppShell>
  );
}
