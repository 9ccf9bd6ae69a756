// The arithmetic of a stay as the server does it, so the form shows the figures the booking will
// carry: nights from the hours between check-in and check-out, each room line's total at its
// nightly rate, the reservation's total. Money is exact decimal arithmetic on the amount's text,
// rounded to the cent with halves away from zero; never binary floating point.
import { errorDetail } from '../../api/client';
import type { Money, Reservation } from '../../api/reservations';

const DAY_MS = 86_400_000;

// Nights = the stay's hours divided by 24, rounded up; a shorter or empty stay counts as one.
export function nightsBetween(checkIn: Date | number, checkOut: Date | number): number {
  const ms = Number(checkOut) - Number(checkIn);
  if (!Number.isFinite(ms)) return 1;
  return Math.max(1, Math.ceil(ms / DAY_MS));
}

interface Decimal {
  units: bigint; // the value times 10^scale
  scale: number;
}

function parseDecimal(v: Money | null | undefined): Decimal | null {
  const text = typeof v === 'number' ? numberText(v) : String(v ?? '').trim().replace(/,/g, '');
  const m = /^([+-]?)(\d*)(?:\.(\d*))?$/.exec(text);
  if (!m || (m[2] === '' && (m[3] ?? '') === '')) return null;
  const frac = m[3] ?? '';
  const units = BigInt((m[2] || '0') + frac) * (m[1] === '-' ? -1n : 1n);
  return { units, scale: frac.length };
}

function numberText(n: number): string {
  if (!Number.isFinite(n)) return '';
  const s = String(n);
  return /e/i.test(s) ? n.toLocaleString('en-US', { useGrouping: false, maximumFractionDigits: 20 }) : s;
}

// Rounds value/10^scale to whole cents, halves away from zero.
function toCents(d: Decimal): bigint {
  if (d.scale <= 2) return d.units * 10n ** BigInt(2 - d.scale);
  const div = 10n ** BigInt(d.scale - 2);
  const neg = d.units < 0n;
  const abs = neg ? -d.units : d.units;
  let q = abs / div;
  if ((abs % div) * 2n >= div) q += 1n;
  return neg ? -q : q;
}

function centsText(c: bigint): string {
  const neg = c < 0n;
  const abs = (neg ? -c : c).toString().padStart(3, '0');
  return `${neg ? '-' : ''}${abs.slice(0, -2)}.${abs.slice(-2)}`;
}

// An amount rounded to the cent, as decimal text ("4500.56"); null when it is no amount.
export function roundedAmount(v: Money | null | undefined): string | null {
  const d = parseDecimal(v);
  return d ? centsText(toCents(d)) : null;
}

// A room line's total: nights times the nightly rate as given, rounded to the cent.
export function lineTotal(nights: number, rate: Money | null | undefined): string {
  const d = parseDecimal(rate) ?? { units: 0n, scale: 0 };
  return centsText(toCents({ units: d.units * BigInt(Math.max(0, Math.trunc(nights))), scale: d.scale }));
}

// The reservation's total: the sum of its line totals.
export function stayTotal(lineTotals: readonly string[]): string {
  let sum = 0n;
  for (const t of lineTotals) {
    const d = parseDecimal(t);
    if (d) sum += toCents(d);
  }
  return centsText(sum);
}

// The rooms named by a refused booking: the server sends them as the error's data under the
// code "rooms_booked" (the text stays for people). null for any other failure.
export function clashingRooms(error: unknown): string[] | null {
  const detail = errorDetail(error);
  if (!detail || detail.code !== 'rooms_booked' || !Array.isArray(detail.rooms)) return null;
  return detail.rooms.filter((r): r is string => typeof r === 'string' && r !== '');
}

const pad = (n: number) => String(n).padStart(2, '0');

// The value of a datetime-local field for an instant, in this computer's time.
export function localInputValue(instant: string | Date | null | undefined): string {
  if (!instant) return '';
  const d = instant instanceof Date ? instant : new Date(instant);
  if (Number.isNaN(d.getTime())) return '';
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// A datetime-local value as the instant it means here; null when incomplete.
export function parseLocalInput(value: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(value.trim());
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]));
  return Number.isNaN(d.getTime()) ? null : d;
}

// The instant sent to the server: with this computer's offset, since a time without one would be
// read as UTC and move the stay by the hotel's distance from Greenwich.
export function requestInstant(d: Date): string {
  const off = -d.getTimezoneOffset();
  const sign = off >= 0 ? '+' : '-';
  const abs = Math.abs(off);
  return `${localInputValue(d)}:00${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
}

// A date-time field's value `days` from `base` at `hour`:00 local time.
export function atHour(base: Date, days: number, hour: number): string {
  const d = new Date(base.getFullYear(), base.getMonth(), base.getDate() + days, hour, 0);
  return localInputValue(d);
}

function localDay(instant: string): string {
  const d = new Date(instant);
  return Number.isNaN(d.getTime()) ? '' : `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// Whether a stay touches the days from `from` to `to` (either may be empty): it arrives on or
// before `to` and leaves on or after `from`.
export function staysWithin(r: Pick<Reservation, 'check_in' | 'check_out'>, from: string, to: string): boolean {
  const inDay = localDay(r.check_in);
  const outDay = localDay(r.check_out);
  if (from && outDay < from) return false;
  if (to && inDay > to) return false;
  return true;
}

export type StayAction = 'edit' | 'approve' | 'checkIn' | 'checkOut' | 'cancel' | 'bill';

// What may be done to a reservation in its status with the caller's permissions; the buttons shown
// are exactly these.
export function stayActions(r: Pick<Reservation, 'status' | 'is_approved'>, can: (code: string) => boolean): StayAction[] {
  const manage = can('reservations:manage');
  const open = r.status === 'PENDING' || r.status === 'CONFIRMED';
  const out: StayAction[] = [];
  if (manage && open) out.push('edit');
  if (can('reservations:approve') && !r.is_approved && (open || r.status === 'CHECKED_IN')) out.push('approve');
  if (manage && open) out.push('checkIn');
  if (manage && r.status === 'CHECKED_IN') out.push('checkOut');
  if (manage && (open || r.status === 'CHECKED_IN')) out.push('cancel');
  if ((can('billing:view') || can('billing:manage')) && (r.status === 'CHECKED_IN' || r.status === 'CHECKED_OUT')) out.push('bill');
  return out;
}

export function roomLabel(r: Pick<Reservation, 'rooms'>): string {
  return (r.rooms ?? []).map((l) => l.room?.room_number ?? '?').join(', ');
}
