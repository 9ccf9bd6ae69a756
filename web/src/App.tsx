import { lazy, Suspense } from 'react';
import { createBrowserRouter, RouterProvider } from 'react-router';
import { RequireSession } from './auth/session';
import { FullPageLoader } from './components/states';
import { DashboardLayout } from './layout/DashboardLayout';
import { ChangePasswordPage } from './pages/ChangePasswordPage';
import { LoginPage } from './pages/LoginPage';
import { DashboardFallback, NotFoundPage, StandaloneNotAvailable } from './pages/NotAvailablePage';
import { RecoverPage } from './pages/RecoverPage';
import { RedirectToSetupWhileNew, SetupGate, SetupPage } from './pages/setup/SetupPage';

// Charts and the access screens load on first use, keeping the sign-in page light.
const DashboardHome = lazy(() => import('./pages/DashboardHome'));
const AccessPage = lazy(() => import('./pages/access/AccessPage'));
const RoomsPage = lazy(() => import('./pages/rooms/RoomsPage'));
const RoomTypesPage = lazy(() => import('./pages/rooms/RoomTypesPage'));
const HousekeepingPage = lazy(() => import('./pages/rooms/HousekeepingPage'));
const RoomStatusPage = lazy(() => import('./pages/rooms/RoomStatusPage'));
const ReservationListPage = lazy(() => import('./pages/reservations/ReservationListPage'));
const ReservationDetailPage = lazy(() => import('./pages/reservations/ReservationDetailPage'));
const NewReservationPage = lazy(() => import('./pages/reservations/ReservationFormPage').then((m) => ({ default: m.NewReservationPage })));
const EditReservationPage = lazy(() => import('./pages/reservations/ReservationFormPage').then((m) => ({ default: m.EditReservationPage })));
const InventoryPage = lazy(() => import('./pages/inventory/InventoryPage'));
const DepartmentsPage = lazy(() => import('./pages/inventory/DepartmentsPage'));
const DepartmentPage = lazy(() => import('./pages/inventory/DepartmentsPage').then((m) => ({ default: m.DepartmentPage })));
const PurchasesPage = lazy(() => import('./pages/purchasing/PurchasesPage'));
const SuppliersPage = lazy(() => import('./pages/purchasing/SuppliersPage'));
const SupplierBillsPage = lazy(() => import('./pages/supplier-bills/SupplierBillsPage'));
const CashbookPage = lazy(() => import('./pages/cashbook/CashbookPage'));
const CashbookCategoriesPage = lazy(() => import('./pages/cashbook/CategoriesPage'));
const GuestsPage = lazy(() => import('./pages/guests/GuestsPage'));
const GuestDetailPage = lazy(() => import('./pages/guests/GuestDetailPage'));
const BillingPage = lazy(() => import('./pages/billing/BillingPage'));
const GeneralSettingsPage = lazy(() => import('./pages/settings/GeneralSettingsPage'));
const PosPage = lazy(() => import('./pages/pos/PosPage'));
const PosOrdersPage = lazy(() => import('./pages/pos/OrdersPage'));
const MenuPage = lazy(() => import('./pages/menu/MenuPage'));
const MenuItemFormPage = lazy(() => import('./pages/menu/MenuItemFormPage'));
const RecipesPage = lazy(() => import('./pages/recipes/RecipesPage'));
const BackupsPage = lazy(() => import('./pages/settings/BackupsPage'));
const AICreditsPage = lazy(() => import('./pages/aicredits/AICreditsPage'));
// The API viewer is large and used rarely: its own chunk, fetched only when the page opens.
const ApiPage = lazy(() => import('./pages/api/ApiPage'));

// The screens under /dashboard. Every path listed here counts as built; a sidebar entry without
// one is shown as a placeholder.
const dashboardScreens = [
  { index: true, element: <DashboardHome /> },
  { path: 'access', element: <AccessPage /> },
  { path: 'reservations', element: <RoomStatusPage /> },
  { path: 'reservations/list', element: <ReservationListPage /> },
  { path: 'reservations/list/new', element: <NewReservationPage /> },
  { path: 'reservations/list/:id', element: <ReservationDetailPage /> },
  { path: 'reservations/list/:id/edit', element: <EditReservationPage /> },
  { path: 'rooms', element: <RoomsPage /> },
  { path: 'rooms/types', element: <RoomTypesPage /> },
  { path: 'rooms/housekeeping', element: <HousekeepingPage /> },
  { path: 'guests', element: <GuestsPage /> },
  { path: 'guests/:id', element: <GuestDetailPage /> },
  { path: 'inventory', element: <InventoryPage /> },
  { path: 'inventory/departments', element: <DepartmentsPage /> },
  { path: 'inventory/departments/:id', element: <DepartmentPage /> },
  { path: 'purchases', element: <PurchasesPage /> },
  { path: 'suppliers', element: <SuppliersPage /> },
  { path: 'accounting/supplier-bills', element: <SupplierBillsPage /> },
  { path: 'cashbook', element: <CashbookPage /> },
  { path: 'cashbook/entries', element: <CashbookPage /> },
  { path: 'cashbook/bank-book', element: <CashbookPage account="BANK" /> },
  { path: 'cashbook/petty-cash', element: <CashbookPage account="PETTY_CASH" /> },
  { path: 'cashbook/categories', element: <CashbookCategoriesPage /> },
  { path: 'billing', element: <BillingPage /> },
  { path: 'pos/menu', element: <PosPage /> },
  { path: 'pos/orders', element: <PosOrdersPage /> },
  { path: 'menu', element: <MenuPage /> },
  { path: 'menu/new', element: <MenuItemFormPage /> },
  { path: 'inventory/recipes', element: <RecipesPage /> },
  { path: 'settings', element: <GeneralSettingsPage /> },
  { path: 'settings/backups', element: <BackupsPage /> },
  { path: 'settings/ai-credits', element: <AICreditsPage /> },
  { path: 'api', element: <ApiPage /> },
];

const READY = new Set(['/dashboard', ...dashboardScreens.flatMap((s) => (s.path ? [`/dashboard/${s.path}`] : []))]);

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
