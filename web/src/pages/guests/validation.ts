// The rules the server applies to a guest, checked before sending so each shows beside its field.
import type { Guest, GuestInput } from '../../api/guests';

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function tooLong(v: string, max: number): string | null {
  return v.trim().length > max ? `At most ${max} characters` : null;
}

export const guestRules = {
  name: (v: string) => (!v.trim() ? 'Enter the guest’s name' : tooLong(v, 150)),
  phone: (v: string) => (!v.trim() ? 'Enter a phone number' : tooLong(v, 40)),
  nic: (v: string) => tooLong(v, 30),
  email: (v: string) => (v.trim() && !EMAIL.test(v.trim()) ? 'Enter a valid e-mail address' : tooLong(v, 120)),
  nationality: (v: string) => tooLong(v, 60),
};

export function emptyGuestInput(): GuestInput {
  return { name: '', nic: '', phone: '', email: '', address: '', nationality: '', notes: '' };
}

export function inputOf(g: Guest): GuestInput {
  return {
    name: g.name,
    nic: g.nic,
    phone: g.phone,
    email: g.email,
    address: g.address,
    nationality: g.nationality,
    notes: g.notes,
  };
}

// The members of an edit that changed. A field emptied on purpose is not sent: the server keeps
// empty members as they are, and the form says so.
export function changedFields(before: GuestInput, after: GuestInput): Partial<Omit<GuestInput, 'nic'>> {
  const out: Partial<Omit<GuestInput, 'nic'>> = {};
  for (const key of ['name', 'phone', 'email', 'address', 'nationality', 'notes'] as const) {
    const v = after[key].trim();
    if (v && v !== before[key]) out[key] = v;
  }
  return out;
}

// The server's texts a clerk may meet here, in plain words.
export const PHONE_TAKEN = 'guest with given phone already exists';
export const HAS_RESERVATIONS = 'cannot delete a guest with existing reservations';
export const PHONE_TAKEN_SENTENCE = 'Another guest already has this phone number.';
export const HAS_RESERVATIONS_SENTENCE = 'This guest has reservations, so the record is kept.';
