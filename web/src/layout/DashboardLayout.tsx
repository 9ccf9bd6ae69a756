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
import { useEffect, useMemo, useState } from 'react';
import { Link, Outlet, useLocation, useNavigate } from 'react-router';
import { useSession, useSignOut } from '../auth/session';
import { branding } from '../branding';
import { itemKey, itemPath } from '../feed/items';
import { useStaffFeed } from '../feed/useStaffFeed';
import { formatDateTime } from '../lib/format';
import { useHotelName } from '../lib/hotelName';
import { NavigationGuard } from '../components/discardGuard';
import { NoAccessPage } from '../pages/NoAccessPage';
import { currentEntryPath, mayOpen, visibleNavigation } from './nav';
import { ReadyScreensContext } from './screens';

const OPEN_GROUPS_KEY = 'dorvex_nav_open';

function storedOpenGroups(): string[] {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(OPEN_GROUPS_KEY) ?? '[]');
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

// Groups the user opened stay open across screens and visits; the group of the current screen is
// opened on arrival.
function useOpenGroups(currentGroup: string | null) {
  const [open, setOpen] = useState<string[]>(storedOpenGroups);
  useEffect(() => {
    if (currentGroup && !open.includes(currentGroup)) setOpen((o) => [...o, currentGroup]);
  }, [currentGroup, open]);
  useEffect(() => {
    try {
      localStorage.setItem(OPEN_GROUPS_KEY, JSON.stringify(open));
    } catch {
      /* a full or blocked storage only forgets the open groups */
    }
  }, [open]);
  const toggle = (group: string, opened: boolean) =>
    setOpen((o) => (opened ? [...o.filter((g) => g !== group), group] : o.filter((g) => g !== group)));
  return { open, toggle };
}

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
          <ActionIcon variant="subtle" color="gray" size="lg" aria-label="Notifications" data-count={count}>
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
                key={itemKey(item)}
                w="100%"
                p="sm"
                onClick={() => itemPath(item) && navigate(itemPath(item))}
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

export function DashboardLayout({ ready }: { ready: ReadonlySet<string> }) {
  const { user, permissions } = useSession();
  const signOut = useSignOut();
  const [opened, { toggle, close }] = useDisclosure(false);
  const location = useLocation();
  const scheme = useComputedColorScheme('light');
  const groups = useMemo(() => visibleNavigation(permissions), [permissions]);

  useEffect(close, [location.pathname, close]);

  const path = location.pathname.replace(/\/+$/, '') || '/';
  // The landing page decides for itself where a user without the dashboard permission goes.
  const allowed = path === '/dashboard' || mayOpen(permissions, path);
  const current = currentEntryPath(path);
  const currentGroup = groups.find((g) => g.entries?.some((e) => e.path === current))?.label ?? null;
  const openGroups = useOpenGroups(currentGroup);
  const hotelName = useHotelName();

  return (
    <ReadyScreensContext.Provider value={ready}>
    <NavigationGuard />
    <a href="#main-content" className="skip-link">
      Skip to content
    </a>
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
            {hotelName && (
              <Text fw={700} size="lg" truncate="end" maw={{ base: 160, sm: 360 }} data-testid="hotel-name">
                {hotelName}
              </Text>
            )}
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
                    active={current === g.path}
                    aria-current={current === g.path ? 'page' : undefined}
                    variant="filled"
                    style={{ borderRadius: 8 }}
                  />
                );
              }
              return (
                <NavLink
                  key={g.label}
                  // A button, so the group is reached with Tab and opened with Enter or Space.
                  component="button"
                  type="button"
                  data-nav-group={g.label}
                  label={g.label}
                  leftSection={<GroupIcon size={18} />}
                  opened={openGroups.open.includes(g.label)}
                  onChange={(o) => openGroups.toggle(g.label, o)}
                  aria-expanded={openGroups.open.includes(g.label)}
                  childrenOffset={28}
                  style={{ borderRadius: 8 }}
                >
                  {g.entries.map((e) => {
                    const placeholder = !ready.has(e.path);
                    return (
                      <NavLink
                        key={e.path}
                        data-nav-entry={e.label}
                        data-placeholder={placeholder || undefined}
                        component={Link}
                        to={e.path}
                        label={e.label}
                        c={placeholder ? 'dimmed' : undefined}
                        rightSection={
                          placeholder ? (
                            <Badge size="xs" variant="outline" color="gray" tt="none">
                              Soon
                            </Badge>
                          ) : undefined
                        }
                        aria-label={placeholder ? `${e.label} (not available yet)` : undefined}
                        active={current === e.path}
                        aria-current={current === e.path ? 'page' : undefined}
                        variant="light"
                        style={{ borderRadius: 8 }}
                      />
                    );
                  })}
                </NavLink>
              );
            })}
          </nav>
        </AppShell.Section>
        <AppShell.Section>
          {hotelName && (
            <Text size="sm" fw={600} ta="center" pt="xs" data-testid="sidebar-hotel-name">
              {hotelName}
            </Text>
          )}
          <Text size="xs" c="dimmed" ta="center" pt={hotelName ? 0 : 'xs'}>
            {branding.name}
          </Text>
        </AppShell.Section>
      </AppShell.Navbar>

      <AppShell.Main id="main-content" tabIndex={-1} style={{ outline: 'none' }}>
        {allowed ? <Outlet /> : <NoAccessPage />}
      </AppShell.Main>
    </AppShell>
    </ReadyScreensContext.Provider>
  );
}
