import { lazy, Suspense } from 'react';
import { createBrowserRouter, Navigate, RouterProvider } from 'react-router';
import { RequireSession } from './auth/session';
import { FullPageLoader } from './components/states';
import { DashboardLayout } from './layout/DashboardLayout';
import { ChangePasswordPage } from './pages/ChangePasswordPage';
import { LoginPage } from './pages/LoginPage';
import { NotAvailablePage, NotFoundPage, StandaloneNotAvailable } from './pages/NotAvailablePage';
import { RecoverPage } from './pages/RecoverPage';

// Charts and the access screens load on first use, keeping the sign-in page light.
const DashboardHome = lazy(() => import('./pages/DashboardHome'));
const AccessPage = lazy(() => import('./pages/access/AccessPage'));
const RoomsPage = lazy(() => import('./pages/rooms/RoomsPage'));
const RoomTypesPage = lazy(() => import('./pages/rooms/RoomTypesPage'));
const HousekeepingPage = lazy(() => import('./pages/rooms/HousekeepingPage'));
const RoomStatusPage = lazy(() => import('./pages/rooms/RoomStatusPage'));
const BillingPage = lazy(() => import('./pages/billing/BillingPage'));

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
      { path: 'billing', element: <BillingPage /> },
      // Every other section shows a clear placeholder until its module is part of the system.
      { path: '*', element: <NotAvailablePage /> },
    ],
  },
  { path: '*', element: <NotFoundPage /> },
]);

export function App() {
  return <RouterProvider router={router} />;
}
