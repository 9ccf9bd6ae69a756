// A small in-memory stand-in for the identity routes, answered through Playwright's request
// interception. It speaks the server's envelope and guard answers so the smoke test drives the
// built client exactly as the real server would be driven; it is no substitute for the real one.

const CATALOGUE = [
  ['permissions:create', 'create permissions'],
  ['roles:create', 'create roles'],
  ['users:create', 'create users'],
  ['users:assign_role', 'assign roles to users'],
  ['inventory:items:manage', 'manage inventory items'],
  ['rooms:manage', 'create and manage room types and rooms'],
  ['rooms:view', 'read-only access to room list and occupied rooms'],
  ['housekeeping:manage', 'create and manage housekeeping workflows'],
  ['reservations:view', 'view reservations and guest details'],
  ['reservations:manage', 'create and manage reservations, check-in, and check-out'],
  ['reservations:approve', 'approve reservations'],
  ['billing:view', 'view bills and payment history'],
  ['billing:manage', 'create bills, record payments, finalize, and void'],
  ['cashbook:manage', 'create and manage cashbook entries'],
  ['settings:manage', 'manage business settings, tax, discount, and logo'],
  ['reports:view', 'view reports and analytics'],
  ['page:dashboard', 'show Dashboard page in sidebar navigation'],
  ['page:pos', 'show POS page in sidebar navigation'],
  ['page:billing', 'show Billing page in sidebar navigation'],
  ['page:reservations', 'show Reservations page in sidebar navigation'],
  ['page:rooms', 'show Rooms page in sidebar navigation'],
  ['page:accounting', 'show Accounting page in sidebar navigation'],
  ['page:reports', 'show Reports page in sidebar navigation'],
  ['page:settings', 'show Settings page in sidebar navigation'],
  ['page:access', 'show Access Control page in sidebar navigation'],
  ['ai:credits:manage', 'top up and audit system AI credits (software vendor only)'],
];

const FRONT_DESK = [
  'page:reservations', 'page:billing', 'page:rooms', 'reservations:manage', 'reservations:view',
  'billing:manage', 'billing:view', 'rooms:manage',
];

const LIST_ANY = ['permissions:create', 'roles:create', 'users:create', 'users:assign_role'];

function sampleStats() {
  const days = ['Mar 2', 'Mar 3', 'Mar 4', 'Mar 5', 'Mar 6', 'Mar 7', 'Mar 8', 'Mar 9', 'Mar 10', 'Mar 11', 'Mar 12', 'Mar 13', 'Mar 14', 'Mar 15'];
  return {
    rooms: { total: 24, available: 9, occupied: 12, dirty: 2, cleaning: 1, out_of_service: 0 },
    reservations: { checked_in: 12, pending: 3, confirmed: 5, arrivals_today: 4, departures_today: 3, arrivals_before_1400: 1, late_checkouts: 1 },
    revenue: { today: 184250.5, this_week: 912000, this_month: 2450300.75, last_month: 2100000, fb_today: 38400, fb_orders_today: 17, outstanding: 96500 },
    revenue_trend: [],
    revenue_trend_14: days.map((date, i) => ({ date, rooms: 90000 + i * 7000, fb: 20000 + (i % 4) * 6000 })),
    alerts: [{ type: 'late_checkout', message: '1 guest(s) have passed their checkout date' }],
    recent_bills: [
      { id: 'b1', bill_number: 'BILL-00042', guest_name: 'Nimal Perera', grand_total: 45600, paid_amount: 20000, balance: 25600, status: 'OPEN', bill_type: 'GUEST', created_at: new Date().toISOString() },
    ],
  };
}

// `extraRoutes(method, path, body, ctx)` answers further areas (see mock-rooms.mjs); it returns
// nothing for a path it does not know.
// `staff` adds users, each with a role of its own holding `keys`: [{ email, password, name, keys }].
export function createMockApi({ adminEmail, adminPassword, withStats = false, extraRoutes = null, staff = [] }) {
  const now = () => new Date().toISOString();
  const permissions = CATALOGUE.map(([key, description], i) => ({
    id: i + 1, key, description, created_at: now(), updated_at: now(),
  }));
  const perm = (key) => permissions.find((p) => p.key === key);
  const roles = [
    { id: 1, name: 'admin', description: 'system administrator', keys: CATALOGUE.map(([k]) => k).filter((k) => k !== 'ai:credits:manage') },
    { id: 2, name: 'Front Desk', description: 'reservations and billing', keys: FRONT_DESK },
  ];
  const users = [
    { id: 1, email: adminEmail, name: 'Hotel Administrator', phone: '', password: adminPassword, password_change_required: false, role_ids: [1] },
  ];
  for (const [i, s] of staff.entries()) {
    const id = 100 + i;
    roles.push({ id, name: `${s.name} role`, description: '', keys: s.keys });
    users.push({ id: 10 + i, email: s.email, name: s.name, phone: '', password: s.password, password_change_required: false, role_ids: [id] });
  }
  const access = new Map(); // token → user id
  const refresh = new Map();
  let seq = 0;
  let nextUser = 2;
  const requests = [];

  const roleJson = (r) => ({
    id: r.id, name: r.name, description: r.description, created_by_id: 0,
    permissions: r.keys.map(perm).filter(Boolean), created_at: now(), updated_at: now(),
  });
  const userJson = (u) => ({
    id: u.id, email: u.email, name: u.name, phone: u.phone,
    password_change_required: u.password_change_required,
    roles: u.role_ids.map((id) => roles.find((r) => r.id === id)).filter(Boolean).map(roleJson),
    created_at: now(), updated_at: now(),
  });
  const permsOf = (u) => new Set(u.role_ids.flatMap((id) => roles.find((r) => r.id === id)?.keys ?? []));
  const issue = (u) => {
    const a = `acc-${u.id}-${++seq}`;
    const r = `ref-${u.id}-${seq}`;
    access.set(a, u.id);
    refresh.set(r, u.id);
    return { access_token: a, refresh_token: r, user: { id: u.id, email: u.email, name: u.name } };
  };

  const ok = (status, data) => ({ status, body: { data, errors: null, message: '', success: true } });
  // A coded failure names what it is about as data, as the server does ({code, rooms}).
  const fail = (status, message, data = {}) => ({ status, body: { data, errors: [message], message, success: false } });

  function handle(method, path, body, headers, query = new URLSearchParams()) {
    if (method === 'POST' && path === '/auth/login') {
      const u = users.find((x) => x.email === String(body?.email ?? '').trim().toLowerCase());
      if (!u || u.password !== body?.password) return fail(401, 'invalid credentials');
      return ok(200, issue(u));
    }
    if (method === 'POST' && path === '/auth/refresh') {
      const id = refresh.get(body?.refresh_token);
      if (!id) return fail(401, 'invalid or expired refresh token');
      refresh.delete(body.refresh_token);
      return ok(200, issue(users.find((u) => u.id === id)));
    }
    if (method === 'POST' && path === '/auth/password-reset/request') {
      return ok(200, { status: 'if the account exists, a password reset token has been sent' });
    }
    if (method === 'POST' && path === '/auth/password-reset/confirm') {
      if (body?.new_password !== body?.confirm_password) return fail(400, 'passwords do not match');
      return body?.token === '012345' ? ok(200, { status: 'password reset successful' }) : fail(401, 'invalid or expired reset token');
    }
    if (method === 'GET' && path === '/setup/status') {
      // The stand-in hotel is set up already: sign-in, not first-run setup.
      return ok(200, { setup_complete: true, client_mode_available: false });
    }
    if (method === 'POST' && path === '/auth/logout') {
      refresh.delete(body?.refresh_token);
      return ok(200, { status: 'logged out' });
    }

    const auth = headers['authorization'] ?? '';
    const uid = access.get(auth.replace(/^Bearer /, ''));
    if (!auth.startsWith('Bearer ')) return fail(401, 'missing or invalid authorization header');
    const me = users.find((u) => u.id === uid);
    if (!me) return fail(401, 'invalid or expired token');
    const held = permsOf(me);
    const need = (codes) => (codes.some((c) => held.has(c)) ? null : fail(403, 'forbidden'));

    if (method === 'GET' && path === '/auth/me') return ok(200, userJson(me));
    if (method === 'GET' && path === '/dashboard/stats' && withStats) return ok(200, { stats: sampleStats() });
    const userRole = /^\/users\/(\d+)\/roles\/(\d+)$/.exec(path);
    if (userRole) {
      const denied = need(['users:assign_role']);
      if (denied) return denied;
      const u = users.find((x) => x.id === Number(userRole[1]));
      const rid = Number(userRole[2]);
      if (!u || !roles.some((r) => r.id === rid)) return fail(404, 'user or role not found');
      if (method === 'POST') {
        if (!u.role_ids.includes(rid)) u.role_ids.push(rid);
        return ok(200, { status: 'assigned' });
      }
      if (u.role_ids.length <= 1) return fail(422, 'user must have at least one role');
      const keeps = (list) => list.some((x) => x.role_ids.some((r) => roles.find((y) => y.id === r)?.keys.includes('users:assign_role')));
      const after = users.map((x) => (x === u ? { ...x, role_ids: x.role_ids.filter((r) => r !== rid) } : x));
      if (!keeps(after)) return fail(409, 'at least one active user must keep the right to assign roles');
      u.role_ids = u.role_ids.filter((x) => x !== rid);
      return ok(200, { status: 'removed' });
    }
    if (method === 'POST' && path === '/auth/change-password') {
      if (body.new_password !== body.confirm_password) return fail(400, 'passwords do not match');
      if (body.current_password !== me.password) return fail(401, 'invalid current password');
      me.password = body.new_password;
      me.password_change_required = false;
      return ok(200, issue(me));
    }
    if (method === 'GET' && path === '/users') {
      const users_ = users.map(userJson);
      return need(LIST_ANY) ?? ok(200, { users: users_, count: users_.length });
    }
    if (method === 'GET' && path === '/roles') return need(LIST_ANY) ?? ok(200, { roles: roles.map(roleJson), count: roles.length });
    if (method === 'GET' && path === '/permissions') return need(LIST_ANY) ?? ok(200, { permissions, count: permissions.length });
    if (method === 'POST' && path === '/users/onboard') {
      const denied = need(['users:create']);
      if (denied) return denied;
      const email = String(body.email).trim().toLowerCase();
      if (users.some((u) => u.email === email)) return fail(409, 'user already exists');
      const u = {
        id: nextUser++, email, name: body.name, phone: body.phone ?? '', password: 'Tmp-' + Math.random().toString(36).slice(2, 14),
        password_change_required: true, role_ids: [...new Set(body.role_ids)],
      };
      users.push(u);
      return ok(201, { user: userJson(u), temp_password: u.password });
    }
    const resetId = /^\/users\/(\d+)\/reset-password$/.exec(path)?.[1];
    if (resetId && method === 'POST') {
      const denied = need(['users:create']);
      if (denied) return denied;
      const u = users.find((x) => x.id === Number(resetId));
      if (!u) return fail(404, 'user not found');
      u.password = 'Tmp-' + Math.random().toString(36).slice(2, 14);
      u.password_change_required = true;
      return ok(200, { temporary_password: u.password });
    }
    const roleId = /^\/roles\/(\d+)$/.exec(path)?.[1];
    if (method === 'POST' && path === '/roles') {
      const denied = need(['roles:create']);
      if (denied) return denied;
      const name = String(body.name ?? '').trim();
      if (!name) return fail(400, 'role name is required');
      if (roles.some((r) => r.name === name)) return fail(409, 'role already exists');
      const missing = (body.permission_keys ?? []).find((k) => !perm(k));
      if (missing) return fail(400, `permission "${missing}" does not exist`);
      const r = { id: Math.max(...roles.map((x) => x.id)) + 1, name, description: body.description ?? '', keys: body.permission_keys ?? [] };
      roles.push(r);
      return ok(201, roleJson(r));
    }
    if (roleId && method === 'DELETE') {
      const denied = need(['roles:create']);
      if (denied) return denied;
      const i = roles.findIndex((r) => r.id === Number(roleId));
      if (i < 0) return fail(404, 'role not found');
      if (users.some((u) => u.role_ids.includes(Number(roleId)))) return fail(409, 'role is assigned to users');
      roles.splice(i, 1);
      return ok(200, { status: 'deleted' });
    }
    if (extraRoutes) {
      const answer = extraRoutes(method, path, body, { me, held, need, ok, fail, query, users });
      if (answer) return answer;
    }
    return fail(404, 'route not found');
  }

  async function route(route) {
    const req = route.request();
    const url = new URL(req.url());
    if (url.pathname === '/health') {
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ data: { service: 'Dorvex-HotelERP', status: 'ok' }, errors: null, message: '', success: true }) });
    }
    const path = url.pathname.replace(/^\/api\/v1/, '');
    let body = null;
    try {
      body = req.postDataJSON();
    } catch {
      body = null;
    }
    const headers = await req.allHeaders();
    const { status, body: out } = handle(req.method(), path, body, headers, url.searchParams);
    requests.push({ method: req.method(), path, status });
    return status === 204
      ? route.fulfill({ status, body: '' })
      : route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(out) });
  }

  return { route, requests };
}
