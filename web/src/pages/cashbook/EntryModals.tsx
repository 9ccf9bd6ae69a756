import { Group, Modal, Select, Stack, Text, TextInput, Textarea } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import {
  ACCOUNTS,
  ACCOUNT_LABELS,
  cashbookApi,
  cashbookKeys,
  type Account,
  type EntryType,
} from '../../api/cashbook';
import { MoneyInput } from '../../components/MoneyInput';
import { FormActions, ServerError, useModalSave } from '../../components/modalForm';
import { formatMoney } from '../../lib/format';
import { positiveAmount } from './amount';
import { today, useInvalidateCashbook } from './shared';

const ACCOUNT_OPTIONS = ACCOUNTS.map((a) => ({ value: a, label: ACCOUNT_LABELS[a] }));

function required(max: number, what: string) {
  return (v: string) => (!v.trim() ? `Enter the ${what}` : v.trim().length > max ? `At most ${max} characters` : null);
}

function dateRule(v: string) {
  return /^\d{4}-\d{2}-\d{2}$/.test(v) ? null : 'Choose the date';
}

interface EntryForm {
  category_id: string | null;
  account_type: Account;
  amount: number | string;
  entry_date: string;
  description: string;
  reference: string;
  notes: string;
}

// A manual income or expense. Only categories people post to are offered: the system categories
// belong to the entries the system writes itself.
export function EntryModal({
  type,
  account,
  onClose,
}: {
  type: EntryType | null;
  account: Account;
  onClose: () => void;
}) {
  const invalidate = useInvalidateCashbook();
  const categories = useQuery({ queryKey: cashbookKeys.categories, queryFn: ({ signal }) => cashbookApi.categories(signal) });
  const blank = (): EntryForm => ({
    category_id: null,
    account_type: account,
    amount: '',
    entry_date: today(),
    description: '',
    reference: '',
    notes: '',
  });
  const form = useForm<EntryForm>({
    initialValues: blank(),
    validate: {
      category_id: (v) => (v ? null : 'Choose a category'),
      amount: (v) => {
        const a = positiveAmount(v);
        return 'error' in a ? a.error : null;
      },
      entry_date: dateRule,
      description: required(250, 'description'),
      reference: (v) => (v.trim().length > 100 ? 'At most 100 characters' : null),
    },
  });
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  const key = type ? `${type}-${account}` : null;
  if (key !== loadedFor) {
    setLoadedFor(key);
    form.setValues(blank());
    form.resetDirty();
    form.clearErrors();
  }
  const options = (categories.data ?? [])
    .filter((c) => c.type === type && !c.is_system)
    .map((c) => ({ value: c.id, label: `${c.name} (${c.code})` }));

  const { save, close } = useModalSave({
    save: (v: EntryForm) => {
      const a = positiveAmount(v.amount);
      return cashbookApi.createEntry({
        category_id: v.category_id ?? '',
        type: type ?? 'INCOME',
        account_type: v.account_type,
        amount: 'value' in a ? a.value : 0,
        entry_date: v.entry_date,
        description: v.description.trim(),
        reference: v.reference.trim(),
        notes: v.notes.trim(),
      });
    },
    successMessage: (e) => `${e.entry_number} recorded: ${formatMoney(e.amount)}.`,
    refresh: invalidate,
    onClose: () => {
      setLoadedFor(null);
      onClose();
    },
  });
  const title = type === 'EXPENSE' ? 'Add expense' : 'Add income';

  return (
    <Modal opened={type !== null} onClose={close} title={title} size="lg">
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <Group grow align="flex-start">
            <Select
              label="Category"
              placeholder={categories.isPending ? 'Loading…' : 'Choose a category'}
              data={options}
              searchable
              withAsterisk
              data-autofocus
              nothingFoundMessage={`No ${type === 'EXPENSE' ? 'expense' : 'income'} categories yet: add one under Categories`}
              {...form.getInputProps('category_id')}
            />
            <Select
              label="Account"
              data={ACCOUNT_OPTIONS}
              allowDeselect={false}
              withAsterisk
              {...form.getInputProps('account_type')}
            />
          </Group>
          <Group grow align="flex-start">
            <MoneyInput label="Amount (LKR)" withAsterisk {...form.getInputProps('amount')} />
            <TextInput label="Date" type="date" withAsterisk {...form.getInputProps('entry_date')} />
          </Group>
          <TextInput label="Description" withAsterisk maxLength={250} {...form.getInputProps('description')} />
          <TextInput label="Reference" placeholder="Receipt or voucher number" maxLength={100} {...form.getInputProps('reference')} />
          <Textarea label="Notes" autosize minRows={2} maxRows={4} {...form.getInputProps('notes')} />
          <FormActions onCancel={close} submitLabel={title} pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

interface TransferForm {
  from_account: Account;
  to_account: Account;
  amount: number | string;
  transfer_date: string;
  description: string;
  notes: string;
}

// Money moved between two accounts: two linked entries that change the balances but not the
// income or expense totals.
export function TransferModal({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const invalidate = useInvalidateCashbook();
  const blank = (): TransferForm => ({
    from_account: 'CASH',
    to_account: 'BANK',
    amount: '',
    transfer_date: today(),
    description: '',
    notes: '',
  });
  const form = useForm<TransferForm>({
    initialValues: blank(),
    validate: {
      to_account: (v, values) => (v === values.from_account ? 'Choose a different account to move the money to' : null),
      amount: (v) => {
        const a = positiveAmount(v);
        return 'error' in a ? a.error : null;
      },
      transfer_date: dateRule,
      description: required(200, 'description'),
    },
  });
  const [loaded, setLoaded] = useState(false);
  if (opened !== loaded) {
    setLoaded(opened);
    if (opened) {
      form.setValues(blank());
      form.resetDirty();
      form.clearErrors();
    }
  }
  const { save, close } = useModalSave({
    save: (v: TransferForm) => {
      const a = positiveAmount(v.amount);
      return cashbookApi.transfer({
        from_account: v.from_account,
        to_account: v.to_account,
        amount: 'value' in a ? a.value : 0,
        transfer_date: v.transfer_date,
        description: v.description.trim(),
        notes: v.notes.trim(),
      });
    },
    successMessage: (t) =>
      `Transfer ${t.transfer_ref} recorded: ${formatMoney(t.debit_entry.amount)} from ${ACCOUNT_LABELS[t.debit_entry.account_type as Account] ?? 'Cash'} to ${ACCOUNT_LABELS[t.credit_entry.account_type as Account] ?? 'Cash'}.`,
    refresh: invalidate,
    onClose,
  });

  return (
    <Modal opened={opened} onClose={close} title="Transfer between accounts" size="lg">
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <Group grow align="flex-start">
            <Select label="From" data={ACCOUNT_OPTIONS} allowDeselect={false} withAsterisk data-autofocus {...form.getInputProps('from_account')} />
            <Select label="To" data={ACCOUNT_OPTIONS} allowDeselect={false} withAsterisk {...form.getInputProps('to_account')} />
          </Group>
          <Group grow align="flex-start">
            <MoneyInput label="Amount (LKR)" withAsterisk {...form.getInputProps('amount')} />
            <TextInput label="Date" type="date" withAsterisk {...form.getInputProps('transfer_date')} />
          </Group>
          <TextInput label="Description" placeholder="e.g. Daily cash deposit" withAsterisk maxLength={200} {...form.getInputProps('description')} />
          <Textarea label="Notes" autosize minRows={2} maxRows={4} {...form.getInputProps('notes')} />
          <Text size="xs" c="dimmed">
            A transfer may take an account below zero; the balances show it.
          </Text>
          <FormActions onCancel={close} submitLabel="Record transfer" pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}
