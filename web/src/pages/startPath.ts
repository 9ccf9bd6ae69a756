import { useSession } from '../auth/session';
import { visibleNavigation, type VisibleGroup } from '../layout/nav';
import { useReadyScreens } from '../layout/screens';

// The first screen the holder of `perms` can use: the dashboard when it is his, else the first
// built sidebar screen he may open, else the first placeholder; null when he may open nothing.
export function startPath(groups: VisibleGroup[], hasDashboard: boolean, ready: ReadonlySet<string>): string | null {
  if (hasDashboard) return '/dashboard';
  const paths = groups.flatMap((g) => (g.entries ? g.entries.map((e) => e.path) : g.path ? [g.path] : []));
  return paths.find((p) => ready.has(p)) ?? paths[0] ?? null;
}

export function useStartPath(): string | null {
  const { permissions } = useSession();
  const ready = useReadyScreens();
  return startPath(visibleNavigation(permissions), permissions.has('page:dashboard'), ready);
}
