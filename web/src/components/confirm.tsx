import { Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import { useMutation } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { toastError, toastSuccess } from '../lib/toast';

interface Confirmation {
  title: string;
  message: ReactNode;
  confirmLabel: string;
}

// Asks before anything destructive. The action runs only after an explicit confirmation; Esc and
// the cancel button leave everything as it was.
export function confirmDestructive(opts: Confirmation & { onConfirm: () => void }): void {
  modals.openConfirmModal({
    title: opts.title,
    children: typeof opts.message === 'string' ? <Text size="sm">{opts.message}</Text> : opts.message,
    labels: { confirm: opts.confirmLabel, cancel: 'Cancel' },
    confirmProps: { color: 'red', 'data-autofocus': true },
    onConfirm: opts.onConfirm,
  });
}

// A menu gives the focus back to its button a moment after it closes (10 ms). A dialog opened
// from one of its items therefore opens just after that, so the focus moves into the dialog
// (where Esc works) and returns to the menu button when the dialog closes.
export function fromMenu(open: () => void): () => void {
  return () => {
    window.setTimeout(open, 25);
  };
}

// A destructive action on one row: asked first, then run, its outcome toasted, and the lists
// refreshed whether or not the server agreed. Returns the function that starts it for a row.
export function useConfirmedAction<T>(opts: {
  confirm: (item: T) => Confirmation;
  run: (item: T) => Promise<unknown>;
  successMessage: (item: T) => string;
  failureTitle: string;
  refresh: () => Promise<unknown>;
}): (item: T) => void {
  const action = useMutation({
    mutationFn: opts.run,
    onSuccess: (_result, item) => toastSuccess(opts.successMessage(item)),
    onError: (e) => toastError(e, opts.failureTitle),
    onSettled: () => opts.refresh(),
  });
  return (item) => confirmDestructive({ ...opts.confirm(item), onConfirm: () => action.mutate(item) });
}
