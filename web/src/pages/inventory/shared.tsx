import { Badge, Group, Modal, NumberInput, Select, Stack, TextInput, Textarea } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { COST_METHODS, MOVEMENT_TYPES, UNIT_CODES, inventoryApi, inventoryKeys, type Item, type ItemCategory, type Location } from '../../api/inventory';
import { FormActions, ServerError, useModalSave } from '../../components/modalForm';
import { formatChange } from './quantity';

export const MANAGE = 'inventory:items:manage';
export const ADJUST_ANY = ['inventory:stock:adjust', 'inventory:items:manage'] as const;

// Every inventory write refreshes every inventory screen.
export function useInvalidateInventory() {
  const queryClient = useQueryClient();
  return () => queryClient.invalidateQueries({ queryKey: inventoryKeys.all });
}

const MOVEMENT_LABELS: Record<string, string> = {
  PURCHASE: 'Purchase',
  RECIPE_USE: 'Recipe use',
  TRANSFER_OUT: 'Transfer out',
  TRANSFER_IN: 'Transfer in',
  WASTE: 'Waste',
  THEFT: 'Theft',
  DAMAGE: 'Damage',
  BREAKAGE: 'Breakage',
  SPOILAGE: 'Spoilage',
  MANUAL_COUNT: 'Manual count',
  POS_SALE: 'POS sale',
};

export function movementLabel(type: string): string {
  return MOVEMENT_LABELS[type] ?? type;
}

export function ChangeBadge({ value, unit }: { value: number | string; unit: string }) {
  const negative = String(value).trim().startsWith('-');
  return (
    <Badge variant="light" color={negative ? 'red' : 'green'} style={{ textTransform: 'none' }}>
      {formatChange(value, unit)}
    </Badge>
  );
}

interface ItemForm {
  name: string;
  sku: string;
  unit_type: string;
  reorder_level: number | string;
  cost_method: string;
  category_id: string | null;
}

export function ItemModal({ opened, categories, onClose }: { opened: boolean; categories: ItemCategory[]; onClose: () => void }) {
  const invalidate = useInvalidateInventory();
  const form = useForm<ItemForm>({
    initialValues: { name: '', sku: '', unit_type: 'kg', reorder_level: 0, cost_method: 'MOVING_AVERAGE', category_id: null },
    validate: {
      name: (v) => (!v.trim() ? 'Enter the item name' : v.trim().length > 100 ? 'At most 100 characters' : null),
      sku: (v) => (v.trim().length > 50 ? 'At most 50 characters' : null),
      reorder_level: (v) => (v !== '' && Number(v) < 0 ? 'Cannot be negative' : null),
    },
  });
  const { save, close } = useModalSave({
    save: (v: ItemForm) =>
      inventoryApi.createItem({
        name: v.name.trim(),
        sku: v.sku.trim() || undefined,
        unit_type: v.unit_type,
        reorder_level: v.reorder_level === '' ? 0 : Number(v.reorder_level),
        cost_method: v.cost_method,
        category_id: v.category_id ?? undefined,
      }),
    successMessage: (i) => `${i.name} has been created.`,
    refresh: invalidate,
    onClose: () => {
      form.reset();
      onClose();
    },
  });
  return (
    <Modal opened={opened} onClose={close} title="New item">
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <TextInput label="Name" withAsterisk data-autofocus {...form.getInputProps('name')} />
          <Group grow align="flex-start">
            <TextInput label="SKU" description="Optional, stored in capitals" {...form.getInputProps('sku')} />
            <Select label="Unit" withAsterisk data={[...UNIT_CODES]} allowDeselect={false} comboboxProps={{ withinPortal: true }} {...form.getInputProps('unit_type')} />
          </Group>
          <Group grow align="flex-start">
            <NumberInput label="Reorder level" min={0} decimalScale={3} allowNegative={false} {...form.getInputProps('reorder_level')} />
            <Select
              label="Cost method"
              data={COST_METHODS.map((m) => ({ value: m, label: m === 'FIFO' ? 'FIFO' : 'Moving average' }))}
              allowDeselect={false}
              comboboxProps={{ withinPortal: true }}
              {...form.getInputProps('cost_method')}
            />
          </Group>
          <Select
            label="Category"
            placeholder={categories.length ? 'None' : 'No categories yet'}
            clearable
            data={categories.map((c) => ({ value: c.id, label: c.name }))}
            comboboxProps={{ withinPortal: true }}
            {...form.getInputProps('category_id')}
          />
          <FormActions onCancel={close} submitLabel="Create item" pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

interface AdjustForm {
  item_id: string | null;
  location_id: string | null;
  quantity_change: number | string;
  movement_type: string;
  unit_cost: number | string;
  remarks: string;
}

// A direct stock change with its reason. The item (and department) may come preset.
export function AdjustModal({
  opened,
  items,
  locations,
  preset,
  onClose,
}: {
  opened: boolean;
  items: Item[];
  locations: Location[];
  preset?: { item_id?: string; location_id?: string };
  onClose: () => void;
}) {
  const invalidate = useInvalidateInventory();
  const form = useForm<AdjustForm>({
    initialValues: { item_id: null, location_id: null, quantity_change: '', movement_type: 'MANUAL_COUNT', unit_cost: '', remarks: '' },
    validate: {
      item_id: (v) => (v ? null : 'Choose the item'),
      quantity_change: (v) => (v === '' || Number(v) === 0 ? 'Enter the change: positive adds stock, negative removes it' : null),
      unit_cost: (v) => (v !== '' && Number(v) < 0 ? 'Cannot be negative' : null),
      remarks: (v) => (new TextEncoder().encode(v.trim()).length > 1000 ? 'At most 1000 characters' : null),
    },
  });
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  const key = opened ? `${preset?.item_id ?? ''}/${preset?.location_id ?? ''}` : null;
  if (key !== loadedFor) {
    setLoadedFor(key);
    form.setValues({
      item_id: preset?.item_id ?? null,
      location_id: preset?.location_id ?? (locations.length === 1 ? (locations[0]?.id ?? null) : null),
      quantity_change: '',
      movement_type: 'MANUAL_COUNT',
      unit_cost: '',
      remarks: '',
    });
    form.clearErrors();
  }
  const item = items.find((i) => i.id === form.values.item_id);
  const { save, close } = useModalSave({
    save: (v: AdjustForm) =>
      inventoryApi.adjust({
        item_id: v.item_id ?? '',
        location_id: v.location_id ?? undefined,
        quantity_change: Number(v.quantity_change),
        movement_type: v.movement_type,
        unit_cost: v.unit_cost === '' ? undefined : Number(v.unit_cost),
        remarks: v.remarks.trim(),
      }),
    successMessage: (r) => `Stock of ${r.item.name} changed by ${formatChange(r.movement.quantity_change, r.item.unit_type)}.`,
    refresh: invalidate,
    onClose: () => {
      setLoadedFor(null);
      onClose();
    },
  });
  return (
    <Modal opened={opened} onClose={close} title="Adjust stock">
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <Select
            label="Item"
            withAsterisk
            searchable
            data={items.filter((i) => i.is_active).map((i) => ({ value: i.id, label: i.sku ? `${i.name} (${i.sku})` : i.name }))}
            nothingFoundMessage="No such item"
            comboboxProps={{ withinPortal: true }}
            disabled={Boolean(preset?.item_id)}
            {...form.getInputProps('item_id')}
          />
          <Select
            label="Department"
            placeholder="No particular department"
            clearable
            allowDeselect={false}
            data={locations.map((l) => ({ value: l.id, label: `${l.name} (${l.code})` }))}
            comboboxProps={{ withinPortal: true }}
            {...form.getInputProps('location_id')}
          />
          <Group grow align="flex-start">
            <NumberInput
              label={`Change${item ? ` (${item.unit_type})` : ''}`}
              description="Negative removes stock"
              withAsterisk
              decimalScale={3}
              data-autofocus
              {...form.getInputProps('quantity_change')}
            />
            <Select
              label="Reason"
              withAsterisk
              data={MOVEMENT_TYPES.map((t) => ({ value: t, label: movementLabel(t) }))}
              allowDeselect={false}
              comboboxProps={{ withinPortal: true }}
              {...form.getInputProps('movement_type')}
            />
          </Group>
          <NumberInput label="Unit cost (LKR)" description="For stock added; moves the average cost" min={0} decimalScale={4} allowNegative={false} hideControls {...form.getInputProps('unit_cost')} />
          <Textarea label="Remarks" autosize minRows={2} maxRows={5} {...form.getInputProps('remarks')} />
          <FormActions onCancel={close} submitLabel="Save adjustment" pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}
