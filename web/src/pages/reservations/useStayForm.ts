// The state the booking form and the walk-in share: the values being typed, the nights and totals
// they give, the rates proposed as rooms are picked, whether the field errors show, and the rooms a
// refused booking named (kept so the lines can mark them).
import { useEffect, useState } from 'react';
import { fillProposals, lineRateError, useRoomsForBooking, type LineValues } from './parts';
import { clashingRooms, lineTotal, nightsBetween, parseLocalInput, stayTotal } from './stay';

export interface StayCore {
  booking_type: string;
  check_in: string;
  check_out: string;
  lines: LineValues[];
}

// The nights and totals the booking will carry, or null while the dates are incomplete.
export function useStayFigures(values: Pick<StayCore, 'check_in' | 'check_out' | 'lines'>) {
  const inAt = parseLocalInput(values.check_in);
  const outAt = parseLocalInput(values.check_out);
  const nights = inAt && outAt && outAt > inAt ? nightsBetween(inAt, outAt) : null;
  const totals = nights === null ? [] : values.lines.map((l) => (lineRateError(l.rate) ? null : lineTotal(nights, String(l.rate))));
  const total = nights !== null && totals.every((t) => t !== null) ? stayTotal(totals as string[]) : null;
  return { inAt, outAt, nights, total };
}

export function dateErrors(inAt: Date | null, outAt: Date | null): { check_in?: string; check_out?: string } {
  const out: { check_in?: string; check_out?: string } = {};
  if (!inAt) out.check_in = 'Enter the check-in date and time';
  if (!outAt) out.check_out = 'Enter the check-out date and time';
  else if (inAt && outAt <= inAt) out.check_out = 'Check-out must be after check-in';
  return out;
}

export interface StayFormOptions {
  // Whether the form is on screen (a closed modal loads nothing).
  active?: boolean;
  // Whether a picked room without a rate gets its type's rate (not while changing a booking).
  propose?: boolean;
  // Propose again after every change of the lines, not only when the rooms arrive.
  followLines?: boolean;
}

export function useStayForm<V extends StayCore>(initial: V, { active = true, propose = true, followLines = false }: StayFormOptions = {}) {
  const { rooms, types, loading, error } = useRoomsForBooking(active);
  const [values, setValues] = useState<V>(initial);
  const [shownErrors, setShownErrors] = useState(false);
  const [clash, setClash] = useState<string[]>([]);
  const set = (patch: Partial<V>) => setValues((v) => ({ ...v, ...patch }));
  const figures = useStayFigures(values);

  // A room picked before the room types arrived gets its proposal once they are here.
  const lines = followLines ? values.lines : null;
  useEffect(() => {
    if (!active || !propose || loading) return;
    setValues((v) => {
      const filled = fillProposals(v.lines, v.booking_type, rooms, types);
      return filled === v.lines ? v : { ...v, lines: filled };
    });
  }, [active, propose, loading, rooms, types, lines]);

  // Starts again from `fresh`, the errors hidden and no refusal marked.
  const reset = (fresh: V) => {
    setValues(fresh);
    setShownErrors(false);
    setClash([]);
  };
  // What a failed save leaves for the form: the rooms the server named, or none.
  const refused = (e: unknown) => setClash(clashingRooms(e) ?? []);

  return { rooms, types, loading, error, values, set, figures, shownErrors, setShownErrors, clash, reset, refused };
}
