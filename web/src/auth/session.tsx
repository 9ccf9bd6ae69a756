import { useQuery, useQueryClient } from '@tanstack/react-query';
import { createContext, useCallback, useContext, useMemo, type ReactNode } from 'react';
import { Navigate } from 'react-router';
import { auth } from '../api/endpoints';
import { api } from '../api/instance';
import type { User } from '../api/types';
import { FullPageLoader } from '../components/states';
import { statusOf } from '../lib/errors';
import { allows, permissionSet } from '../lib/permissions';

export const ME_KEY = ['auth', 'me'] as const;

export function useMe() {
  const token = api.accessToken();
  return useQuery({
    queryKey: ME_KEY,
    queryFn: ({ signal }) => auth.me(signal),
    enabled: Boolean(token),
    staleTime: 30_000,
  });
}

interface Session {
  user: User;
  permissions: Set<string>;
  can: (need: string | readonly string[] | undefined) => boolean;
}

const SessionContext = createContext<Session | null>(null);

export function useSession(): Session {
  const s = useContext(SessionContext);
  if (!s) throw new Error('useSession outside a signed-in screen');
  return s;
}

// Guards every screen under /dashboard: a stored token, a user from /auth/me, and no pending
// forced password change. Nothing permission-gated renders before /auth/me has answered.
export function RequireSession({ children }: { children: ReactNode }) {
  const token = api.accessToken();
  const me = useMe();
  const user = me.data;
  const value = useMemo<Session | null>(() => {
    if (!user) return null;
    const permissions = permissionSet(user);
    return { user, permissions, can: (need) => allows(permissions, need) };
  }, [user]);

  if (!token) return <Navigate to="/login" replace />;
  if (!user) {
    if (me.isError) {
      if (statusOf(me.error) === 401) api.clearTokens();
      return <Navigate to="/login" replace />;
    }
    return <FullPageLoader />;
  }
  if (user.password_change_required) return <Navigate to="/change-password" replace />;
  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export function useSignOut() {
  const queryClient = useQueryClient();
  return useCallback(async () => {
    const refresh = api.refreshToken();
    try {
      // While offline the call is refused locally; the tokens are dropped here all the same.
      if (refresh) await auth.logout(refresh);
    } catch {
      /* signing out locally is what matters */
    }
    api.clearTokens();
    queryClient.clear();
    window.location.assign('/login');
  }, [queryClient]);
}
