import { MantineProvider } from '@mantine/core';
import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { MoneyInput } from './MoneyInput';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeAll(() => {
  window.matchMedia ??= ((query: string) => ({
    matches: false, media: query, onchange: null, addListener: () => {}, removeListener: () => {},
    addEventListener: () => {}, removeEventListener: () => {}, dispatchEvent: () => false,
  })) as typeof window.matchMedia;
});

let container: HTMLDivElement;
let root: Root;
let saved: string[];

beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  saved = [];
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

function Field() {
  const [v, setV] = useState<string | number>('');
  return (
    <MoneyInput
      label="Price"
      value={v}
      onChange={(x) => {
        saved.push(x);
        setV(x);
      }}
    />
  );
}

// Types `text` the way a browser does, then leaves the field.
function typeAndLeave(text: string) {
  const input = container.querySelector('input')!;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  act(() => {
    input.focus();
    input.blur();
  });
  return { shown: input.value, error: container.querySelector('.mantine-TextInput-error')?.textContent ?? null };
}

describe('money input', () => {
  it.each([
    ['-5', '-5', 'Cannot be negative'],
    ['-0.01', '-0.01', 'Cannot be negative'],
    ['12.345', '12.345', 'At most two decimals'],
    ['1e5', '1e5', 'Enter an amount'],
    ['10000000000', '10000000000', 'Too large'],
    ['15000', '15,000.00', null],
    ['1,250.5', '1,250.50', null],
    ['0', '0.00', null],
    ['', '', null],
  ])('%j is shown as %j with %j beside it', (typed, shown, error) => {
    act(() =>
      root.render(
        <MantineProvider>
          <Field />
        </MantineProvider>,
      ),
    );
    expect(typeAndLeave(typed)).toEqual({ shown, error });
    // A refused amount is kept exactly as typed, never replaced by a clamped one.
    if (error) expect(saved.at(-1)).toBe(typed);
  });
});
