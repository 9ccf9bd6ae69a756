import { Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import { useCallback, useEffect, useRef } from 'react';
import { useBlocker } from 'react-router';

// Forms with unsaved changes, wherever they are on the screen. The router and the page-unload
// prompt ask this one registry, so a single navigation guard serves every form.
const dirtyForms = new Set<symbol>();

export function hasUnsavedChanges(): boolean {
  return dirtyForms.size > 0;
}

// Marks the calling form as holding unsaved changes while `dirty` is true.
export function useUnsavedChanges(dirty: boolean): void {
  useEffect(() => {
    if (!dirty) return;
    const key = Symbol('form');
    dirtyForms.add(key);
    return () => {
      dirtyForms.delete(key);
    };
  }, [dirty]);
}

// `onKeep` runs when the question is left any other way than by discarding (Keep editing, Esc).
export function askDiscard(onDiscard: () => void, onKeep?: () => void): void {
  let discarded = false;
  modals.openConfirmModal({
    title: 'Discard changes?',
    children: <Text size="sm">What you typed in this form has not been saved and will be lost.</Text>,
    labels: { confirm: 'Discard changes', cancel: 'Keep editing' },
    // Keeping is the safe choice, so it is where the focus lands.
    cancelProps: { 'data-autofocus': true },
    confirmProps: { color: 'red' },
    onConfirm: () => {
      discarded = true;
      onDiscard();
    },
    onClose: () => {
      if (!discarded) onKeep?.();
    },
  });
}

// The close of a form modal (its Cancel, Esc, a click outside): asks first while the form holds
// changes. Also registers the form with the navigation guard.
export function useGuardedClose(dirty: boolean, close: () => void): () => void {
  useUnsavedChanges(dirty);
  const latest = useRef({ dirty, close });
  latest.current = { dirty, close };
  return useCallback(() => {
    if (latest.current.dirty) askDiscard(() => latest.current.close());
    else latest.current.close();
  }, []);
}

// Mounted once in the dashboard frame: Back, a link or a reload while a form holds changes asks
// before the changes are thrown away.
export function NavigationGuard() {
  const blocker = useBlocker(
    ({ currentLocation, nextLocation }) =>
      hasUnsavedChanges() &&
      (currentLocation.pathname !== nextLocation.pathname || currentLocation.search !== nextLocation.search),
  );
  useEffect(() => {
    if (blocker.state !== 'blocked') return;
    askDiscard(
      () => {
        dirtyForms.clear();
        blocker.proceed();
      },
      () => blocker.reset(),
    );
  }, [blocker]);

  useEffect(() => {
    const onUnload = (e: BeforeUnloadEvent) => {
      if (!hasUnsavedChanges()) return;
      e.preventDefault();
      // Older engines show the prompt only when a return value is set.
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', onUnload);
    return () => window.removeEventListener('beforeunload', onUnload);
  }, []);
  return null;
}
