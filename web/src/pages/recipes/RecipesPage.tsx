import { ActionIcon, Button, Group, Modal, NumberInput, Select, Stack, Text, TextInput } from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconPlus, IconTrash } from '@tabler/icons-react';
import { useState } from 'react';
import { inventoryApi, inventoryKeys, type Item } from '../../api/inventory';
import { posApi, posKeys, type Recipe } from '../../api/pos';
import { DataTable, type Column } from '../../components/DataTable';
import { ServerError } from '../../components/modalForm';
import { PageHeader } from '../../components/states';
import { formatMoney } from '../../lib/format';
import { toastSuccess } from '../../lib/toast';
import { servingCost } from './cost';

interface LineDraft {
  item_id: string | null;
  quantity: number | string;
  waste_pct: number | string;
}

function costOf(lines: { item_id: string | null; quantity: number | string; waste_pct: number | string }[], items: Item[]): number {
  return servingCost(
    lines.map((l) => ({
      quantity: Number(l.quantity) || 0,
      waste_pct: Number(l.waste_pct) || 0,
      cost: Number(items.find((i) => i.id === l.item_id)?.moving_average_cost ?? 0),
    })),
  );
}

function RecipeModal({ recipe, opened, onClose, items }: { recipe: Recipe | null; opened: boolean; onClose: () => void; items: Item[] }) {
  const client = useQueryClient();
  const [name, setName] = useState(recipe?.name ?? '');
  const [code, setCode] = useState(recipe?.code ?? '');
  const [lines, setLines] = useState<LineDraft[]>(
    recipe ? recipe.lines.map((l) => ({ item_id: l.item_id, quantity: Number(l.quantity), waste_pct: Number(l.waste_pct) })) : [{ item_id: null, quantity: '', waste_pct: 0 }],
  );
  const save = useMutation({
    mutationFn: () => {
      const body = {
        name: name.trim(),
        code: code.trim(),
        lines: lines.filter((l) => l.item_id).map((l) => ({ item_id: l.item_id!, quantity: Number(l.quantity), waste_pct: Number(l.waste_pct) || 0 })),
      };
      return recipe ? posApi.updateRecipe(recipe.id, body) : posApi.createRecipe(body);
    },
    onSuccess: (r) => {
      toastSuccess(`${r.name} saved.`);
      onClose();
    },
    onSettled: () => client.invalidateQueries({ queryKey: posKeys.all }),
  });
  const itemOptions = items.map((i) => ({ value: i.id, label: `${i.name} (${i.unit_type})` }));
  return (
    <Modal opened={opened} onClose={onClose} title={recipe ? `Edit ${recipe.name}` : 'New recipe'} size="lg">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          save.mutate();
        }}
      >
        <Stack>
          <ServerError mutation={save} />
          <Group grow>
            <TextInput label="Name" withAsterisk value={name} maxLength={120} onChange={(e) => setName(e.currentTarget.value)} data-autofocus />
            <TextInput label="Code" withAsterisk value={code} maxLength={40} onChange={(e) => setCode(e.currentTarget.value.toUpperCase())} />
          </Group>
          <Text fw={600} size="sm">
            One serving uses
          </Text>
          {lines.map((l, i) => (
            <Group key={i} align="flex-end" wrap="nowrap">
              <Select
                label={i === 0 ? 'Item' : undefined}
                aria-label="Item"
                searchable
                data={itemOptions}
                value={l.item_id}
                onChange={(v) => setLines(lines.map((x, j) => (j === i ? { ...x, item_id: v } : x)))}
                style={{ flex: 2 }}
              />
              <NumberInput label={i === 0 ? 'Quantity' : undefined} aria-label="Quantity" min={0} decimalScale={6} value={l.quantity} onChange={(v) => setLines(lines.map((x, j) => (j === i ? { ...x, quantity: v } : x)))} style={{ flex: 1 }} />
              <NumberInput label={i === 0 ? 'Waste %' : undefined} aria-label="Waste %" min={0} max={100} value={l.waste_pct} onChange={(v) => setLines(lines.map((x, j) => (j === i ? { ...x, waste_pct: v } : x)))} style={{ flex: 1 }} />
              <ActionIcon variant="subtle" color="red" aria-label="Remove line" disabled={lines.length === 1} onClick={() => setLines(lines.filter((_, j) => j !== i))}>
                <IconTrash size={16} />
              </ActionIcon>
            </Group>
          ))}
          <Group justify="space-between">
            <Button variant="subtle" leftSection={<IconPlus size={14} />} onClick={() => setLines([...lines, { item_id: null, quantity: '', waste_pct: 0 }])}>
              Add line
            </Button>
            <Text size="sm">
              Cost per serving <b>{formatMoney(costOf(lines, items))}</b>
            </Text>
          </Group>
          <Group justify="flex-end">
            <Button variant="default" onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" loading={save.isPending}>
              Save recipe
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}

function ConsumeModal({ recipe, onClose }: { recipe: Recipe; onClose: () => void }) {
  const client = useQueryClient();
  const locations = useQuery({ queryKey: inventoryKeys.locations, queryFn: ({ signal }) => inventoryApi.locations(signal) });
  const [location, setLocation] = useState<string | null>(null);
  const [servings, setServings] = useState<number | string>(1);
  const [remarks, setRemarks] = useState('');
  const consume = useMutation({
    mutationFn: () => posApi.consume({ recipe_id: recipe.id, location_id: location!, servings: Number(servings), remarks }),
    onSuccess: () => {
      toastSuccess(`${servings} serving(s) of ${recipe.name} taken from stock.`);
      onClose();
    },
    onSettled: () => client.invalidateQueries(),
  });
  return (
    <Modal opened onClose={onClose} title={`Use ${recipe.name} by hand`}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (location && Number(servings) > 0) consume.mutate();
        }}
      >
        <Stack>
          <ServerError mutation={consume} />
          <Select label="From" withAsterisk data={(locations.data ?? []).map((l) => ({ value: l.id, label: l.name }))} value={location} onChange={setLocation} data-autofocus />
          <NumberInput label="Servings" min={0} decimalScale={3} value={servings} onChange={setServings} />
          <TextInput label="Remarks" value={remarks} onChange={(e) => setRemarks(e.currentTarget.value)} />
          <Group justify="flex-end">
            <Button variant="default" onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" loading={consume.isPending} disabled={!location || !(Number(servings) > 0)}>
              Take from stock
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}

export default function RecipesPage() {
  const recipes = useQuery({ queryKey: posKeys.recipes, queryFn: ({ signal }) => posApi.recipes(signal) });
  const items = useQuery({ queryKey: inventoryKeys.items(false), queryFn: ({ signal }) => inventoryApi.items(false, signal) });
  const [editing, setEditing] = useState<Recipe | 'new' | null>(null);
  const [consuming, setConsuming] = useState<Recipe | null>(null);
  const all = items.data ?? [];
  const columns: Column<Recipe>[] = [
    {
      key: 'name',
      header: 'Recipe',
      sortValue: (r) => r.name,
      render: (r) => (
        <div>
          <Text fw={600} size="sm">
            {r.name}
          </Text>
          <Text size="xs" c="dimmed">
            {r.code}
          </Text>
        </div>
      ),
    },
    {
      key: 'lines',
      header: 'One serving',
      render: (r) =>
        r.lines.map((l) => `${Number(l.quantity)} ${l.item?.unit_type ?? ''} ${l.item?.name ?? ''}${Number(l.waste_pct) ? ` (+${Number(l.waste_pct)}%)` : ''}`).join(', '),
    },
    {
      key: 'cost',
      header: 'Cost per serving',
      align: 'right',
      render: (r) => formatMoney(costOf(r.lines.map((l) => ({ item_id: l.item_id, quantity: l.quantity, waste_pct: l.waste_pct })), all)),
    },
    {
      key: 'actions',
      header: '',
      render: (r) => (
        <Group gap="xs" wrap="nowrap">
          <Button size="xs" variant="light" onClick={() => setEditing(r)}>
            Edit
          </Button>
          <Button size="xs" variant="subtle" onClick={() => setConsuming(r)}>
            Use by hand
          </Button>
        </Group>
      ),
    },
  ];
  return (
    <>
      <PageHeader title="Recipes" description="What one serving of each dish draws from stock, with its waste." />
      <DataTable
        testId="recipes"
        rows={recipes.data}
        columns={columns}
        rowKey={(r) => r.id}
        loading={recipes.isPending}
        error={recipes.error}
        onRetry={() => void recipes.refetch()}
        searchText={(r) => `${r.name} ${r.code}`}
        searchPlaceholder="Search recipes"
        emptyTitle="No recipes yet"
        toolbar={
          <Button leftSection={<IconPlus size={16} />} onClick={() => setEditing('new')}>
            New recipe
          </Button>
        }
      />
      {editing && <RecipeModal key={editing === 'new' ? 'new' : editing.id} recipe={editing === 'new' ? null : editing} opened onClose={() => setEditing(null)} items={all} />}
      {consuming && <ConsumeModal recipe={consuming} onClose={() => setConsuming(null)} />}
    </>
  );
}
