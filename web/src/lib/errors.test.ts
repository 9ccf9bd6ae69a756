import { describe, expect, it } from 'vitest';
import { ApiError, OFFLINE_WRITE_MESSAGE } from '../api/client';
import { GENERIC_FAILURE, isMissingRoute, messageOf } from './errors';

const refusal = (status: number, message: string, requestId: string | null = 'req-42') =>
  new ApiError(`HTTP ${status}`, status, { data: {}, errors: [message], message, success: false }, requestId);

describe('what staff read for a failed call', () => {
  it.each([
    [409, 'room with given room_number already exists', 'That room number is already in use.'],
    [409, 'role is assigned to users', 'This role is still given to at least one user. Take it away from them first.'],
    [409, 'at least one active user must keep the right to assign roles', 'At least one active user must keep the right to assign roles. Give it to someone else first.'],
    [401, 'invalid credentials', 'The e-mail address or password is not correct.'],
    [403, 'forbidden', 'You do not have permission to do this. Ask an administrator if you should.'],
    [409, 'room 101 is already booked for the selected dates', 'Room 101 is already booked for these dates.'],
    [409, 'rooms 101, 102 are already booked for the selected dates', 'Rooms 101, 102 are already booked for these dates.'],
    [400, 'invalid input: check_in cannot be in the past', 'Check-in cannot be on a day that has passed.'],
  ])('%i "%s" reads as a plain sentence', (status, text, expected) => {
    expect(messageOf(refusal(status, text))).toBe(expected);
  });

  it('never shows an unknown server text: a generic failure with the request id instead', () => {
    const leak = refusal(500, 'ERROR: update or delete on table "roles" violates foreign key constraint "user_roles_role_id_fkey"');
    expect(messageOf(leak)).toBe(`${GENERIC_FAILURE} Reference: req-42`);
    expect(messageOf(refusal(500, 'boom', null))).toBe(GENERIC_FAILURE);
    // A screen's own fallback ("Login failed") takes the generic text's place.
    expect(messageOf(refusal(429, 'something new'), 'Login failed')).toBe('Login failed Reference: req-42');
  });

  it.each([
    [400, 'invalid input: cannot remove 500 of 188', 'Cannot remove 500 of 188.'],
    [400, 'only PNG or JPEG images are allowed', 'Only PNG or JPEG images are allowed.'],
    [409, 'insufficient stock: not enough flour', 'Not enough flour.'],
    [422, 'Nothing to do!', 'Nothing to do!'],
  ])('shows a refusal the server wrote for people: %i "%s"', (status, text, expected) => {
    expect(messageOf(refusal(status, text))).toBe(expected);
  });

  it('keeps the offline refusal and explains a call that got no answer', () => {
    expect(messageOf(new ApiError(OFFLINE_WRITE_MESSAGE))).toBe(OFFLINE_WRITE_MESSAGE);
    expect(messageOf(new ApiError('Failed to fetch'))).toMatch(/did not answer/);
    expect(messageOf(new TypeError('x is undefined'))).toBe(GENERIC_FAILURE);
  });

  it('tells a missing route from a missing record', () => {
    expect(isMissingRoute(refusal(404, 'route not found'))).toBe(true);
    expect(isMissingRoute(refusal(404, 'room not found'))).toBe(false);
  });
});
