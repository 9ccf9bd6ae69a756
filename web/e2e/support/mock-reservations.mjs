// In-memory stand-in for the guest, reservation and reservation-bill routes, layered over the rooms
// mock (mock-rooms.mjs): `createMockFrontOffice({ rooms })` answers reservations itself and passes
// everything else to the rooms routes, moving room statuses through them at check-in and check-out
// as the server does. It keeps the server's rules and texts for what the screens exercise.

import { createMockRooms } from './mock-rooms.mjs';

const READERS = ['reservations:view', 'reservations:manage', 'reservations:approve', 'pos:orders:manage'];
const PLANS = ['RO', 'BB', 'HB', 'FB'];
const OCCUPYING = ['PENDING', 'CONFIRMED', 'CHECKED_IN'];
const DAY_MS = 86_400_000;

let seq = 0;
const uuid = () => `10000000-0000-4000-8000-${String(++seq).padStart(12, '0')}`;
const iso = () => new Date().toISOString();

function parseInstant(text) {
  const t = String(text ?? '').trim();
  if (/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/.test(t)) return new Date(t + ':00Z');
  if (/^\d{4}-\d{2}-\d{2}$/.test(t)) return new Date(t + 'T00:00:00Z');
  const d = new Date(t);
  return /T/.test(t) && !Number.isNaN(d.getTime()) ? d : null;
}

const cents = (n) => Math.round(Number(n) * 100);

const pad = (n) => String(n).padStart(2, '0');
// The calendar's "2026-03-01T14:00", in this machine's time like the database connection's.
function calendarText(instant) {
  const d = new Date(instant);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

function atLocal(days, hour) {
  const d = new Date();
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days, hour, 0);
}

// `stays`: reservations made at the start, [{ room_number, guest, phone, status, from, nights }]
// with `from` in days from today; unlike the rooms mock's own stays they can be opened and changed.
export function createMockFrontOffice({ rooms: roomOptions = { seed: true }, guests: seedGuests = [], stays = [] } = {}) {
  const roomRoutes = createMockRooms(roomOptions);
  const guests = seedGuests.map((g) => ({ id: uuid(), nic: '', email: '', address: '', nationality: '', notes: '', nic_photo_url: '', nic_photo_back_url: '', created_at: iso(), updated_at: iso(), ...g }));
  const reservations = [];
  const bills = [];
  let seeded = false;

  return function extraRoutes(method, path, body, ctx) {
    const { me, need, ok, fail, query } = ctx;
    const allRooms = () => roomRoutes('GET', '/rooms', null, { ...ctx, query: new URLSearchParams('limit=200') })?.body.data.rooms ?? [];
    if (!seeded) {
      seeded = true;
      for (const s of stays) {
        let g = guests.find((x) => x.name === s.guest);
        if (!g) {
          g = { id: uuid(), name: s.guest, phone: s.phone ?? `07${String(guests.length).padStart(8, '0')}`, nic: '', email: '', address: '', nationality: '', notes: '', nic_photo_url: '', nic_photo_back_url: '', created_at: iso(), updated_at: iso() };
          guests.push(g);
        }
        const room = allRooms().find((r) => r.room_number === s.room_number);
        const id = uuid();
        reservations.push({
          id, guest_id: g.id, booking_type: s.booking_type ?? 'BB', status: s.status ?? 'PENDING',
          check_in: atLocal(s.from, 14).toISOString(), check_out: atLocal(s.from + s.nights, 11).toISOString(),
          total_amount: 15000 * s.nights, notes: '', created_by: me.id, is_approved: s.status !== 'PENDING', approved_by: null, approved_at: null,
          checked_in_at: null, checked_out_at: null, created_at: iso(), updated_at: iso(),
          rooms: [{ id: uuid(), reservation_id: id, room_id: room.id, room_rate: 15000, adults: 2, children: 0, total_amount: 15000 * s.nights }],
        });
      }
    }
    const setRoomStatus = (roomId, status) => {
      const r = allRooms().find((x) => x.id === roomId);
      roomRoutes('PATCH', `/rooms/${roomId}/status`, { status, notes: r?.notes ?? '' }, { ...ctx, need: () => null });
    };
    const json = (r) => ({
      ...r,
      guest: guests.find((g) => g.id === r.guest_id) ?? null,
      rooms: r.rooms.map((l) => ({ ...l, room: { id: l.room_id, room_number: allRooms().find((x) => x.id === l.room_id)?.room_number ?? '' } })),
    });

    // Guests
    if (method === 'GET' && path === '/guests') {
      const denied = need(READERS);
      if (denied) return denied;
      const q = (query.get('search') ?? '').trim().toLowerCase();
      const list = guests.filter((g) => !q || [g.name, g.nic, g.phone].some((v) => v.toLowerCase().includes(q))).sort((a, b) => a.name.localeCompare(b.name));
      return ok(200, { guests: list, count: list.length, total: list.length });
    }
    if (method === 'POST' && path === '/guests') {
      const denied = need(['reservations:manage']);
      if (denied) return denied;
      const name = String(body.name ?? '').trim();
      const phone = String(body.phone ?? '').trim();
      if (!name || !phone) return fail(400, 'invalid input: name and phone are required');
      if (guests.some((g) => g.phone === phone)) return fail(409, 'guest with given phone already exists');
      const g = { id: uuid(), name, phone, nic: String(body.nic ?? '').trim(), email: String(body.email ?? '').trim().toLowerCase(), address: '', nationality: String(body.nationality ?? '').trim(), notes: '', nic_photo_url: '', nic_photo_back_url: '', created_at: iso(), updated_at: iso() };
      guests.push(g);
      return ok(201, g);
    }

    // Bills opened at check-in (only what the reservation screens read).
    const byRes = /^\/billing\/bills\/by-reservation\/([^/]+)$/.exec(path)?.[1];
    if (byRes && method === 'GET') {
      const denied = need(['billing:view', 'billing:manage']);
      if (denied) return denied;
      const b = bills.find((x) => x.reservation_id === byRes && x.status === 'OPEN');
      return b ? ok(200, b) : fail(404, 'bill not found for reservation');
    }

    // The calendar lists these reservations on their rooms, as the server joins them.
    if (method === 'GET' && path === '/rooms/calendar') {
      const answer = roomRoutes(method, path, body, ctx);
      if (answer?.status !== 200) return answer;
      const start = new Date(`${query.get('start_date')}T00:00`);
      const end = new Date(`${query.get('end_date')}T00:00`);
      end.setDate(end.getDate() + 1);
      for (const room of answer.body.data.rooms) {
        const mine = reservations.filter((r) => r.status !== 'CANCELLED' && r.rooms.some((l) => l.room_id === room.id) && new Date(r.check_in) < end && new Date(r.check_out) > start);
        for (const r of mine) {
          const l = r.rooms.find((x) => x.room_id === room.id);
          const g = guests.find((x) => x.id === r.guest_id);
          room.reservations.push({
            id: r.id, booking_type: r.booking_type, status: r.status, check_in: calendarText(r.check_in), check_out: calendarText(r.check_out),
            adults: l.adults, children: l.children, is_approved: r.is_approved, guest: { id: g.id, name: g.name, nic: g.nic, phone: g.phone, nic_photo_url: '' },
          });
        }
        room.reservations.sort((a, b) => a.check_in.localeCompare(b.check_in));
      }
      return answer;
    }
    if (!path.startsWith('/reservations')) return roomRoutes(method, path, body, ctx);

    const build = (input, requireFuture) => {
      const plan = String(input.booking_type ?? '').trim().toUpperCase();
      if (!PLANS.includes(plan)) return { error: fail(400, 'invalid input: unsupported booking_type (use FB, HB, BB, RO)') };
      const ci = parseInstant(input.check_in);
      if (!ci) return { error: fail(400, 'invalid input: invalid check_in format (use YYYY-MM-DD or YYYY-MM-DDTHH:MM)') };
      const co = parseInstant(input.check_out);
      if (!co) return { error: fail(400, 'invalid input: invalid check_out format (use YYYY-MM-DD or YYYY-MM-DDTHH:MM)') };
      if (co <= ci) return { error: fail(400, 'invalid input: check_out must be after check_in') };
      if (requireFuture && ci.toISOString().slice(0, 10) < iso().slice(0, 10)) return { error: fail(400, 'invalid input: check_in cannot be in the past') };
      const lines = input.rooms ?? [];
      if (lines.length === 0) return { error: fail(400, 'invalid input: at least one room is required') };
      if (new Set(lines.map((l) => l.room_id)).size !== lines.length) return { error: fail(400, 'invalid input: the same room was selected more than once') };
      const nights = Math.max(1, Math.ceil((co - ci) / DAY_MS));
      const rooms = lines.map((l) => ({
        id: uuid(), room_id: l.room_id, room_rate: cents(l.room_rate) / 100,
        adults: l.adults > 0 ? l.adults : 1, children: l.children >= 0 ? l.children : 0,
        total_amount: cents(nights * l.room_rate) / 100, created_at: iso(), updated_at: iso(),
      }));
      return { plan, ci, co, nights, rooms, total: rooms.reduce((s, l) => s + cents(l.total_amount), 0) / 100 };
    };
    const clash = (roomIds, ci, co, except) => {
      const numbers = [...new Set(reservations
        .filter((r) => r.id !== except && OCCUPYING.includes(r.status) && new Date(r.check_in) < co && new Date(r.check_out) > ci)
        .flatMap((r) => r.rooms.map((l) => l.room_id))
        .filter((id) => roomIds.includes(id))
        .map((id) => allRooms().find((x) => x.id === id)?.room_number))].sort();
      if (numbers.length === 0) return null;
      return fail(409, numbers.length === 1 ? `room ${numbers[0]} is already booked for the selected dates` : `rooms ${numbers.join(', ')} are already booked for the selected dates`, { code: 'rooms_booked', rooms: numbers });
    };
    const openBill = (r) => {
      if (bills.some((b) => b.reservation_id === r.id && b.status === 'OPEN')) return;
      bills.push({ id: uuid(), bill_number: `BILL-${String(bills.length + 1).padStart(5, '0')}`, reservation_id: r.id, status: 'OPEN' });
    };

    if (method === 'GET' && path === '/reservations') {
      const denied = need(READERS);
      if (denied) return denied;
      const status = (query.get('status') ?? '').trim().toUpperCase();
      const guest = query.get('guest_id') ?? '';
      const limit = Math.min(Number(query.get('limit')) > 0 ? Number(query.get('limit')) : 50, 200);
      const offset = Math.max(0, Number(query.get('offset') ?? 0));
      const all = reservations.filter((r) => (!status || r.status === status) && (!guest || r.guest_id === guest)).sort((a, b) => b.check_in.localeCompare(a.check_in));
      const page = all.slice(offset, offset + limit).map(json);
      return ok(200, { reservations: page, count: page.length, total: all.length });
    }
    if (method === 'POST' && (path === '/reservations' || path === '/reservations/walk-in')) {
      const denied = need(['reservations:manage']);
      if (denied) return denied;
      const walkIn = path.endsWith('walk-in');
      if (walkIn && (!String(body.guest_name ?? '').trim() || !String(body.guest_phone ?? '').trim())) return fail(400, 'invalid input: guest_name and guest_phone are required');
      const b = build(body, true);
      if (b.error) return b.error;
      const conflict = clash(b.rooms.map((l) => l.room_id), b.ci, b.co);
      if (conflict) return conflict;
      let guestId = body.guest_id;
      if (walkIn) {
        const phone = String(body.guest_phone).trim();
        let g = guests.find((x) => x.phone === phone);
        if (!g) {
          g = { id: uuid(), name: String(body.guest_name).trim(), phone, nic: String(body.guest_nic ?? '').trim(), email: String(body.guest_email ?? '').trim().toLowerCase(), address: '', nationality: '', notes: '', nic_photo_url: '', nic_photo_back_url: '', created_at: iso(), updated_at: iso() };
          guests.push(g);
        }
        guestId = g.id;
      } else if (!guests.some((g) => g.id === guestId)) {
        return fail(400, 'invalid input: guest_id or room_id is invalid');
      }
      const now = new Date();
      const checkedIn = walkIn && b.ci <= now;
      const r = {
        id: uuid(), guest_id: guestId, booking_type: b.plan, status: checkedIn ? 'CHECKED_IN' : 'PENDING',
        check_in: b.ci.toISOString(), check_out: b.co.toISOString(), total_amount: b.total, notes: String(body.notes ?? '').trim(),
        created_by: me.id, is_approved: false, approved_by: null, approved_at: null,
        checked_in_at: checkedIn ? iso() : null, checked_out_at: null, created_at: iso(), updated_at: iso(), rooms: b.rooms,
      };
      for (const l of r.rooms) l.reservation_id = r.id;
      reservations.push(r);
      if (checkedIn) {
        for (const l of r.rooms) setRoomStatus(l.room_id, 'OCCUPIED');
        openBill(r);
      } else if (walkIn && Number(body.advance_payment?.amount) > 0) {
        openBill(r);
      }
      return ok(201, json(r));
    }
    const m = /^\/reservations\/([^/]+)(?:\/(approve|check-in|check-out|cancel))?$/.exec(path);
    if (!m) return null;
    const r = reservations.find((x) => x.id === m[1]);
    const action = m[2];
    if (method === 'GET' && !action) {
      const denied = need(READERS);
      if (denied) return denied;
      return r ? ok(200, json(r)) : fail(404, 'reservation not found');
    }
    const denied = need([action === 'approve' ? 'reservations:approve' : 'reservations:manage']);
    if (denied) return denied;
    if (!r) return fail(404, 'reservation not found');
    const open = ['PENDING', 'CONFIRMED'].includes(r.status);
    if (method === 'PATCH' && !action) {
      if (!open) return fail(400, 'invalid input: only pending or confirmed reservations can be edited');
      const b = build({ booking_type: body.booking_type ?? r.booking_type, check_in: body.check_in ?? r.check_in, check_out: body.check_out ?? r.check_out, rooms: body.rooms ?? r.rooms }, false);
      if (b.error) return b.error;
      if (body.rooms) {
        const conflict = clash(b.rooms.map((l) => l.room_id), b.ci, b.co, r.id);
        if (conflict) return conflict;
        r.rooms = b.rooms.map((l) => ({ ...l, reservation_id: r.id }));
      }
      Object.assign(r, { guest_id: body.guest_id ?? r.guest_id, booking_type: b.plan, check_in: b.ci.toISOString(), check_out: b.co.toISOString(), total_amount: b.total, is_approved: false, approved_by: null, approved_at: null, updated_at: iso() });
      if ('notes' in body) r.notes = String(body.notes).trim();
      return ok(200, json(r));
    }
    if (method !== 'POST') return null;
    if (action === 'approve') {
      Object.assign(r, { is_approved: true, approved_by: me.id, approved_at: iso() });
    } else if (action === 'check-in') {
      if (!open) return fail(400, 'invalid input: can only check-in PENDING or CONFIRMED reservations');
      Object.assign(r, { status: 'CHECKED_IN', checked_in_at: iso() });
      for (const l of r.rooms) setRoomStatus(l.room_id, 'OCCUPIED');
      openBill(r);
    } else if (action === 'check-out') {
      if (r.status !== 'CHECKED_IN') return fail(400, 'invalid input: can only check-out CHECKED_IN reservations');
      Object.assign(r, { status: 'CHECKED_OUT', checked_out_at: iso() });
      for (const l of r.rooms) setRoomStatus(l.room_id, 'DIRTY');
    } else if (action === 'cancel') {
      if (!open && r.status !== 'CHECKED_IN') return fail(400, 'invalid input: cannot cancel a completed or already cancelled reservation');
      if (open) for (const b of bills) if (b.reservation_id === r.id && b.status === 'OPEN') b.status = 'VOIDED';
      r.status = 'CANCELLED';
    }
    return ok(200, json(r));
  };
}
