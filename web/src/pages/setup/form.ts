// Checks of the first-run form, the same rules the server applies, so a refusal shows at the field.

export interface SetupForm {
  hotel_name: string;
  admin_name: string;
  email: string;
  phone: string;
  password: string;
  confirm_password: string;
}

export const HOTEL_NAME_MAX_BYTES = 150;
export const PASSWORD_MIN_BYTES = 8;

export function byteLength(text: string): number {
  return new TextEncoder().encode(text).length;
}

export function validateSetup(v: SetupForm): Partial<Record<keyof SetupForm, string>> {
  const errors: Partial<Record<keyof SetupForm, string>> = {};
  const hotel = v.hotel_name.trim();
  if (!hotel) errors.hotel_name = 'Enter the name of the hotel';
  else if (byteLength(hotel) > HOTEL_NAME_MAX_BYTES) errors.hotel_name = 'The name is too long';
  if (!v.admin_name.trim()) errors.admin_name = 'Enter your name';
  if (!v.email.includes('@')) errors.email = 'Enter an e-mail address (it is your login and need not be real)';
  if (byteLength(v.password) < PASSWORD_MIN_BYTES) errors.password = 'At least 8 characters';
  else if (v.password.trim() !== v.password) errors.password = 'The password must not begin or end with a space';
  if (v.confirm_password !== v.password) errors.confirm_password = 'The passwords do not match';
  return errors;
}
