// Display formats of the property: amounts in LKR with two decimals and thousands separators,
// dates as "05 Mar 2025". Amounts are formatted from their decimal text so no binary rounding
// creeps in; numbers are accepted because the API sends money as JSON numbers.

export const CURRENCY = 'LKR';

function groupThousands(digits: string): string {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

// Rounds a plain decimal text to two places, half away from zero.
export function roundMoneyText(text: string): string {
  const m = /^([+-]?)(\d*)(?:\.(\d*))?$/.exec(text.trim());
  if (!m) return '';
  const sign = m[1] === '-' ? '-' : '';
  let int = (m[2] || '0').replace(/^0+(?=\d)/, '');
  const frac = (m[3] ?? '').padEnd(3, '0');
  let cents = Number(frac.slice(0, 2));
  if (Number(frac[2]) >= 5) cents += 1;
  if (cents === 100) {
    cents = 0;
    // Carry into the integer part digit by digit, so long values stay exact.
    const digits = int.split('').map(Number);
    let i = digits.length - 1;
    while (i >= 0 && digits[i] === 9) digits[i--] = 0;
    if (i < 0) digits.unshift(1);
    else digits[i] = (digits[i] ?? 0) + 1;
    int = digits.join('');
  }
  const out = `${int}.${String(cents).padStart(2, '0')}`;
  return /^0\.00$/.test(out) ? out : sign + out;
}

function toDecimalText(value: number | string): string {
  if (typeof value === 'string') return value;
  if (!Number.isFinite(value)) return '';
  // Shortest text that reads back as the same number, without an exponent.
  const s = String(value);
  return /e/i.test(s)
    ? value.toLocaleString('en-US', { useGrouping: false, maximumFractionDigits: 20 })
    : s;
}

export function formatAmount(value: number | string | null | undefined): string {
  if (value === null || value === undefined || value === '') return '—';
  const rounded = roundMoneyText(toDecimalText(value));
  if (!rounded) return '—';
  const negative = rounded.startsWith('-');
  const [int, frac] = (negative ? rounded.slice(1) : rounded).split('.');
  return `${negative ? '-' : ''}${groupThousands(int ?? '0')}.${frac ?? '00'}`;
}

export function formatMoney(value: number | string | null | undefined): string {
  const amount = formatAmount(value);
  return amount === '—' ? amount : `${CURRENCY} ${amount}`;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

// Business dates ("YYYY-MM-DD") are calendar days and are shown without any time-zone shift.
export function formatDate(value: string | Date | null | undefined): string {
  if (!value) return '—';
  if (typeof value === 'string') {
    const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
    if (day) return `${day[3]} ${MONTHS[Number(day[2]) - 1] ?? '?'} ${day[1]}`;
  }
  const d = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(d.getTime())) return '—';
  return `${pad(d.getDate())} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`;
}

export function formatDateTime(value: string | Date | null | undefined): string {
  if (!value) return '—';
  const d = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(d.getTime())) return '—';
  return `${formatDate(d)}, ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// Times of day in the 24-hour clock everywhere: "14:05".
export function formatTime(value: string | Date | null | undefined): string {
  if (!value) return '—';
  const d = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(d.getTime())) return '—';
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}
