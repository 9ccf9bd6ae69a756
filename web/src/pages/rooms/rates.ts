// The board-plan price grid of a room type: form rows, their validation, the request rows sent to
// the server, and the nightly rate the client proposes for a booking line.
import { BOOKING_TYPES, type Money, type RoomType, type RoomTypeRateInput } from '../../api/rooms';
import { parseAmount } from '../../lib/money';

export { parseAmount };

export const PRICE_FIELDS = ['price_1', 'price_2', 'price_3', 'price_4_plus'] as const;
export type PriceField = (typeof PRICE_FIELDS)[number];

export const PRICE_LABELS: Record<PriceField, string> = {
  price_1: '1 adult',
  price_2: '2 adults',
  price_3: '3 adults',
  price_4_plus: '4+ adults',
};

// Values as the money inputs hold them: text as typed, or a number read from the server.
export type PriceValue = number | string;

export interface RateRow {
  booking_type: string;
  enabled: boolean;
  price_1: PriceValue;
  price_2: PriceValue;
  price_3: PriceValue;
  price_4_plus: PriceValue;
}

export function emptyGrid(): RateRow[] {
  return BOOKING_TYPES.map((b) => ({ booking_type: b, enabled: false, price_1: '', price_2: '', price_3: '', price_4_plus: '' }));
}

function toNumber(v: Money | undefined | null): number {
  const n = typeof v === 'number' ? v : Number(v ?? 0);
  return Number.isFinite(n) ? n : 0;
}

// A stored price as the editor shows it: nothing for 0.
function moneyValue(v: Money | undefined | null): PriceValue {
  const n = toNumber(v);
  return n !== 0 ? n : '';
}

// The editor always shows the four plans in a fixed order; stored rows fill their plan.
export function gridFromType(type: Pick<RoomType, 'rates'> | null | undefined): RateRow[] {
  const grid = emptyGrid();
  for (const r of type?.rates ?? []) {
    const row = grid.find((g) => g.booking_type === r.booking_type.trim().toUpperCase());
    if (!row) continue;
    row.enabled = r.enabled;
    for (const f of PRICE_FIELDS) row[f] = moneyValue(r[f]);
  }
  return grid;
}

export interface GridErrors {
  // Keyed "BB.price_2" for a field, "BB" for the plan as a whole.
  fields: Record<string, string>;
  grid: string | null;
}

export function validateGrid(rows: RateRow[], advanced: boolean): GridErrors {
  const fields: Record<string, string> = {};
  let anyEnabled = false;
  for (const row of rows) {
    let sum = 0;
    for (const f of PRICE_FIELDS) {
      const p = parseAmount(row[f]);
      if ('error' in p) fields[`${row.booking_type}.${f}`] = p.error;
      else sum += p.value;
    }
    if (row.enabled) {
      anyEnabled = true;
      // A plan switched on with no price would always fall back to the base rate: almost surely
      // a forgotten entry, so it is pointed out rather than saved silently.
      const ownErrors = PRICE_FIELDS.some((f) => fields[`${row.booking_type}.${f}`]);
      if (advanced && !ownErrors && sum === 0) fields[row.booking_type] = 'Enter at least one price, or switch this plan off';
    }
  }
  const grid = advanced && !anyEnabled ? 'Switch on at least one board plan, or turn advanced rates off' : null;
  return { fields, grid };
}

export function gridIsValid(e: GridErrors): boolean {
  return e.grid === null && Object.keys(e.fields).length === 0;
}

// The rows sent to the server: every plan that is switched on or carries a price, so prices typed
// for a plan that is off for now are kept for later. Call only on a valid grid.
export function gridToInput(rows: RateRow[]): RoomTypeRateInput[] {
  const amount = (v: PriceValue) => {
    const p = parseAmount(v);
    return 'value' in p ? p.value : 0;
  };
  return rows
    .map((r) => ({
      booking_type: r.booking_type,
      enabled: r.enabled,
      price_1: amount(r.price_1),
      price_2: amount(r.price_2),
      price_3: amount(r.price_3),
      price_4_plus: amount(r.price_4_plus),
    }))
    .filter((r) => r.enabled || r.price_1 > 0 || r.price_2 > 0 || r.price_3 > 0 || r.price_4_plus > 0);
}

// The nightly rate proposed for a booking line: the plan's price for the number of adults when
// the type uses advanced rates, the plan is on and that price is above 0; the base rate otherwise.
// An empty or zero adult count counts as one adult.
export function proposeRate(
  type: Pick<RoomType, 'base_rate' | 'advanced_rates_enabled' | 'rates'>,
  bookingType: string,
  adults: number | null | undefined,
): Money {
  if (type.advanced_rates_enabled) {
    const plan = bookingType.trim().toUpperCase();
    const row = (type.rates ?? []).find((r) => r.enabled && r.booking_type === plan);
    if (row) {
      const n = !adults || adults < 1 ? 1 : Math.floor(adults);
      const field: PriceField = n >= 4 ? 'price_4_plus' : n === 3 ? 'price_3' : n === 2 ? 'price_2' : 'price_1';
      if (toNumber(row[field]) > 0) return row[field];
    }
  }
  return type.base_rate;
}
