import { Button, Group, Modal, Stack, Switch, Text, TextInput, Textarea } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useQuery } from '@tanstack/react-query';
import { IconPlus } from '@tabler/icons-react';
import { useState } from 'react';
import { Link } from 'react-router';
import { purchasingApi, purchasingKeys, type Supplier } from '../../api/purchasing';
import { useSession } from '../../auth/session';
import { useConfirmedAction } from '../../components/confirm';
import { DataTable, type Column } from '../../components/DataTable';
import { FormActions, ServerError, useModalSave } from '../../components/modalForm';
import { PageHeader } from '../../components/states';
import { MANAGE_ITEMS, StatusBadge, useInvalidatePurchasing } from './shared';

interface SupplierForm {
  name: string;
  contact_name: string;
  contact_email: string;
  contact_phone: string;
  address: string;
}

const EMPTY: SupplierForm = { name: '', contact_name: '', contact_email: '', contact_phone: '', address: '' };

function SupplierModal({ editing, opened, onClose }: { editing: Supplier | null; opened: boolean; onClose: () => void }) {
  const invalidate = useInvalidatePurchasing();
  const form = useForm<SupplierForm>({
    initialValues: EMPTY,
    validate: {
      name: (v) => (!v.trim() ? 'Enter the supplier name' : v.trim().length > 120 ? 'At most 120 characters' : null),
      contact_name: (v) => (v.trim().length > 100 ? 'At most 100 characters' : null),
      contact_email: (v) => (v.trim().length > 100 ? 'At most 100 characters' : null),
      contact_phone: (v) => (v.trim().length > 40 ? 'At most 40 characters' : null),
    },
  });
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  const key = opened ? (editing?.id ?? 'new') : null;
  if (key !== loadedFor) {
    setLoadedFor(key);
    form.setValues(editing ? { name: editing.name, contact_name: editing.contact_name, contact_email: editing.contact_email, contact_phone: editing.contact_phone, address: editing.address } : EMPTY);
    form.clearErrors();
  }
  const { save, close } = useModalSave({
    save: (v: SupplierForm) => {
      const body = {
        name: v.name.trim(),
        contact_name: v.contact_name.trim(),
        contact_email: v.contact_email.trim(),
        contact_phone: v.contact_phone.trim(),
        address: v.address.trim(),
      };
      return editing ? purchasingApi.updateSupplier(editing.id, body) : purchasingApi.createSupplier(body);
    },
    successMessage: (s) => (editing ? `${s.name} has been saved.` : `${s.name} has been added.`),
    refresh: invalidate,
    onClose: () => {
      setLoadedFor(null);
      onClose();
    },
  });
  return (
    <Modal opened={opened} onClose={close} title={editing ? `Edit ${editing.name}` : 'New supplier'}>
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <TextInput label="Name" withAsterisk data-autofocus {...form.getInputProps('name')} />
          <Group grow align="flex-start">
            <TextInput label="Contact person" {...form.getInputProps('contact_name')} />
            <TextInput label="Phone" {...form.getInputProps('contact_phone')} />
          </Group>
          <TextInput label="E-mail" type="email" {...form.getInputProps('contact_email')} />
          <Textarea label="Address" autosize minRows={2} {...form.getInputProps('address')} />
          <FormActions onCancel={close} submitLabel={editing ? 'Save supplier' : 'Add supplier'} pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

export default function SuppliersPage() {
  const { can } = useSession();
  const manage = can(MANAGE_ITEMS);
  const [inactive, setInactive] = useState(false);
  const invalidate = useInvalidatePurchasing();
  const suppliers = useQuery({ queryKey: purchasingKeys.suppliers(inactive), queryFn: ({ signal }) => purchasingApi.suppliers(inactive, signal) });
  const [editing, setEditing] = useState<{ supplier: Supplier | null } | null>(null);
  const deactivate = useConfirmedAction<Supplier>({
    confirm: (s) => ({
      title: `Deactivate ${s.name}?`,
      message: `${s.name} will no longer be offered for new orders. Its orders and bills stay as they are.`,
      confirmLabel: 'Deactivate',
    }),
    run: (s) => purchasingApi.deleteSupplier(s.id),
    successMessage: (s) => `${s.name} has been deactivated.`,
    failureTitle: 'Supplier not deactivated',
    refresh: invalidate,
  });

  const columns: Column<Supplier>[] = [
    { key: 'name', header: 'Supplier', sortValue: (s) => s.name, render: (s) => <Text fw={600} size="sm">{s.name}</Text> },
    { key: 'contact', header: 'Contact', render: (s) => [s.contact_name, s.contact_phone, s.contact_email].filter(Boolean).join(' · ') || '—' },
    { key: 'address', header: 'Address', render: (s) => s.address || '—' },
    { key: 'status', header: 'Status', render: (s) => <StatusBadge status={s.is_active ? 'APPROVED' : 'VOIDED'} /> },
    {
      key: 'actions',
      header: '',
      align: 'right',
      render: (s) =>
        manage && (
          <Group gap={4} justify="flex-end" wrap="nowrap">
            <Button size="compact-sm" variant="light" onClick={() => setEditing({ supplier: s })} aria-label={`Edit ${s.name}`}>
              Edit
            </Button>
            {s.is_active && (
              <Button size="compact-sm" variant="subtle" color="red" onClick={() => deactivate(s)} aria-label={`Deactivate ${s.name}`}>
                Deactivate
              </Button>
            )}
          </Group>
        ),
    },
  ];

  return (
    <>
      <PageHeader
        title="Suppliers"
        description="Who the hotel buys from."
        actions={
          <>
            <Button component={Link} to="/dashboard/purchases" variant="default">
              Purchases
            </Button>
            {manage && (
              <Button leftSection={<IconPlus size={16} />} onClick={() => setEditing({ supplier: null })}>
                New supplier
              </Button>
            )}
          </>
        }
      />
      <DataTable
        testId="suppliers-table"
        rows={suppliers.data}
        columns={columns}
        rowKey={(s) => s.id}
        loading={suppliers.isPending}
        error={suppliers.error}
        onRetry={() => void suppliers.refetch()}
        searchText={(s) => `${s.name} ${s.contact_name} ${s.contact_phone} ${s.contact_email}`}
        searchPlaceholder="Search suppliers"
        emptyTitle="No suppliers"
        emptyHint={manage ? 'Add the first supplier.' : undefined}
        toolbar={<Switch label="Show deactivated" checked={inactive} onChange={(e) => setInactive(e.currentTarget.checked)} />}
      />
      <SupplierModal editing={editing?.supplier ?? null} opened={editing !== null} onClose={() => setEditing(null)} />
    </>
  );
}
