// What the receipt header shows for a stored mode: the logo only when there is one and the mode
// allows it, the name unless the mode is logo-only. An unknown or empty mode behaves as BOTH.
export function receiptHeader(mode: string | null | undefined, logoUrl: string | null | undefined) {
  const m = mode === 'LOGO_ONLY' || mode === 'NAME_ONLY' ? mode : 'BOTH';
  return {
    showLogo: Boolean(logoUrl) && (m === 'BOTH' || m === 'LOGO_ONLY'),
    showName: m === 'BOTH' || m === 'NAME_ONLY',
  };
}

export const HEADER_MODE_LABELS: Record<string, string> = {
  BOTH: 'Logo and name',
  LOGO_ONLY: 'Logo only',
  NAME_ONLY: 'Name only',
};

// The members of `next` that differ from `saved`: an update sends only what the user changed.
export function changedMembers<T extends Record<string, unknown>>(saved: T, next: T): Partial<T> {
  const out: Partial<T> = {};
  for (const k of Object.keys(next) as (keyof T)[]) {
    if (String(next[k]) !== String(saved[k])) out[k] = next[k];
  }
  return out;
}
