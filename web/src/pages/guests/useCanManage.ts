import { useSession } from '../../auth/session';

// Writing guests and issuing upload links needs reservations:manage; reading needs any
// reservation permission (the route guards).
export function useAuth() {
  const { can } = useSession();
  return { canManage: can('reservations:manage') };
}
