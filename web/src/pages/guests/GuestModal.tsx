import { Group, Modal, Stack, Text, TextInput, Textarea } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { guestKeys, guestsApi, type Guest, type GuestInput } from '../../api/guests';
import { FormActions, ServerError, useModalSave } from '../../components/modalForm';
import { serverTextOf } from '../../lib/errors';
import { PHONE_TAKEN, PHONE_TAKEN_SENTENCE, changedFields, emptyGuestInput, guestRules, inputOf } from './validation';

// Create or edit one guest. The server keeps a field it is sent empty, so an edit cannot clear a
// field; the identity number is set when the guest is registered.
export function GuestModal({
  opened,
  editing,
  onClose,
  onSaved,
}: {
  opened: boolean;
  editing: Guest | null;
  onClose: () => void;
  onSaved?: (g: Guest) => void;
}) {
  const client = useQueryClient();
  const form = useForm<GuestInput>({
    initialValues: emptyGuestInput(),
    validate: {
      name: guestRules.name,
      phone: guestRules.phone,
      nic: guestRules.nic,
      email: guestRules.email,
      nationality: guestRules.nationality,
    },
  });
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  const key = opened ? (editing?.id ?? 'new') : null;
  if (key !== loadedFor) {
    setLoadedFor(key);
    form.setValues(editing ? inputOf(editing) : emptyGuestInput());
    form.resetDirty(editing ? inputOf(editing) : emptyGuestInput());
    form.clearErrors();
  }
  const { save, close } = useModalSave({
    save: async (v: GuestInput) => {
      try {
        if (!editing) return await guestsApi.create(v);
        const changes = changedFields(inputOf(editing), v);
        if (Object.keys(changes).length === 0) return editing;
        return await guestsApi.update(editing.id, changes);
      } catch (e) {
        // A taken phone number belongs beside the phone field, in plain words.
        if (serverTextOf(e) === PHONE_TAKEN) {
          form.setFieldError('phone', PHONE_TAKEN_SENTENCE);
          throw new Error(PHONE_TAKEN_SENTENCE);
        }
        throw e;
      }
    },
    successMessage: (g) => (editing ? `${g.name} has been updated.` : `${g.name} has been registered.`),
    refresh: () => client.invalidateQueries({ queryKey: guestKeys.all }),
    onSaved,
    onClose: () => {
      setLoadedFor(null);
      onClose();
    },
  });
  const leave = () => {
    if (form.isDirty() && !window.confirm('Discard the changes to this guest?')) return;
    close();
  };

  return (
    <Modal opened={opened} onClose={leave} title={editing ? `Edit ${editing.name}` : 'New guest'} size="lg">
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <TextInput label="Full name" withAsterisk data-autofocus {...form.getInputProps('name')} />
          <Group grow align="flex-start">
            <TextInput label="Phone" withAsterisk placeholder="0771234567" {...form.getInputProps('phone')} />
            <TextInput
              label="NIC or passport number"
              disabled={editing !== null}
              description={editing ? 'Set when the guest is registered' : undefined}
              {...form.getInputProps('nic')}
            />
          </Group>
          <Group grow align="flex-start">
            <TextInput label="E-mail" type="email" {...form.getInputProps('email')} />
            <TextInput label="Nationality" placeholder="Sri Lankan" {...form.getInputProps('nationality')} />
          </Group>
          <Textarea label="Address" autosize minRows={2} maxRows={4} {...form.getInputProps('address')} />
          <Textarea label="Notes" autosize minRows={2} maxRows={4} {...form.getInputProps('notes')} />
          {editing && (
            <Text size="xs" c="dimmed">
              Emptying a field keeps its saved value.
            </Text>
          )}
          <FormActions onCancel={leave} submitLabel={editing ? 'Save changes' : 'Register guest'} pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}
