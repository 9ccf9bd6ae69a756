import { ApiError, OFFLINE_WRITE_MESSAGE, failureMessage } from '../api/client';

// The API keeps its exact texts (other programs read them); staff read these sentences instead.
// A text not listed here is never shown as it came: it may carry database or server internals, so
// staff see a generic failure with the request id to pass on.
const KNOWN: Record<string, string> = {
  // Sign-in and accounts
  'invalid credentials': 'The e-mail address or password is not correct.',
  'invalid current password': 'The current password is not correct.',
  'passwords do not match': 'The two new passwords do not match.',
  'new password must be at least 8 characters': 'The new password must have at least 8 characters.',
  'password must be at least 8 characters': 'The new password must have at least 8 characters.',
  'invalid or expired reset token': 'That PIN is wrong or has expired. Ask for a new one.',
  'email or recovery key is wrong': 'The e-mail address or recovery key is not correct.',
  'invalid or expired refresh token': 'Your session has ended. Sign in again.',
  'must change password': 'Choose a new password before you continue.',
  // Users, roles and permissions
  'user already exists': 'A user with this e-mail address already exists.',
  'user not found': 'That user no longer exists. The list has been refreshed.',
  'role not found': 'That role no longer exists. The list has been refreshed.',
  'user or role not found': 'That user or role no longer exists. The list has been refreshed.',
  'role already exists': 'A role with this name already exists.',
  'role is assigned to users': 'This role is still given to at least one user. Take it away from them first.',
  'user must have at least one role': 'A user keeps at least one role.',
  'at least one role is required': 'Choose at least one role.',
  'one or more roles not found': 'One of the chosen roles no longer exists. The list has been refreshed.',
  'at least one active user must keep the right to assign roles':
    'At least one active user must keep the right to assign roles. Give it to someone else first.',
  'permission already exists': 'A permission with this code already exists.',
  // Rooms and housekeeping
  'room with given room_number already exists': 'That room number is already in use.',
  'room type with given code already exists': 'That room type code is already in use.',
  'room type is in use': 'Rooms still use this room type. Move them to another type first.',
  'room not found': 'That room no longer exists. The list has been refreshed.',
  'room type not found': 'That room type no longer exists. The list has been refreshed.',
  'housekeeping task not found': 'That task no longer exists. The list has been refreshed.',
  'date range cannot exceed 90 days': 'Choose at most 90 days.',
  // Reservations
  'invalid input: invalid uuid': 'This address does not point to a record. Check the link.',
  'reservation not found': 'That reservation no longer exists. The list has been refreshed.',
  'invalid input: check_out must be after check_in': 'Check-out must be after check-in.',
  'invalid input: check_in cannot be in the past': 'Check-in cannot be on a day that has passed.',
  'invalid input: at least one room is required': 'Add at least one room.',
  'invalid input: room_id is required for every room': 'Choose a room on every line.',
  'invalid input: the same room was selected more than once': 'Each room can be booked only once in a reservation.',
  'invalid input: guest_id or room_id is invalid': 'The guest or one of the rooms no longer exists. Choose them again.',
  'invalid input: room_id is invalid': 'One of the rooms no longer exists. Choose the rooms again.',
  'invalid input: invalid guest_id': 'Choose the guest again.',
  'invalid input: guest_name and guest_phone are required': 'Enter the guest’s name and phone number.',
  'invalid input: unsupported booking_type (use FB, HB, BB, RO)': 'Choose a board plan.',
  'invalid input: only pending or confirmed reservations can be edited':
    'Only a pending or confirmed reservation can be changed. It has moved on since you opened it.',
  'invalid input: can only check-in PENDING or CONFIRMED reservations':
    'Only a pending or confirmed reservation can be checked in. It has moved on since you opened it.',
  'invalid input: can only check-out CHECKED_IN reservations':
    'Only a guest who is checked in can be checked out. The reservation has moved on since you opened it.',
  'invalid input: cannot cancel a completed or already cancelled reservation':
    'This reservation is already checked out or cancelled.',
  'guest with this phone number already exists': 'A guest with this phone number is already registered.',
  'bill not found for reservation': 'This stay has no open bill.',
  'invalid input: unsupported payment_method': 'Choose a payment method.',
  'the selected rooms are already booked for the selected dates': 'The chosen rooms are already booked for these dates.',
  // Guards
  'server busy, try again': 'The system is busy right now and nothing was changed. Try again in a moment.',
  'rate limit exceeded, try again later': 'Too many requests from this computer. Wait a minute and try again.',
  device_not_paired: 'This device is not paired with the main computer.',
  forbidden: 'You do not have permission to do this. Ask an administrator if you should.',
  'route not found': 'This part of the system is not available on this server yet.',
};

export const GENERIC_FAILURE = 'Something went wrong and the change was not made.';

// A failure the client itself raised (no answer at all) keeps a sentence of its own.
const NO_ANSWER = 'The main computer did not answer. Check the connection and try again.';

// Texts that carry the records they are about.
const PATTERNS: [RegExp, (m: RegExpExecArray) => string][] = [
  [/^room (.+) is already booked for the selected dates$/, (m) => `Room ${m[1]} is already booked for these dates.`],
  [/^rooms (.+) are already booked for the selected dates$/, (m) => `Rooms ${m[1]} are already booked for these dates.`],
];

export function plainMessage(serverText: string): string | null {
  const text = serverText.trim();
  const known = KNOWN[text];
  if (known) return known;
  for (const [re, say] of PATTERNS) {
    const m = re.exec(text);
    if (m) return say(m);
  }
  return null;
}

// A refusal (4xx) the server wrote for people, as a sentence: its module's prefix dropped, the
// first letter capitalised, a full stop at the end.
const PREFIXES = ['invalid input: ', 'resource conflict: ', 'not found: ', 'insufficient stock: '];

export function asSentence(serverText: string): string {
  let text = serverText.trim();
  for (const p of PREFIXES) {
    if (text.startsWith(p) && text.length > p.length) {
      text = text.slice(p.length);
      break;
    }
  }
  if (text === '') return text;
  text = text[0]!.toUpperCase() + text.slice(1);
  return /[.!?]$/.test(text) ? text : `${text}.`;
}

function withReference(text: string, requestId: string | null): string {
  return requestId ? `${text} Reference: ${requestId}` : text;
}

// The message to show staff for a failed call: the plain sentence for a known server text, else
// `fallback` when the screen has its own (sign-in has "Login failed"), else the server's own text
// for a refusal (4xx: written for people), else (5xx) a generic failure with the request id.
export function messageOf(err: unknown, fallback?: string): string {
  if (err instanceof ApiError) {
    if (err.message === OFFLINE_WRITE_MESSAGE) return err.message;
    if (err.status === null) return fallback ?? NO_ANSWER;
    const fromServer = failureMessage(err.data, '');
    const known = fromServer ? plainMessage(fromServer) : null;
    if (known) return known;
    if (err.status === 403) return KNOWN['forbidden']!;
    if (fallback !== undefined) return withReference(fallback, err.requestId);
    if (fromServer && err.status >= 400 && err.status < 500) return asSentence(fromServer);
    return withReference(GENERIC_FAILURE, err.requestId);
  }
  return fallback ?? GENERIC_FAILURE;
}

export function statusOf(err: unknown): number | null {
  return err instanceof ApiError ? err.status : null;
}

// The server's exact text of a failure, for code that decides on it (never for display).
export function serverTextOf(err: unknown): string {
  return err instanceof ApiError ? failureMessage(err.data, '') : '';
}

// A route the server does not have (the router's own 404), as opposed to a record not found.
export function isMissingRoute(err: unknown): boolean {
  return statusOf(err) === 404 && serverTextOf(err) === 'route not found';
}
