import { lazy, Suspense } from 'react';
import { createBrowserRouter, RouterProvider } from 'react-router';
import { RequireSession } from './auth/session';
import { FullPageLoader } from './components/states';
import { DashboardLayout } from './layout/DashboardLayout';
import { ChangePasswordPage } from './pages/ChangePasswordPage';
import { LoginPage } from './pages/LoginPage';
import { NotAvailablePage, NotFoundPage, StandaloneNotAvailable } from './pages/NotAvailablePage';
import { RecoverPage } from './pages/RecoverPage';
import { RedirectToSetupWhileNew, SetupGate, SetupPage } from './pages/setup/SetupPage';

// Charts and the access screens load on first use, keeping the sign-in page light.
const DashboardHome = lazy(() => import('./pages/DashboardHome'));
const AccessPage = lazy(() => import('./pages/access/AccessPage'));
const RoomsPage = lazy(() => import('./pages/rooms/RoomsPage'));
const RoomTypesPage = lazy(() => import('./pages/rooms/RoomTypesPage'));
const HousekeepingPage = lazy(() => import('./pages/rooms/HousekeepingPage'));
const RoomStatusPage = lazy(() => import('./pages/rooms/RoomStatusPage'));
const GeneralSettingsPage = lazy(() => import('./pages/settings/GeneralSettingsPage'));

const router = createBrowserRouter([
  // A new install opens on first-run setup; afterwards on the dashboard.
  { path: '/', element: <SetupGate /> },
  {
    path: '/login',
    element: (
      <RedirectToSetupWhileNew>
        <LoginPage />
      </RedirectToSetupWhileNew>
    ),
  },
  { path: '/recover', element: <RecoverPage /> },
  { path: '/change-password', element: <ChangePasswordPage /> },
  { path: '/setup', element: <SetupPage /> },
  { path: '/pair', element: <StandaloneNotAvailable title="Pair this device" /> },
  {
    path: '/dashboard',
    element: (
      <RequireSession>
        <Suspense fallback={<FullPageLoader />}>
          <DashboardLayout />
        </Suspense>
      </RequireSession>
    ),
    children: [
      { index: true, element: <DashboardHome /> },
      { path: 'access', element: <AccessPage /> },
      { path: 'reservations', element: <RoomStatusPage /> },
      { path: 'rooms', element: <RoomsPage /> },
      { path: 'rooms/types', element: <RoomTypesPage /> },
      // Reached from the Rooms section's own switch; it is not a sidebar entry.
      { path: 'rooms/housekeeping', element: <HousekeepingPage /> },
      { path: 'settings', element: <GeneralSettingsPage /> },
      // Every other section shows a clear placeholder until its module is part of the system.
      { path: '*', element: <NotAvailablePage /> },
    ],
  },
  { path: '*', element: <NotFoundPage /> },
]);

export function App() {
  return <RouterProvider router={router} />;
}
