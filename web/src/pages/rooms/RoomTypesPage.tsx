import {
  ActionIcon,
  Badge,
  Button,
  Group,
  Modal,
  Stack,
  Switch,
  Text,
  TextInput,
  Textarea,
  Tooltip,
} from '@mantine/core';
import { useForm } from '@mantine/form';
import { useMutation, useQuery } from '@tanstack/react-query';
import { IconArchive, IconArrowBackUp, IconPencil, IconPlus } from '@tabler/icons-react';
import { useMemo, useState } from 'react';
import { roomKeys, roomsApi, type RoomType } from '../../api/rooms';
import { confirmDestructive, useConfirmedAction } from '../../components/confirm';
import { useGuardedClose } from '../../components/discardGuard';
import { DataTable, type Column } from '../../components/DataTable';
import { MoneyInput } from '../../components/MoneyInput';
import { FormActions, ServerError, useModalSave } from '../../components/modalForm';
import { PageHeader } from '../../components/states';
import { formatAmount, formatMoney } from '../../lib/format';
import { isBlankAmount } from '../../lib/money';
import { toastError, toastSuccess } from '../../lib/toast';
import { RateGridEditor } from './RateGridEditor';
import { emptyGrid, gridFromType, gridIsValid, gridToInput, parseAmount, PRICE_FIELDS, validateGrid, type RateRow } from './rates';
import { BOOKING_TYPE_LABELS } from './meta';
import { RoomsSectionTabs, useInvalidateRooms } from './shared';

interface TypeForm {
  name: string;
  code: string;
  description: string;
  base_rate: number | string;
  advanced_rates_enabled: boolean;
  rates: RateRow[];
}

function blank(): TypeForm {
  return { name: '', code: '', description: '', base_rate: '', advanced_rates_enabled: false, rates: emptyGrid() };
}

function fromType(t: RoomType): TypeForm {
  const n = Number(t.base_rate);
  return {
    name: t.name,
    code: t.code,
    description: t.description ?? '',
    base_rate: Number.isFinite(n) ? formatAmount(n) : '',
    advanced_rates_enabled: t.advanced_rates_enabled,
    rates: gridFromType(t),
  };
}

function RoomTypeModal({ opened, editing, onClose }: { opened: boolean; editing: RoomType | null; onClose: () => void }) {
  const invalidate = useInvalidateRooms();
  const [submitted, setSubmitted] = useState(false);
  const form = useForm<TypeForm>({
    initialValues: blank(),
    validate: {
      name: (v) => (!v.trim() ? 'Enter the name' : v.trim().length > 100 ? 'At most 100 characters' : null),
      code: (v) => (!v.trim() ? 'Enter a short code, e.g. DLX' : v.trim().length > 40 ? 'At most 40 characters' : null),
      base_rate: (v) => {
        // An empty rate is not read as 0: a free room is asked about, never assumed.
        if (isBlankAmount(v)) return 'Enter the base rate (0 only if the room is given free)';
        const p = parseAmount(v);
        return 'error' in p ? p.error : null;
      },
    },
  });
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  const key = opened ? (editing?.id ?? 'new') : null;
  if (key !== loadedFor) {
    setLoadedFor(key);
    setSubmitted(false);
    form.setValues(editing ? fromType(editing) : blank());
    form.resetDirty(editing ? fromType(editing) : blank());
    form.clearErrors();
  }
  const gridErrors = useMemo(
    () => validateGrid(form.values.rates, form.values.advanced_rates_enabled),
    [form.values.rates, form.values.advanced_rates_enabled],
  );

  const { save, close } = useModalSave({
    save: (v: TypeForm) => {
      const base = parseAmount(v.base_rate);
      const body = {
        name: v.name.trim(),
        code: v.code.trim().toUpperCase(),
        description: v.description.trim(),
        base_rate: 'value' in base ? base.value : 0,
        advanced_rates_enabled: v.advanced_rates_enabled,
        rates: gridToInput(v.rates),
      };
      return editing ? roomsApi.updateType(editing.id, body) : roomsApi.createType(body);
    },
    successMessage: (t) => (editing ? `${t.name} has been updated.` : `${t.name} has been created.`),
    refresh: invalidate,
    onClose: () => {
      setLoadedFor(null);
      onClose();
    },
  });
  const guardedClose = useGuardedClose(opened && form.isDirty(), close);
  const submit = form.onSubmit((v) => {
    setSubmitted(true);
    if (!gridIsValid(gridErrors)) return;
    const base = parseAmount(v.base_rate);
    if ('value' in base && base.value === 0) {
      confirmDestructive({
        title: 'Base rate of 0.00?',
        message: `Every booking of ${v.name.trim() || 'this type'} without a board-plan price would be proposed at LKR 0.00 a night. Save it anyway?`,
        confirmLabel: 'Save with 0.00',
        onConfirm: () => save.mutate(v),
      });
      return;
    }
    save.mutate(v);
  }, () => setSubmitted(true));
  // Ticking a plan (or typing one of its prices) is a choice to price by plan: the switch follows.
  const setRates = (rows: RateRow[]) => {
    form.setFieldValue('rates', rows);
    if (!form.values.advanced_rates_enabled && rows.some((r) => r.enabled)) form.setFieldValue('advanced_rates_enabled', true);
  };

  return (
    <Modal opened={opened} onClose={guardedClose} title={editing ? `Edit room type ${editing.code}` : 'New room type'} size="xl">
      <form onSubmit={submit} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <Group grow align="flex-start">
            <TextInput label="Name" placeholder="Deluxe Double" withAsterisk data-autofocus {...form.getInputProps('name')} />
            <TextInput
              label="Code"
              placeholder="DLX"
              withAsterisk
              {...form.getInputProps('code')}
              onChange={(e) => form.setFieldValue('code', e.currentTarget.value.toUpperCase())}
            />
            <MoneyInput
              label="Base rate (LKR per night)"
              withAsterisk
              value={form.values.base_rate}
              onChange={(v) => form.setFieldValue('base_rate', v)}
              error={form.errors.base_rate}
            />
          </Group>
          <Textarea label="Description" autosize minRows={2} maxRows={4} {...form.getInputProps('description')} />
          <Switch
            label="Price by board plan and number of adults"
            description="When off, every booking of this type is proposed the base rate."
            {...form.getInputProps('advanced_rates_enabled', { type: 'checkbox' })}
          />
          <RateGridEditor
            rows={form.values.rates}
            errors={gridErrors}
            showErrors={submitted}
            onChange={setRates}
          />
          <FormActions onCancel={guardedClose} submitLabel={editing ? 'Save changes' : 'Create room type'} pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

// A plan's prices by number of adults, e.g. "18,000 / 22,000 / 26,000 / 30,000"; an empty price
// (the base rate applies) shows as "base".
function planPrices(r: NonNullable<RoomType['rates']>[number]): string {
  return PRICE_FIELDS.map((f) => (Number(r[f]) > 0 ? formatAmount(r[f]).replace(/\.00$/, '') : 'base')).join(' / ');
}

function PlanPrices({ t }: { t: RoomType }) {
  const on = (t.rates ?? []).filter((r) => r.enabled);
  if (!t.advanced_rates_enabled || on.length === 0) {
    return (
      <Text size="sm" c="dimmed">
        Base rate only
      </Text>
    );
  }
  return (
    <Stack gap={2} data-testid="plan-prices">
      {on.map((r) => (
        <Text key={r.booking_type} size="xs" title={BOOKING_TYPE_LABELS[r.booking_type as keyof typeof BOOKING_TYPE_LABELS]}>
          <Text span fw={700} size="xs">
            {r.booking_type}
          </Text>{' '}
          <Text span ff="monospace" size="xs">
            {planPrices(r)}
          </Text>
        </Text>
      ))}
    </Stack>
  );
}

export default function RoomTypesPage() {
  const invalidate = useInvalidateRooms();
  const [showInactive, setShowInactive] = useState(false);
  const types = useQuery({ queryKey: roomKeys.types(showInactive), queryFn: ({ signal }) => roomsApi.types(showInactive, signal) });
  const [modal, setModal] = useState<{ editing: RoomType | null } | null>(null);

  const askDeactivate = useConfirmedAction({
    confirm: (t: RoomType) => ({
      title: 'Deactivate room type',
      message: `Deactivate ${t.name} (${t.code})? It can no longer be chosen for rooms. A type that active rooms still use cannot be deactivated.`,
      confirmLabel: 'Deactivate',
    }),
    run: (t) => roomsApi.deleteType(t.id),
    successMessage: (t) => `${t.name} has been deactivated.`,
    failureTitle: 'Could not deactivate the room type',
    refresh: invalidate,
  });
  const reactivate = useMutation({
    mutationFn: (t: RoomType) => roomsApi.updateType(t.id, { is_active: true }),
    onSuccess: (t) => toastSuccess(`${t.name} is active again.`),
    onError: (e) => toastError(e, 'Could not reactivate the room type'),
    onSettled: () => invalidate(),
  });

  const columns: Column<RoomType>[] = [
    {
      key: 'name',
      header: 'Room type',
      sortValue: (t) => t.name,
      render: (t) => (
        <div>
          <Group gap={6}>
            <Text size="sm" fw={600}>
              {t.name}
            </Text>
            {!t.is_active && (
              <Badge size="xs" color="gray" variant="outline">
                Inactive
              </Badge>
            )}
          </Group>
          {t.description && (
            <Text size="xs" c="dimmed" lineClamp={1} maw={360}>
              {t.description}
            </Text>
          )}
        </div>
      ),
    },
    { key: 'code', header: 'Code', sortValue: (t) => t.code, render: (t) => <Badge variant="default" radius="sm">{t.code}</Badge> },
    {
      key: 'base',
      header: 'Base rate',
      align: 'right',
      sortValue: (t) => Number(t.base_rate) || 0,
      render: (t) => <Text size="sm" ff="monospace">{formatMoney(t.base_rate)}</Text>,
    },
    {
      key: 'plans',
      header: 'Board-plan prices (1 / 2 / 3 / 4+ adults)',
      render: (t) => <PlanPrices t={t} />,
    },
    {
      key: 'actions',
      header: '',
      align: 'right',
      render: (t) => (
        <Group gap={4} justify="flex-end" wrap="nowrap">
          <Tooltip label="Edit">
            <ActionIcon variant="subtle" aria-label={`Edit ${t.name}`} onClick={() => setModal({ editing: t })}>
              <IconPencil size={18} />
            </ActionIcon>
          </Tooltip>
          {t.is_active ? (
            <Tooltip label="Deactivate">
              <ActionIcon variant="subtle" color="red" aria-label={`Deactivate ${t.name}`} onClick={() => askDeactivate(t)}>
                <IconArchive size={18} />
              </ActionIcon>
            </Tooltip>
          ) : (
            <Tooltip label="Reactivate">
              <ActionIcon variant="subtle" aria-label={`Reactivate ${t.name}`} onClick={() => reactivate.mutate(t)}>
                <IconArrowBackUp size={18} />
              </ActionIcon>
            </Tooltip>
          )}
        </Group>
      ),
    },
  ];

  return (
    <>
      <PageHeader title="Room Types" description="What you sell: each type's base nightly rate and its board-plan prices." />
      <RoomsSectionTabs />
      <DataTable
        testId="room-types-table"
        rows={types.data}
        columns={columns}
        rowKey={(t) => t.id}
        loading={types.isPending}
        error={types.error}
        onRetry={() => void types.refetch()}
        searchText={(t) => `${t.name} ${t.code} ${t.description ?? ''}`}
        searchPlaceholder="Search by name or code"
        emptyTitle="No room types yet"
        emptyHint="Create the first room type, e.g. Standard Double, before adding rooms."
        initialSort={{ key: 'name', direction: 'asc' }}
        toolbar={
          <>
            <Switch label="Show inactive" checked={showInactive} onChange={(e) => setShowInactive(e.currentTarget.checked)} />
            <Button leftSection={<IconPlus size={16} />} onClick={() => setModal({ editing: null })}>
              New room type
            </Button>
          </>
        }
      />
      <RoomTypeModal opened={modal !== null} editing={modal?.editing ?? null} onClose={() => setModal(null)} />
    </>
  );
}
