import { TextInput, type TextInputProps } from '@mantine/core';
import { useState, type ReactNode } from 'react';
import { displayAmount, parseAmount, type AmountValue } from '../lib/money';

type Props = Omit<TextInputProps, 'value' | 'onChange' | 'error'> & {
  // Absent reads as an empty field, so a form's input props can be spread onto it.
  value?: AmountValue;
  onChange: (value: string) => void;
  // A message from the form (shown after a submit); the field's own refusal shows on leaving it.
  error?: ReactNode;
};

// An amount in rupees. What was typed stays as typed: a negative amount or a third decimal is
// refused with a message beside the field, never clamped or cut to something else. A valid amount
// is shown with thousands separators and two decimals once the field is left.
export function MoneyInput({ value, onChange, error, onBlur, ...rest }: Props) {
  const [left, setLeft] = useState(false);
  const text = typeof value === 'number' ? displayAmount(value) : (value ?? '');
  const parsed = parseAmount(text);
  const own = left && 'error' in parsed ? parsed.error : null;
  return (
    <TextInput
      placeholder="0.00"
      inputMode="decimal"
      autoComplete="off"
      {...rest}
      value={text}
      error={error ?? own}
      onChange={(e) => {
        setLeft(false);
        onChange(e.currentTarget.value);
      }}
      onBlur={(e) => {
        setLeft(true);
        if (!('error' in parsed) && text.trim() !== '') {
          const shown = displayAmount(text);
          if (shown !== text) onChange(shown);
        }
        onBlur?.(e);
      }}
    />
  );
}
