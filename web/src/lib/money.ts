// Amounts as staff type them. numeric(12,2) holds ten integer digits and two decimals; anything
// else is refused with a message and never adjusted to fit.

export type AmountValue = number | string;

const MAX_AMOUNT = 9_999_999_999.99;

// Empty means 0; otherwise a non-negative number with at most two decimals. Returns the number or
// the message to show beside the field.
export function parseAmount(v: AmountValue | null | undefined): { value: number } | { error: string } {
  if (v === '' || v === null || v === undefined) return { value: 0 };
  const text = typeof v === 'number' ? (Number.isFinite(v) ? String(v) : 'x') : v.trim().replace(/,/g, '');
  if (text === '') return { value: 0 };
  if (/^-/.test(text)) return { error: 'Cannot be negative' };
  if (!/^\d*\.?\d*$/.test(text) || text === '.' || /e/i.test(text)) return { error: 'Enter an amount' };
  if (/\.\d{3,}$/.test(text)) return { error: 'At most two decimals' };
  const value = Number(text);
  if (value > MAX_AMOUNT) return { error: 'Too large' };
  return { value };
}

export function isBlankAmount(v: AmountValue | null | undefined): boolean {
  return v === null || v === undefined || (typeof v === 'string' && v.trim() === '');
}

// The text a valid amount is shown as once the field is left: "15,000.00".
export function displayAmount(v: AmountValue): string {
  const p = parseAmount(v);
  if ('error' in p || isBlankAmount(v)) return typeof v === 'number' ? String(v) : v;
  const [int, frac = ''] = p.value.toFixed(2).split('.');
  return `${(int ?? '0').replace(/\B(?=(\d{3})+(?!\d))/g, ',')}.${frac}`;
}
