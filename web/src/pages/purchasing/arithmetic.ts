// The purchasing screens' arithmetic, in whole units (BigInt) so no binary rounding creeps in:
// quantities have 3 decimals, unit costs 4, money 2; every result is rounded once, half away
// from zero.
import { toScaled } from '../inventory/quantity';

// Decimal text without grouping ("12.500"), for form fields and request bodies.
export function plainScaled(units: bigint, scale: number): string {
  const negative = units < 0n;
  const abs = (negative ? -units : units).toString().padStart(scale + 1, '0');
  const int = abs.slice(0, abs.length - scale);
  const frac = abs.slice(abs.length - scale);
  return (negative ? '-' : '') + (scale > 0 ? `${int}.${frac}` : int);
}

function divRound(n: bigint, d: bigint): bigint {
  const negative = n < 0n !== d < 0n;
  const an = n < 0n ? -n : n;
  const ad = d < 0n ? -d : d;
  let q = an / ad;
  if ((an % ad) * 2n >= ad) q += 1n;
  return negative ? -q : q;
}

export interface PackageFigures {
  qty: string; // 3 decimals
  unitCost: string; // 4 decimals
}

// A line entered by package: quantity = packages × package size (3 decimals); unit cost =
// (packages × cost of one package) / quantity (4 decimals), 0 when the quantity is 0.
export function packageFigures(pkgQty: number | string, pkgSize: number | string, pkgUnitCost: number | string): PackageFigures {
  const q = toScaled(pkgQty, 3) ?? 0n;
  const s = toScaled(pkgSize, 3) ?? 0n;
  const c = toScaled(pkgUnitCost, 4) ?? 0n;
  const qty = divRound(q * s, 1000n); // 10^-6 → 10^-3
  const unitCost = qty === 0n ? 0n : divRound(q * c, qty); // 10^-7 / 10^-3 → 10^-4
  return { qty: plainScaled(qty, 3), unitCost: plainScaled(unitCost, 4) };
}

// What is left of a line: ordered − received, 3 decimals, never below 0.
export function remainingQty(ordered: number | string, received: number | string): string {
  const left = (toScaled(ordered, 3) ?? 0n) - (toScaled(received, 3) ?? 0n);
  return plainScaled(left > 0n ? left : 0n, 3);
}

// Σ quantity × unit cost, each product exact, rounded once to cents.
export function linesValue(lines: Array<{ qty: number | string; cost: number | string }>): string {
  let sum = 0n; // 10^-7
  for (const l of lines) sum += (toScaled(l.qty, 3) ?? 0n) * (toScaled(l.cost, 4) ?? 0n);
  return plainScaled(divRound(sum, 100000n), 2);
}

// A day picked in a form, sent as midnight UTC of that day in RFC 3339 form.
export function dayToRfc3339(day: string): string {
  return `${day}T00:00:00Z`;
}
