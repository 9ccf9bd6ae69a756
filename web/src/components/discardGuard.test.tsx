import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hasUnsavedChanges, useGuardedClose } from './discardGuard';

const modals = vi.hoisted(() => ({ openConfirmModal: vi.fn() }));
vi.mock('@mantine/modals', () => ({ modals }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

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

let setDirty: (d: boolean) => void = () => {};
function Form({ onClose }: { onClose: () => void }) {
  const [dirty, set] = useState(false);
  setDirty = set;
  const close = useGuardedClose(dirty, onClose);
  return <button onClick={close}>Close</button>;
}

const press = () => act(() => container.querySelector('button')!.click());
type Question = { onConfirm: () => void; onClose: () => void; labels: { confirm: string; cancel: string } };
const lastQuestion = () => modals.openConfirmModal.mock.calls.at(-1)![0] as Question;

describe('discard guard', () => {
  it('closes an untouched form at once', () => {
    const onClose = vi.fn();
    act(() => root.render(<Form onClose={onClose} />));
    press();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(modals.openConfirmModal).not.toHaveBeenCalled();
    expect(hasUnsavedChanges()).toBe(false);
  });

  it('asks before closing a changed form; keeping leaves it open, discarding closes it', () => {
    const onClose = vi.fn();
    act(() => root.render(<Form onClose={onClose} />));
    act(() => setDirty(true));
    expect(hasUnsavedChanges()).toBe(true);

    press();
    expect(lastQuestion().labels).toEqual({ confirm: 'Discard changes', cancel: 'Keep editing' });
    act(() => lastQuestion().onClose()); // Keep editing, or Esc on the question
    expect(onClose).not.toHaveBeenCalled();

    press();
    act(() => {
      lastQuestion().onConfirm();
      lastQuestion().onClose();
    });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('forgets a form once it is saved or unmounted, so navigation is free again', () => {
    act(() => root.render(<Form onClose={() => {}} />));
    act(() => setDirty(true));
    act(() => setDirty(false));
    expect(hasUnsavedChanges()).toBe(false);
    act(() => setDirty(true));
    act(() => root.render(<div />));
    expect(hasUnsavedChanges()).toBe(false);
  });
});
