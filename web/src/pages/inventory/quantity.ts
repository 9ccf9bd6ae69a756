// Quantities with their unit and three decimals, and stock values to the cent, computed from the
// decimal text of each figure in whole numbers (BigInt) so no binary rounding creeps in.

function decimalText(value: number | string): string {
  if (typeof value === 'string') return value.trim();
  if (!Number.isFinite(value)) return '';
  const s = String(value);
  return /e/i.test(s) ? value.toLocaleString('en-US', { useGrouping: false, maximumFractionDigits: 20 }) : s;
}

// The value in units of 10^-scale, rounded half away from zero; null for text that is no number.
export function toScaled(value: number | string | null | undefined, scale: number): bigint | null {
  if (value === null || value === undefined || value === '') return null;
  const m = /^([+-]?)(\d*)(?:\.(\d*))?$/.exec(decimalText(value));
  if (!m || (!m[2] && !m[3])) return null;
  const frac = (m[3] ?? '').padEnd(scale + 1, '0');
  let units = BigInt((m[2] || '0') + frac.slice(0, scale));
  if (Number(frac[scale]) >= 5) units += 1n;
  return m[1] === '-' ? -units : units;
}

function group(digits: string): string {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

export function formatScaled(units: bigint, scale: number): string {
  const negative = units < 0n;
  const abs = (negative ? -units : units).toString().padStart(scale + 1, '0');
  const int = abs.slice(0, abs.length - scale);
  const frac = abs.slice(abs.length - scale);
  const body = scale > 0 ? `${group(int)}.${frac}` : group(int);
  return negative && units !== 0n ? `-${body}` : body;
}

// "1,234.500 kg"; a dash when there is no figure.
export function formatQty(value: number | string | null | undefined, unit?: string): string {
  const units = toScaled(value, 3);
  if (units === null) return '—';
  const text = formatScaled(units, 3);
  return unit ? `${text} ${unit}` : text;
}

// A signed change: "+2.000 kg", "-1.500 kg".
export function formatChange(value: number | string | null | undefined, unit?: string): string {
  const units = toScaled(value, 3);
  if (units === null) return '—';
  return (units > 0n ? '+' : '') + formatQty(value, unit);
}

// Quantity × unit cost in money: both taken exactly (3 and 4 decimals), rounded once to the cent.
export function stockValue(qty: number | string | null | undefined, cost: number | string | null | undefined): string {
  const q = toScaled(qty, 3);
  const c = toScaled(cost, 4);
  if (q === null || c === null) return '—';
  const product = q * c; // 10^-7 units
  const negative = product < 0n;
  const abs = negative ? -product : product;
  let cents = abs / 100000n;
  if ((abs % 100000n) * 2n >= 100000n) cents += 1n;
  return formatScaled(negative ? -cents : cents, 2);
}

// Sum of quantities, exact.
export function sumQty(values: Array<number | string>): string {
  let total = 0n;
  for (const v of values) total += toScaled(v, 3) ?? 0n;
  return formatScaled(total, 3);
}
