import { Badge, Button, Group, Modal, SegmentedControl, Stack, Text, TextInput } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useQuery } from '@tanstack/react-query';
import { IconPlus } from '@tabler/icons-react';
import { useState } from 'react';
import { cashbookApi, cashbookKeys, type CashbookCategory, type EntryType } from '../../api/cashbook';
import { DataTable, type Column } from '../../components/DataTable';
import { FormActions, ServerError, useModalSave } from '../../components/modalForm';
import { PageHeader } from '../../components/states';
import { CashbookTabs, useInvalidateCashbook } from './shared';

interface CategoryForm {
  name: string;
  code: string;
  type: EntryType;
}

function CategoryModal({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const invalidate = useInvalidateCashbook();
  const form = useForm<CategoryForm>({
    initialValues: { name: '', code: '', type: 'EXPENSE' },
    validate: {
      name: (v) => (!v.trim() ? 'Enter the name' : v.trim().length > 100 ? 'At most 100 characters' : null),
      code: (v) => (!v.trim() ? 'Enter a short code, e.g. EXP-FUEL' : v.trim().length > 40 ? 'At most 40 characters' : null),
    },
  });
  const { save, close } = useModalSave({
    save: (v: CategoryForm) => cashbookApi.createCategory({ name: v.name.trim(), code: v.code.trim().toUpperCase(), type: v.type }),
    successMessage: (c) => `${c.name} has been created.`,
    refresh: invalidate,
    onClose: () => {
      form.reset();
      onClose();
    },
  });
  return (
    <Modal opened={opened} onClose={close} title="New category">
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <SegmentedControl
            data={[
              { value: 'INCOME', label: 'Income' },
              { value: 'EXPENSE', label: 'Expense' },
            ]}
            {...form.getInputProps('type')}
          />
          <TextInput label="Name" placeholder="Fuel & Transport" withAsterisk data-autofocus {...form.getInputProps('name')} />
          <TextInput
            label="Code"
            placeholder="EXP-FUEL"
            withAsterisk
            {...form.getInputProps('code')}
            onChange={(e) => form.setFieldValue('code', e.currentTarget.value.toUpperCase())}
          />
          <Text size="xs" c="dimmed">
            Categories cannot be renamed or removed later; the code must be unique.
          </Text>
          <FormActions onCancel={close} submitLabel="Create category" pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

export default function CategoriesPage() {
  const categories = useQuery({ queryKey: cashbookKeys.categories, queryFn: ({ signal }) => cashbookApi.categories(signal) });
  const [creating, setCreating] = useState(false);
  const columns: Column<CashbookCategory>[] = [
    {
      key: 'name',
      header: 'Category',
      sortValue: (c) => c.name,
      render: (c) => (
        <Group gap={6}>
          <Text size="sm" fw={600}>
            {c.name}
          </Text>
          {c.is_system && (
            <Badge size="xs" variant="light" color="grape">
              System
            </Badge>
          )}
        </Group>
      ),
    },
    { key: 'code', header: 'Code', sortValue: (c) => c.code, render: (c) => <Badge variant="default" radius="sm">{c.code}</Badge> },
    {
      key: 'type',
      header: 'Type',
      sortValue: (c) => c.type,
      render: (c) => (
        <Badge variant="light" color={c.type === 'INCOME' ? 'teal' : 'red'}>
          {c.type === 'INCOME' ? 'Income' : 'Expense'}
        </Badge>
      ),
    },
  ];
  return (
    <>
      <PageHeader title="Cashbook Categories" description="What money is received for and spent on. System categories hold the entries the system writes itself." />
      <CashbookTabs />
      <DataTable
        testId="cashbook-categories"
        rows={categories.data}
        columns={columns}
        rowKey={(c) => c.id}
        loading={categories.isPending}
        error={categories.error}
        onRetry={() => void categories.refetch()}
        searchText={(c) => `${c.name} ${c.code}`}
        searchPlaceholder="Search by name or code"
        emptyTitle="No categories yet"
        initialSort={{ key: 'type', direction: 'asc' }}
        toolbar={
          <Button leftSection={<IconPlus size={16} />} onClick={() => setCreating(true)}>
            New category
          </Button>
        }
      />
      <CategoryModal opened={creating} onClose={() => setCreating(false)} />
    </>
  );
}
