import { Badge, Button, Code, Modal, Stack, TextInput } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconPlus } from '@tabler/icons-react';
import { useState } from 'react';
import { access } from '../../api/endpoints';
import type { Permission } from '../../api/types';
import { useSession } from '../../auth/session';
import { DataTable, type Column } from '../../components/DataTable';
import { FormActions, ServerError } from '../../components/modalForm';
import { formatDate } from '../../lib/format';
import { toastSuccess } from '../../lib/toast';
import { areaOf } from './areas';
import { PERMISSIONS_KEY } from './RolesTab';

function CreatePermissionModal({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const queryClient = useQueryClient();
  const form = useForm({
    initialValues: { key: '', description: '' },
    validate: {
      key: (v) => {
        const k = v.trim();
        if (!k) return 'Enter the permission code';
        if (/\s/.test(k)) return 'A code has no spaces, e.g. rooms:view';
        return null;
      },
    },
  });
  const create = useMutation({
    mutationFn: (v: typeof form.values) =>
      access.createPermission({ key: v.key.trim().toLowerCase(), description: v.description.trim() }),
    onSuccess: async (p) => {
      await queryClient.invalidateQueries({ queryKey: PERMISSIONS_KEY });
      toastSuccess(`The permission ${p.key} has been created.`);
      form.reset();
      close();
    },
  });
  const close = () => {
    create.reset();
    onClose();
  };
  return (
    <Modal opened={opened} onClose={close} title="New permission">
      <form onSubmit={form.onSubmit((v) => create.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={create} />
          <TextInput
            label="Code"
            description="Lower-case words separated by colons, e.g. reports:view"
            withAsterisk
            data-autofocus
            {...form.getInputProps('key')}
          />
          <TextInput label="Description" {...form.getInputProps('description')} />
          <FormActions onCancel={close} submitLabel="Create" pending={create.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

export function PermissionsTab() {
  const { can } = useSession();
  const permissions = useQuery({ queryKey: PERMISSIONS_KEY, queryFn: access.permissions });
  const [open, setOpen] = useState(false);

  const columns: Column<Permission>[] = [
    { key: 'key', header: 'Code', sortValue: (p) => p.key, render: (p) => <Code>{p.key}</Code> },
    {
      key: 'area',
      header: 'Area',
      sortValue: (p) => areaOf(p.key).label,
      render: (p) => (
        <Badge variant="light" color="gray">
          {areaOf(p.key).label}
        </Badge>
      ),
    },
    { key: 'description', header: 'Description', sortValue: (p) => p.description ?? '', render: (p) => p.description || '—' },
    { key: 'created', header: 'Created', sortValue: (p) => p.created_at ?? '', render: (p) => formatDate(p.created_at) },
  ];

  return (
    <>
      <DataTable
        testId="permissions-table"
        rows={permissions.data?.permissions}
        columns={columns}
        rowKey={(p) => p.id}
        loading={permissions.isPending}
        error={permissions.error}
        onRetry={() => void permissions.refetch()}
        searchText={(p) => `${p.key} ${p.description ?? ''} ${areaOf(p.key).label}`}
        searchPlaceholder="Search codes or descriptions"
        emptyTitle="No permissions"
        toolbar={
          can('permissions:create') && (
            <Button leftSection={<IconPlus size={16} />} onClick={() => setOpen(true)}>
              New permission
            </Button>
          )
        }
      />
      <CreatePermissionModal opened={open} onClose={() => setOpen(false)} />
    </>
  );
}
