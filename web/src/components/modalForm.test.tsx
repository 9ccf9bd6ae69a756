import { MantineProvider } from '@mantine/core';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api/client';
import { useConfirmedAction } from './confirm';
import { ServerError, useModalSave } from './modalForm';

const toast = vi.hoisted(() => ({ toastSuccess: vi.fn(), toastError: vi.fn() }));
vi.mock('../lib/toast', () => toast);
const confirmModal = vi.hoisted(() => ({ openConfirmModal: vi.fn() }));
vi.mock('@mantine/modals', () => ({ modals: confirmModal }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeAll(() => {
  // Mantine asks for the preferred colour scheme, which jsdom does not implement.
  window.matchMedia ??= ((query: string) => ({
    matches: false,
    media: query,
    onchange: null,
    addListener: () => {},
    removeListener: () => {},
    addEventListener: () => {},
    removeEventListener: () => {},
    dispatchEvent: () => false,
  })) as typeof window.matchMedia;
});

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  vi.clearAllMocks();
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

function render(ui: ReactNode) {
  const client = new QueryClient({ defaultOptions: { mutations: { retry: false } } });
  act(() =>
    root.render(
      <MantineProvider>
        <QueryClientProvider client={client}>{ui}</QueryClientProvider>
      </MantineProvider>,
    ),
  );
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
}

function click(label: string) {
  const button = [...container.querySelectorAll('button')].find((b) => b.textContent === label);
  if (!button) throw new Error(`no button ${label}`);
  act(() => button.click());
}

describe('modal save', () => {
  function Form(props: {
    save: () => Promise<{ name: string }>;
    refresh: () => Promise<void>;
    onClose: () => void;
    onSaved?: (r: { name: string }) => void;
  }) {
    const { save, close } = useModalSave({ ...props, successMessage: (r: { name: string }) => `${r.name} has been created.` });
    return (
      <>
        <ServerError mutation={save} />
        <button onClick={() => save.mutate(undefined)}>Save</button>
        <button onClick={close}>Cancel</button>
      </>
    );
  }

  it('keeps a refusal inside the modal in plain words, and refreshes anyway', async () => {
    const onClose = vi.fn();
    const refresh = vi.fn(() => Promise.resolve());
    const refusal = new ApiError('HTTP 409', 409, { success: false, message: 'room with given room_number already exists' });
    render(<Form save={() => Promise.reject(refusal)} refresh={refresh} onClose={onClose} />);
    click('Save');
    await settle();
    expect(container.querySelector('[role="alert"]')?.textContent).toBe('That room number is already in use.');
    expect(toast.toastSuccess).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(refresh).toHaveBeenCalledTimes(1);

    // Leaving the modal forgets the refusal, so it does not greet the next opening.
    click('Cancel');
    await settle();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(container.querySelector('[role="alert"]')).toBeNull();
  });

  it('toasts a success with the saved entity, hands it on and closes', async () => {
    const onClose = vi.fn();
    const onSaved = vi.fn();
    const refresh = vi.fn(() => Promise.resolve());
    render(<Form save={() => Promise.resolve({ name: 'Deluxe Double' })} refresh={refresh} onClose={onClose} onSaved={onSaved} />);
    click('Save');
    await settle();
    expect(toast.toastSuccess).toHaveBeenCalledWith('Deluxe Double has been created.');
    expect(onSaved).toHaveBeenCalledWith({ name: 'Deluxe Double' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(container.querySelector('[role="alert"]')).toBeNull();
  });
});

describe('confirmed action', () => {
  function Row(props: { run: (name: string) => Promise<unknown>; refresh: () => Promise<void> }) {
    const ask = useConfirmedAction({
      confirm: (name: string) => ({ title: 'Delete room', message: `Delete room ${name}?`, confirmLabel: 'Delete room' }),
      run: props.run,
      successMessage: (name) => `Room ${name} has been deleted.`,
      failureTitle: 'Could not delete the room',
      refresh: props.refresh,
    });
    return <button onClick={() => ask('101')}>Delete</button>;
  }

  function confirmLast() {
    const opts = confirmModal.openConfirmModal.mock.calls.at(-1)?.[0] as { onConfirm: () => void };
    act(() => opts.onConfirm());
  }

  it('runs nothing until confirmed, then toasts the outcome and refreshes', async () => {
    const run = vi.fn((_name: string) => Promise.resolve());
    const refresh = vi.fn(() => Promise.resolve());
    render(<Row run={run} refresh={refresh} />);
    click('Delete');
    expect(confirmModal.openConfirmModal).toHaveBeenCalledWith(
      expect.objectContaining({ title: 'Delete room', labels: { confirm: 'Delete room', cancel: 'Cancel' } }),
    );
    expect(run).not.toHaveBeenCalled();
    confirmLast();
    await settle();
    expect(run.mock.calls.map((c) => c[0])).toEqual(['101']);
    expect(toast.toastSuccess).toHaveBeenCalledWith('Room 101 has been deleted.');
    expect(toast.toastError).not.toHaveBeenCalled();
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it('toasts a refusal as a failure, not a success, and still refreshes', async () => {
    const refusal = new ApiError('HTTP 409', 409, { message: 'room has stays' });
    const refresh = vi.fn(() => Promise.resolve());
    render(<Row run={() => Promise.reject(refusal)} refresh={refresh} />);
    click('Delete');
    confirmLast();
    await settle();
    expect(toast.toastError).toHaveBeenCalledWith(refusal, 'Could not delete the room');
    expect(toast.toastSuccess).not.toHaveBeenCalled();
    expect(refresh).toHaveBeenCalledTimes(1);
  });
});
