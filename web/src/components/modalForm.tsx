import { Alert, Button, Group } from '@mantine/core';
import { useMutation } from '@tanstack/react-query';
import { IconAlertCircle } from '@tabler/icons-react';
import type { ReactNode } from 'react';
import { messageOf } from '../lib/errors';
import { toastSuccess } from '../lib/toast';

// The save behind a create or edit modal. A refusal stays inside the modal (shown by
// ServerError) so the entry can be corrected; a success is toasted and closes the modal. The
// lists are refreshed either way, because an edit made of several calls may have gone partly
// through before one was refused.
export function useModalSave<TValues, TResult>(opts: {
  save: (values: TValues) => Promise<TResult>;
  successMessage: (result: TResult) => string;
  refresh: () => Promise<unknown>;
  onClose: () => void;
  // Told the saved entity before the modal closes. A callback given to `save.mutate` would be
  // lost: closing resets the mutation, which drops the callbacks of that call.
  onSaved?: (result: TResult) => void;
}) {
  const save = useMutation({
    mutationFn: opts.save,
    onSuccess: (result) => {
      toastSuccess(opts.successMessage(result));
      opts.onSaved?.(result);
      close();
    },
    onSettled: () => opts.refresh(),
  });
  // Cancel, Esc and a successful save all leave through here, so a reopened modal starts clean.
  const close = () => {
    save.reset();
    opts.onClose();
  };
  return { save, close };
}

// The server's own words for a failed save, at the top of the form.
export function ServerError({ mutation }: { mutation: { isError: boolean; error: unknown } }) {
  if (!mutation.isError) return null;
  return (
    <Alert color="red" icon={<IconAlertCircle size={18} />} role="alert">
      {messageOf(mutation.error)}
    </Alert>
  );
}

export function FormActions({ onCancel, submitLabel, pending }: { onCancel: () => void; submitLabel: ReactNode; pending: boolean }) {
  return (
    <Group justify="flex-end">
      <Button variant="default" onClick={onCancel}>
        Cancel
      </Button>
      <Button type="submit" loading={pending}>
        {submitLabel}
      </Button>
    </Group>
  );
}
