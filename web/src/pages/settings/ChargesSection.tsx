import { ActionIcon, Badge, Button, Group, Modal, NumberInput, Select, Stack, Text, TextInput, Tooltip } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconArchive, IconArrowBackUp, IconPencil, IconPlus, IconTrash } from '@tabler/icons-react';
import { useState } from 'react';
import { AMOUNT_TYPES, CHARGE_TYPES, settingsApi, settingsKeys, type ChargeConfig } from '../../api/settings';
import { useConfirmedAction } from '../../components/confirm';
import { DataTable, type Column } from '../../components/DataTable';
import { FormActions, ServerError, useModalSave } from '../../components/modalForm';
import { formatMoney } from '../../lib/format';
import { toastError, toastSuccess } from '../../lib/toast';

const CHARGE_TYPE_LABELS: Record<string, string> = { DISCOUNT: 'Discount', SERVICE_CHARGE: 'Service charge' };
const AMOUNT_TYPE_LABELS: Record<string, string> = { PERCENTAGE: 'Percentage', FIXED: 'Fixed amount' };

interface ChargeForm {
  name: string;
  charge_type: string;
  amount_type: string;
  amount: number | string;
}

function blank(): ChargeForm {
  return { name: '', charge_type: 'DISCOUNT', amount_type: 'PERCENTAGE', amount: '' };
}

export function formatChargeAmount(c: Pick<ChargeConfig, 'amount' | 'amount_type'>): string {
  return c.amount_type === 'PERCENTAGE' ? `${Number(c.amount)}%` : formatMoney(c.amount);
}

function ChargeModal({ editing, opened, onClose }: { editing: ChargeConfig | null; opened: boolean; onClose: () => void }) {
  const queryClient = useQueryClient();
  const form = useForm<ChargeForm>({
    initialValues: blank(),
    validate: {
      name: (v) => (!v.trim() ? 'Enter a name' : v.trim().length > 100 ? 'At most 100 characters' : null),
      amount: (v, values) => {
        const n = typeof v === 'number' ? v : Number(v);
        if (v === '' || !Number.isFinite(n)) return 'Enter the amount';
        if (n < 0) return 'The amount cannot be negative';
        if (values.amount_type === 'PERCENTAGE' && n > 100) return 'At most 100%';
        return null;
      },
    },
  });
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  const key = opened ? (editing?.id ?? 'new') : null;
  if (key !== loadedFor) {
    setLoadedFor(key);
    form.setValues(
      editing
        ? { name: editing.name, charge_type: editing.charge_type, amount_type: editing.amount_type, amount: Number(editing.amount) }
        : blank(),
    );
    form.resetDirty();
    form.clearErrors();
  }
  const { save, close } = useModalSave({
    save: (v: ChargeForm) => {
      const body = { name: v.name.trim(), charge_type: v.charge_type, amount_type: v.amount_type, amount: Number(v.amount) };
      return editing ? settingsApi.updateCharge(editing.id, body) : settingsApi.createCharge(body);
    },
    successMessage: (c) => (editing ? `${c.name} has been updated.` : `${c.name} has been created.`),
    refresh: () => queryClient.invalidateQueries({ queryKey: settingsKeys.charges }),
    onClose: () => {
      setLoadedFor(null);
      onClose();
    },
  });
  const percent = form.values.amount_type === 'PERCENTAGE';
  return (
    <Modal opened={opened} onClose={close} title={editing ? `Edit ${editing.name}` : 'New charge'}>
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <TextInput label="Name" placeholder="e.g. Staff discount" withAsterisk data-autofocus {...form.getInputProps('name')} />
          <Group grow>
            <Select
              label="Kind"
              allowDeselect={false}
              data={CHARGE_TYPES.map((t) => ({ value: t, label: CHARGE_TYPE_LABELS[t] ?? t }))}
              {...form.getInputProps('charge_type')}
            />
            <Select
              label="Amount type"
              allowDeselect={false}
              data={AMOUNT_TYPES.map((t) => ({ value: t, label: AMOUNT_TYPE_LABELS[t] ?? t }))}
              {...form.getInputProps('amount_type')}
            />
          </Group>
          <NumberInput
            label={percent ? 'Rate (%)' : 'Amount (LKR)'}
            clampBehavior="none"
            decimalScale={2}
            thousandSeparator={percent ? undefined : ','}
            hideControls
            withAsterisk
            {...form.getInputProps('amount')}
          />
          <FormActions onCancel={close} submitLabel={editing ? 'Save changes' : 'Create charge'} pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

export function ChargesSection({ canManage }: { canManage: boolean }) {
  const queryClient = useQueryClient();
  const refresh = () => queryClient.invalidateQueries({ queryKey: settingsKeys.charges });
  const charges = useQuery({ queryKey: settingsKeys.charges, queryFn: ({ signal }) => settingsApi.charges(signal) });
  const [modal, setModal] = useState<{ editing: ChargeConfig | null } | null>(null);
  const toggle = useMutation({
    mutationFn: (c: ChargeConfig) => settingsApi.updateCharge(c.id, { is_active: !c.is_active }),
    onSuccess: (c) => toastSuccess(c.is_active ? `${c.name} is active again.` : `${c.name} has been deactivated.`),
    onError: (e) => toastError(e, 'Could not change the charge'),
    onSettled: () => refresh(),
  });
  const askDelete = useConfirmedAction({
    confirm: (c: ChargeConfig) => ({
      title: 'Delete charge',
      message: `Delete ${c.name}? Orders and bills that already applied it keep their own copy. To stop offering it for now, deactivate it instead.`,
      confirmLabel: 'Delete',
    }),
    run: (c) => settingsApi.deleteCharge(c.id),
    successMessage: (c) => `${c.name} has been deleted.`,
    failureTitle: 'Could not delete the charge',
    refresh,
  });

  const columns: Column<ChargeConfig>[] = [
    {
      key: 'name',
      header: 'Name',
      sortValue: (c) => c.name,
      render: (c) => (
        <Group gap={6}>
          <Text size="sm" fw={600}>
            {c.name}
          </Text>
          {!c.is_active && (
            <Badge size="xs" color="gray" variant="outline">
              Inactive
            </Badge>
          )}
        </Group>
      ),
    },
    {
      key: 'kind',
      header: 'Kind',
      sortValue: (c) => c.charge_type,
      render: (c) => (
        <Badge variant="light" color={c.charge_type === 'DISCOUNT' ? 'teal' : 'brand'}>
          {CHARGE_TYPE_LABELS[c.charge_type] ?? c.charge_type}
        </Badge>
      ),
    },
    {
      key: 'amount',
      header: 'Amount',
      align: 'right',
      sortValue: (c) => Number(c.amount) || 0,
      render: (c) => (
        <Text size="sm" ff="monospace">
          {formatChargeAmount(c)}
        </Text>
      ),
    },
  ];
  if (canManage) {
    columns.push({
      key: 'actions',
      header: '',
      align: 'right',
      render: (c) => (
        <Group gap={4} justify="flex-end" wrap="nowrap">
          <Tooltip label="Edit">
            <ActionIcon variant="subtle" aria-label={`Edit ${c.name}`} onClick={() => setModal({ editing: c })}>
              <IconPencil size={18} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label={c.is_active ? 'Deactivate' : 'Reactivate'}>
            <ActionIcon
              variant="subtle"
              aria-label={`${c.is_active ? 'Deactivate' : 'Reactivate'} ${c.name}`}
              onClick={() => toggle.mutate(c)}
            >
              {c.is_active ? <IconArchive size={18} /> : <IconArrowBackUp size={18} />}
            </ActionIcon>
          </Tooltip>
          <Tooltip label="Delete">
            <ActionIcon variant="subtle" color="red" aria-label={`Delete ${c.name}`} onClick={() => askDelete(c)}>
              <IconTrash size={18} />
            </ActionIcon>
          </Tooltip>
        </Group>
      ),
    });
  }

  return (
    <>
      <DataTable
        testId="charges-table"
        rows={charges.data}
        columns={columns}
        rowKey={(c) => c.id}
        loading={charges.isPending}
        error={charges.error}
        onRetry={() => void charges.refetch()}
        searchText={(c) => c.name}
        searchPlaceholder="Search charges"
        emptyTitle="No discounts or service charges yet"
        emptyHint="Charges offered at the point of sale, e.g. a staff discount or a 10% service charge."
        toolbar={
          canManage && (
            <Button leftSection={<IconPlus size={16} />} onClick={() => setModal({ editing: null })}>
              New charge
            </Button>
          )
        }
      />
      <ChargeModal opened={modal !== null} editing={modal?.editing ?? null} onClose={() => setModal(null)} />
    </>
  );
}
