// A money field's value as a number of at most two decimals, or the reason it cannot be sent.
export function positiveAmount(v: number | string): { value: number } | { error: string } {
  const text = typeof v === 'number' ? String(v) : v.replace(/,/g, '').trim();
  if (text === '') return { error: 'Enter the amount' };
  if (!/^\d+(\.\d{1,2})?$/.test(text)) return { error: 'Enter a positive amount with at most two decimals' };
  const n = Number(text);
  if (!(n > 0)) return { error: 'The amount must be more than zero' };
  return { value: n };
}
