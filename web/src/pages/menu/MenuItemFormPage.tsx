import { Button, Group, Paper, Select, Stack, TextInput, Textarea } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useNavigate } from 'react-router';
import { inventoryApi, inventoryKeys } from '../../api/inventory';
import { posApi, posKeys } from '../../api/pos';
import { MoneyInput } from '../../components/MoneyInput';
import { ServerError } from '../../components/modalForm';
import { PageHeader } from '../../components/states';
import { parseAmount } from '../../lib/money';
import { toastSuccess } from '../../lib/toast';

interface Values {
  name: string;
  code: string;
  category: string;
  price: string;
  recipe_id: string | null;
  inventory_location_id: string | null;
  description: string;
}

export default function MenuItemFormPage() {
  const navigate = useNavigate();
  const client = useQueryClient();
  const categories = useQuery({ queryKey: posKeys.categories, queryFn: ({ signal }) => posApi.categories(signal) });
  const recipes = useQuery({ queryKey: posKeys.recipes, queryFn: ({ signal }) => posApi.recipes(signal) });
  const locations = useQuery({ queryKey: inventoryKeys.locations, queryFn: ({ signal }) => inventoryApi.locations(signal) });
  const form = useForm<Values>({
    initialValues: { name: '', code: '', category: '', price: '', recipe_id: null, inventory_location_id: null, description: '' },
    validate: {
      name: (v) => (!v.trim() ? 'Enter the name' : null),
      code: (v) => (!v.trim() ? 'Enter a short code' : null),
      category: (v) => (!v ? 'Choose a category' : null),
      price: (v) => {
        const p = parseAmount(v);
        if ('error' in p) return p.error;
        return p.value <= 0 ? 'Enter the price' : null;
      },
      inventory_location_id: (v, all) => (all.recipe_id && !v ? 'Choose the kitchen the recipe is drawn from' : null),
    },
  });
  const save = useMutation({
    mutationFn: (v: Values) =>
      posApi.createItem({
        name: v.name.trim(),
        code: v.code.trim(),
        category: v.category,
        price: (parseAmount(v.price) as { value: number }).value,
        recipe_id: v.recipe_id,
        inventory_location_id: v.inventory_location_id,
        description: v.description.trim(),
      }),
    onSuccess: (m) => {
      toastSuccess(`${m.name} is on the menu.`);
      void client.invalidateQueries({ queryKey: posKeys.all });
      navigate('/dashboard/menu');
    },
  });
  return (
    <>
      <PageHeader title="New menu item" />
      <Paper withBorder p="md" maw={640}>
        <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
          <Stack>
            <ServerError mutation={save} />
            <TextInput label="Name" withAsterisk maxLength={120} data-autofocus {...form.getInputProps('name')} />
            <TextInput label="Code" withAsterisk maxLength={40} {...form.getInputProps('code')} onChange={(e) => form.setFieldValue('code', e.currentTarget.value.toUpperCase())} />
            <Select label="Category" withAsterisk data={(categories.data ?? []).map((c) => c.name)} {...form.getInputProps('category')} />
            <MoneyInput label="Price" withAsterisk {...form.getInputProps('price')} />
            <Select
              label="Recipe"
              clearable
              searchable
              data={(recipes.data ?? []).map((r) => ({ value: r.id, label: `${r.name} (${r.code})` }))}
              {...form.getInputProps('recipe_id')}
            />
            <Select
              label="Kitchen (stock location)"
              clearable
              data={(locations.data ?? []).map((l) => ({ value: l.id, label: l.name }))}
              {...form.getInputProps('inventory_location_id')}
            />
            <Textarea label="Description" autosize minRows={2} {...form.getInputProps('description')} />
            <Group justify="flex-end">
              <Button variant="default" onClick={() => navigate('/dashboard/menu')}>
                Cancel
              </Button>
              <Button type="submit" loading={save.isPending}>
                Create item
              </Button>
            </Group>
          </Stack>
        </form>
      </Paper>
    </>
  );
}
