import { lazy, Suspense } from 'react';
import { createBrowserRouter, Navigate, RouterProvider } from 'react-router';
import { RequireSession } from './auth/session';
import { FullPageLoader } from './components/states';
import { DashboardLayout } from './layout/DashboardLayout';
import { ChangePasswordPage } from './pages/ChangePasswordPage';
import { LoginPage } from './pages/LoginPage';
import { DashboardFallback, NotFoundPage, StandaloneNotAvailable } from './pages/NotAvailablePage';
import { RecoverPage } from './pages/RecoverPage';

// Charts and the access screens load on first use, keeping the sign-in page light.
const DashboardHome = lazy(() => import('./pages/DashboardHome'));
const AccessPage = lazy(() => import('./pages/access/AccessPage'));
const RoomsPage = lazy(() => import('./pages/rooms/RoomsPage'));
const RoomTypesPage = lazy(() => import('./pages/rooms/RoomTypesPage'));
const HousekeepingPage = lazy(() => import('./pages/rooms/HousekeepingPage'));
const RoomStatusPage = lazy(() => import('./pages/rooms/RoomStatusPage'));

// The screens under /dashboard. Every path listed here counts as built; a sidebar entry without
// one is shown as a placeholder.
const dashboardScreens = [
  { index: true, element: <DashboardHome /> },
  { path: 'access', element: <AccessPage /> },
  { path: 'reservations', element: <RoomStatusPage /> },
  { path: 'rooms', element: <RoomsPage /> },
  { path: 'rooms/types', element: <RoomTypesPage /> },
  { path: 'rooms/housekeeping', element: <HousekeepingPage /> },
];

const READY = new Set(['/dashboard', ...dashboardScreens.flatMap((s) => (s.path ? [`/dashboard/${s.path}`] : []))]);

const router = createBrowserRouter([
  { path: '/', element: <Navigate to="/dashboard" replace /> },
  { path: '/login', element: <LoginPage /> },
  { path: '/recover', element: <RecoverPage /> },
  { path: '/change-password', element: <ChangePasswordPage /> },
  { path: '/setup', element: <StandaloneNotAvailable title="First-run setup" /> },
  { path: '/pair', element: <StandaloneNotAvailable title="Pair this device" /> },
  {
    path: '/dashboard',
    element: (
      <RequireSession>
        <Suspense fallback={<FullPageLoader />}>
          <DashboardLayout ready={READY} />
        </Suspense>
      </RequireSession>
    ),
    children: [
      ...dashboardScreens,
      // A screen of the system not built yet shows a placeholder; any other address is not found.
      { path: '*', element: <DashboardFallback /> },
    ],
  },
  { path: '*', element: <NotFoundPage /> },
]);

export function App() {
  return <RouterProvider router={router} />;
}
