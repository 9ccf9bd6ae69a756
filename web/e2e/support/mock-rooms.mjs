// In-memory stand-in for the rooms, room-type, status-board, calendar and housekeeping routes,
// plugged into createMockApi through `extraRoutes`. It keeps the server's normalisation, guards
// and messages for what the screens exercise; `stays` seeds reservations on rooms by number so
// the board and the calendar have something to show.

const READERS = ['rooms:manage', 'rooms:view', 'pos:orders:manage', 'reservations:view', 'reservations:manage', 'reservations:approve'];
const CALENDAR = ['rooms:manage', 'rooms:view', 'reservations:view', 'reservations:manage', 'reservations:approve'];
const ROOM_STATUSES = ['AVAILABLE', 'DIRTY', 'CLEANING', 'OCCUPIED', 'OUT_OF_SERVICE'];
const TASK_STATUSES = ['OPEN', 'IN_PROGRESS', 'COMPLETED', 'CANCELLED'];
const PRIORITIES = ['LOW', 'MEDIUM', 'HIGH', 'URGENT'];
const PLANS = ['RO', 'BB', 'HB', 'FB'];
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

let seq = 0;
const uuid = () => `00000000-0000-4000-8000-${String(++seq).padStart(12, '0')}`;
const iso = () => new Date().toISOString();

function day(offset) {
  const d = new Date();
  d.setDate(d.getDate() + offset);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

// stays: [{ room_number, guest, status, from, nights, adults, children, booking_type }], `from`
// in days from today.
// `seed` starts with a small hotel (three types, three floors) instead of an empty one.
// `bulk` adds that many further rooms over floors of 20 (numbers 301, 302, …) for large-hotel tests.
export function createMockRooms({ stays = [], seed = false, bulk = 0 } = {}) {
  const types = [];
  const rooms = [];
  const tasks = [];
  const collator = new Intl.Collator('en', { numeric: true });
  if (seed) {
    const mk = (name, code, base_rate, rates = []) => {
      const t = { id: uuid(), name, code, description: '', base_rate, advanced_rates_enabled: rates.length > 0, is_active: true, created_at: iso(), updated_at: iso(),
        rates: rates.map(([plan, p1, p2, p3, p4]) => ({ id: uuid(), booking_type: plan, enabled: true, price_1: p1, price_2: p2, price_3: p3, price_4_plus: p4 })) };
      types.push(t);
      return t.id;
    };
    const std = mk('Standard Double', 'STD', 12000);
    const dlx = mk('Deluxe Double', 'DLX', 15000, [['BB', 18000, 22000, 26000, 30000], ['HB', 24000, 30000, 36000, 42000]]);
    const ste = mk('Garden Suite', 'STE', 32000, [['FB', 45000, 52000, 60000, 68000]]);
    const plan = [
      ['G1', 0, std, 'AVAILABLE'], ['G2', 0, std, 'OUT_OF_SERVICE', 'Air conditioner being replaced'],
      ['101', 1, std, 'OCCUPIED'], ['102', 1, std, 'DIRTY'], ['103', 1, dlx, 'AVAILABLE'], ['104', 1, dlx, 'CLEANING'], ['105', 1, dlx, 'OCCUPIED'], ['106', 1, std, 'AVAILABLE'],
      ['201', 2, dlx, 'OCCUPIED'], ['202', 2, dlx, 'AVAILABLE'], ['203', 2, dlx, 'DIRTY'], ['204', 2, ste, 'AVAILABLE'], ['205', 2, ste, 'OCCUPIED'],
    ];
    for (const [room_number, floor, room_type_id, status, notes] of plan) {
      rooms.push({ id: uuid(), room_number, room_type_id, floor, status, notes: notes ?? '', last_cleaned_at: iso(), is_active: true, created_at: iso(), updated_at: iso() });
    }
  }

  if (bulk > 0) {
    if (types.length === 0) {
      types.push({ id: uuid(), name: 'Standard Double', code: 'STD', description: '', base_rate: 12000, advanced_rates_enabled: false, is_active: true, rates: [], created_at: iso(), updated_at: iso() });
      types.push({ id: uuid(), name: 'Deluxe Double', code: 'DLX', description: '', base_rate: 15000, advanced_rates_enabled: false, is_active: true, rates: [], created_at: iso(), updated_at: iso() });
    }
    const statuses = ['AVAILABLE', 'OCCUPIED', 'AVAILABLE', 'DIRTY', 'AVAILABLE', 'CLEANING', 'OCCUPIED', 'OUT_OF_SERVICE'];
    for (let i = 0; i < bulk; i++) {
      const floor = 3 + Math.floor(i / 20);
      const room_number = String(floor * 100 + (i % 20) + 1);
      rooms.push({ id: uuid(), room_number, room_type_id: types[i % 2].id, floor, status: statuses[i % statuses.length], notes: '', last_cleaned_at: iso(), is_active: true, created_at: iso(), updated_at: iso() });
    }
  }

  const typeJson = (t) => ({ ...t, rates: t.rates.map((r) => ({ ...r })) });
  function buildRates(list) {
    const seen = new Set();
    const out = [];
    for (const r of list ?? []) {
      const plan = String(r.booking_type ?? '').trim().toUpperCase();
      if (!PLANS.includes(plan)) return { error: `invalid input: invalid booking_type "${r.booking_type}"` };
      if (seen.has(plan)) return { error: `invalid input: duplicate booking_type "${plan}"` };
      seen.add(plan);
      const prices = ['price_1', 'price_2', 'price_3', 'price_4_plus'].map((k) => Number(r[k] ?? 0));
      if (prices.some((p) => p < 0)) return { error: 'invalid input: rate prices cannot be negative' };
      out.push({ id: uuid(), booking_type: plan, enabled: Boolean(r.enabled), price_1: prices[0], price_2: prices[1], price_3: prices[2], price_4_plus: prices[3], created_at: iso(), updated_at: iso() });
    }
    return { rates: out };
  }
  function stayFor(room) {
    return stays
      .filter((s) => s.room_number === room.room_number)
      .map((s) => ({
        id: `res-${room.room_number}-${s.from}`,
        booking_type: s.booking_type ?? 'BB',
        status: s.status,
        check_in: `${day(s.from)}T14:00`,
        check_out: `${day(s.from + s.nights)}T11:00`,
        adults: s.adults ?? 2,
        children: s.children ?? 0,
        is_approved: s.status !== 'PENDING',
        guest: { id: `g-${s.guest}`, name: s.guest, nic: '', phone: '', nic_photo_url: '' },
      }));
  }
  const activeRooms = () => rooms.filter((r) => r.is_active).sort((a, b) => collator.compare(a.room_number, b.room_number));
  const typeOf = (r) => types.find((t) => t.id === r.room_type_id) ?? {};

  return function extraRoutes(method, path, body, { me, need, ok, fail, query, users }) {
    if (method === 'GET' && path === '/rooms/types') {
      const denied = need(READERS);
      if (denied) return denied;
      const all = query.get('include_inactive') === 'true';
      const list = types.filter((t) => all || t.is_active).sort((a, b) => a.name.localeCompare(b.name));
      return ok(200, { room_types: list.map(typeJson), count: list.length });
    }
    if (method === 'POST' && path === '/rooms/types') {
      const denied = need(['rooms:manage']);
      if (denied) return denied;
      const name = String(body.name ?? '').trim();
      const code = String(body.code ?? '').trim().toUpperCase();
      if (!name || !code) return fail(400, 'invalid input: name and code are required');
      if (Number(body.base_rate ?? 0) < 0) return fail(400, 'invalid input: base_rate cannot be negative');
      const built = buildRates(body.rates);
      if (built.error) return fail(400, built.error);
      if (types.some((t) => t.is_active && t.code === code)) return fail(409, 'room type with given code already exists');
      const t = { id: uuid(), name, code, description: String(body.description ?? '').trim(), base_rate: Number(body.base_rate ?? 0), advanced_rates_enabled: Boolean(body.advanced_rates_enabled), is_active: true, rates: built.rates, created_at: iso(), updated_at: iso() };
      types.push(t);
      return ok(201, typeJson(t));
    }
    const typeId = /^\/rooms\/types\/([^/]+)$/.exec(path)?.[1];
    if (typeId && (method === 'PATCH' || method === 'DELETE')) {
      const denied = need(['rooms:manage']);
      if (denied) return denied;
      if (!UUID.test(typeId)) return fail(400, 'invalid input: invalid uuid');
      const t = types.find((x) => x.id === typeId);
      if (method === 'DELETE') {
        if (!t || !t.is_active) return fail(404, 'room type not found');
        if (rooms.some((r) => r.is_active && r.room_type_id === t.id)) return fail(409, 'room type is in use');
        t.is_active = false;
        return { status: 204, body: null };
      }
      if (!t) return fail(404, 'room type not found');
      const next = { ...t };
      if ('name' in body) next.name = String(body.name).trim();
      if ('code' in body) next.code = String(body.code).trim().toUpperCase();
      if ('description' in body) next.description = String(body.description).trim();
      if ('base_rate' in body) next.base_rate = Number(body.base_rate);
      if ('is_active' in body) next.is_active = Boolean(body.is_active);
      if ('advanced_rates_enabled' in body) next.advanced_rates_enabled = Boolean(body.advanced_rates_enabled);
      if ('rates' in body) {
        const built = buildRates(body.rates);
        if (built.error) return fail(400, built.error);
        next.rates = built.rates;
      }
      if (types.some((x) => x.id !== t.id && x.is_active && next.is_active && x.code === next.code)) {
        return fail(409, 'room type with given code already exists');
      }
      Object.assign(t, next, { updated_at: iso() });
      return ok(200, typeJson(t));
    }
    if (method === 'GET' && path === '/rooms/status-board') {
      const denied = need(READERS);
      if (denied) return denied;
      const order = { CHECKED_IN: 0, CONFIRMED: 1 };
      const list = activeRooms().map((r) => {
        const t = typeOf(r);
        const cur = stayFor(r)
          .filter((s) => ['CHECKED_IN', 'CONFIRMED', 'PENDING'].includes(s.status))
          .sort((a, b) => (order[a.status] ?? 2) - (order[b.status] ?? 2) || a.check_in.localeCompare(b.check_in))[0];
        const current_reservation = cur
          ? { id: cur.id, booking_type: cur.booking_type, status: cur.status, check_in: cur.check_in + ':00Z', check_out: cur.check_out + ':00Z', adults: cur.adults, children: cur.children, guest: cur.guest }
          : null;
        return { id: r.id, room_number: r.room_number, floor: r.floor, status: r.status, room_type_name: t.name ?? '', room_type_code: t.code ?? '', base_rate: t.base_rate ?? 0, current_reservation };
      });
      return ok(200, { rooms: list, count: list.length });
    }
    if (method === 'GET' && path === '/rooms/calendar') {
      const denied = need(CALENDAR);
      if (denied) return denied;
      const start = query.get('start_date');
      const end = query.get('end_date');
      if (!start || !end) return fail(400, 'start_date and end_date are required (YYYY-MM-DD)');
      const span = (Date.parse(end) - Date.parse(start)) / 86400000;
      if (span <= 0) return fail(400, 'end_date must be after start_date');
      if (span > 90) return fail(400, 'date range cannot exceed 90 days');
      const list = activeRooms().map((r) => {
        const t = typeOf(r);
        // Half-open from start 00:00: a guest leaving on the first day (at 11:00) is listed.
        const reservations = stayFor(r).filter((s) => s.check_in.slice(0, 10) <= end && s.check_out > start);
        return { id: r.id, room_number: r.room_number, floor: r.floor, status: r.status, room_type_id: r.room_type_id, room_type_name: t.name ?? '', room_type_code: t.code ?? '', base_rate: t.base_rate ?? 0, reservations };
      });
      return ok(200, { rooms: list, count: list.length });
    }
    if (method === 'GET' && path === '/rooms') {
      const denied = need(READERS);
      if (denied) return denied;
      const limit = Math.min(Number(query.get('limit') || 50) || 50, 200);
      const offset = Number(query.get('offset') || 0);
      const floor = query.get('floor');
      const status = query.get('status');
      const typeFilter = query.get('room_type_id');
      const list = (query.get('include_inactive') === 'true' ? rooms : activeRooms())
        .filter((r) => (floor ? r.floor === Number(floor) : true))
        .filter((r) => (status ? r.status === status.trim().toUpperCase() : true))
        .filter((r) => (typeFilter ? r.room_type_id === typeFilter : true))
        .slice(offset, offset + limit);
      return ok(200, { rooms: list, count: list.length });
    }
    if (method === 'POST' && path === '/rooms') {
      const denied = need(['rooms:manage']);
      if (denied) return denied;
      const number = String(body.room_number ?? '').trim().toUpperCase();
      if (!number) return fail(400, 'invalid input: room_number is required');
      if (Number(body.floor ?? 0) < 0) return fail(400, 'invalid input: floor cannot be negative');
      const status = String(body.status || 'AVAILABLE').trim().toUpperCase();
      if (!ROOM_STATUSES.includes(status)) return fail(400, 'invalid input: unsupported room status');
      if (!types.some((t) => t.id === body.room_type_id)) return fail(400, 'invalid input: room_type_id does not exist');
      if (rooms.some((r) => r.is_active && r.room_number === number)) return fail(409, 'room with given room_number already exists');
      const r = { id: uuid(), room_number: number, room_type_id: body.room_type_id, floor: Number(body.floor ?? 0), status, notes: String(body.notes ?? '').trim(), last_cleaned_at: null, is_active: true, created_at: iso(), updated_at: iso() };
      rooms.push(r);
      return ok(201, r);
    }
    const statusId = /^\/rooms\/([^/]+)\/status$/.exec(path)?.[1];
    if (statusId && method === 'PATCH') {
      const denied = need(['rooms:manage']);
      if (denied) return denied;
      const r = rooms.find((x) => x.id === statusId && x.is_active);
      if (!r) return fail(404, 'room not found');
      const status = String(body.status ?? '').trim().toUpperCase();
      if (!ROOM_STATUSES.includes(status)) return fail(400, 'invalid input: unsupported room status');
      r.status = status;
      r.notes = String(body.notes ?? '').trim();
      if (body.cleaned_at) r.last_cleaned_at = body.cleaned_at;
      else if (status === 'AVAILABLE') r.last_cleaned_at = iso();
      return ok(200, r);
    }
    const roomId = /^\/rooms\/([^/]+)$/.exec(path)?.[1];
    if (roomId && (method === 'PATCH' || method === 'DELETE')) {
      const denied = need(['rooms:manage']);
      if (denied) return denied;
      const r = rooms.find((x) => x.id === roomId && x.is_active);
      if (!r) return fail(404, 'room not found');
      if (method === 'DELETE') {
        r.is_active = false;
        return { status: 204, body: null };
      }
      const number = 'room_number' in body ? String(body.room_number).trim().toUpperCase() : r.room_number;
      if (rooms.some((x) => x.id !== r.id && x.is_active && x.room_number === number)) return fail(409, 'room with given room_number already exists');
      r.room_number = number;
      if ('room_type_id' in body) r.room_type_id = body.room_type_id;
      if ('notes' in body) r.notes = String(body.notes).trim();
      return ok(200, r);
    }
    if (method === 'GET' && path === '/housekeeping/staff') {
      const denied = need(['housekeeping:manage']);
      if (denied) return denied;
      const staff = users.map((u) => ({ id: u.id, name: u.name })).sort((a, b) => a.name.localeCompare(b.name));
      return ok(200, { staff, count: staff.length });
    }
    if (path === '/housekeeping/tasks' || path.startsWith('/housekeeping/tasks/')) {
      const denied = need(['housekeeping:manage']);
      if (denied) return denied;
      if (method === 'GET' && path === '/housekeeping/tasks') {
        const list = [...tasks].sort((a, b) => b.created_at.localeCompare(a.created_at));
        return ok(200, { tasks: list, count: list.length });
      }
      if (method === 'POST' && path === '/housekeeping/tasks') {
        const title = String(body.title ?? '').trim();
        if (!title) return fail(400, 'invalid input: title is required');
        const priority = String(body.priority || 'MEDIUM').trim().toUpperCase();
        if (!PRIORITIES.includes(priority)) return fail(400, 'invalid input: unsupported priority');
        if (!rooms.some((r) => r.id === body.room_id)) return fail(400, 'invalid input: room_id or assigned_to is invalid');
        const t = { id: uuid(), room_id: body.room_id, title, notes: String(body.notes ?? '').trim(), status: 'OPEN', priority, requested_by: me.id, assigned_to: body.assigned_to ?? null, due_at: body.due_at ?? null, completed_at: null, created_at: iso(), updated_at: iso() };
        tasks.push(t);
        return ok(201, t);
      }
      const taskId = /^\/housekeeping\/tasks\/([^/]+)\/status$/.exec(path)?.[1];
      if (taskId && method === 'PATCH') {
        const t = tasks.find((x) => x.id === taskId);
        if (!t) return fail(404, 'housekeeping task not found');
        const status = String(body.status ?? '').trim().toUpperCase();
        if (!TASK_STATUSES.includes(status)) return fail(400, 'invalid input: unsupported task status');
        t.status = status;
        t.notes = String(body.notes ?? '').trim();
        if (status === 'COMPLETED') t.completed_at = iso();
        return ok(200, t);
      }
    }
    return null;
  };
}
