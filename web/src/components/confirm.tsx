import { Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import type { ReactNode } from 'react';

// Asks before anything destructive. The action runs only after an explicit confirmation; Esc and
// the cancel button leave everything as it was.
export function confirmDestructive(opts: {
  title: string;
  message: ReactNode;
  confirmLabel: string;
  onConfirm: () => void;
}): void {
  modals.openConfirmModal({
    title: opts.title,
    children: typeof opts.message === 'string' ? <Text size="sm">{opts.message}</Text> : opts.message,
    labels: { confirm: opts.confirmLabel, cancel: 'Cancel' },
    confirmProps: { color: 'red', 'data-autofocus': true },
    onConfirm: opts.onConfirm,
  });
}
