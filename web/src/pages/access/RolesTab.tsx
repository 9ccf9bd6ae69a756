import {
  ActionIcon,
  Badge,
  Button,
  Checkbox,
  Code,
  Group,
  Modal,
  Paper,
  ScrollArea,
  SimpleGrid,
  Stack,
  Text,
  TextInput,
  Textarea,
  Tooltip,
} from '@mantine/core';
import { useForm } from '@mantine/form';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { IconPencil, IconPlus, IconSearch, IconTrash } from '@tabler/icons-react';
import { useMemo, useState } from 'react';
import { access } from '../../api/endpoints';
import type { Permission, Role } from '../../api/types';
import { useSession } from '../../auth/session';
import { confirmDestructive, useConfirmedAction } from '../../components/confirm';
import { useGuardedClose } from '../../components/discardGuard';
import { DataTable, type Column } from '../../components/DataTable';
import { FormActions, ServerError, useModalSave } from '../../components/modalForm';
import { formatDate } from '../../lib/format';
import { areaOf, groupByArea } from './areas';
import { afterRoleEdit, lostCodes, permissionsOfRoles, selfDemotionMessage } from './selfAccess';
import { ROLES_KEY, USERS_KEY } from './UsersTab';

// Role names differ by more than letter case: "front desk" beside "Front Desk" would be two roles
// nobody can tell apart in a list.
export function sameRoleName(a: string, b: string): boolean {
  return a.trim().toLocaleLowerCase('en') === b.trim().toLocaleLowerCase('en');
}

export const PERMISSIONS_KEY = ['access', 'permissions'] as const;

function PermissionPicker({ catalogue, value, onChange }: {
  catalogue: Permission[];
  value: string[];
  onChange: (keys: string[]) => void;
}) {
  const [filter, setFilter] = useState('');
  const selected = new Set(value);
  const q = filter.trim().toLowerCase();
  const shown = q
    ? catalogue.filter((p) => p.key.includes(q) || (p.description ?? '').toLowerCase().includes(q))
    : catalogue;
  const areas = groupByArea(shown);

  const setMany = (keys: string[], on: boolean) => {
    const next = new Set(selected);
    for (const k of keys) {
      if (on) next.add(k);
      else next.delete(k);
    }
    onChange(catalogue.map((p) => p.key).filter((k) => next.has(k)));
  };

  return (
    <Stack gap="xs">
      <Group justify="space-between">
        <Text size="sm" fw={500}>
          Permissions <Badge variant="light" size="sm">{selected.size} chosen</Badge>
        </Text>
        <TextInput
          size="xs"
          placeholder="Filter permissions"
          aria-label="Filter permissions"
          leftSection={<IconSearch size={14} />}
          value={filter}
          onChange={(e) => setFilter(e.currentTarget.value)}
          w={220}
        />
      </Group>
      <ScrollArea.Autosize mah={420} type="auto">
        <Stack gap="sm" pr="sm">
          {areas.map((area) => {
            const keys = area.permissions.map((p) => p.key);
            const count = keys.filter((k) => selected.has(k)).length;
            return (
              <Paper key={area.area} withBorder p="sm">
                <Checkbox
                  label={<Text fw={600}>{area.label}</Text>}
                  checked={count === keys.length}
                  indeterminate={count > 0 && count < keys.length}
                  onChange={(e) => setMany(keys, e.currentTarget.checked)}
                  mb="xs"
                />
                <SimpleGrid cols={{ base: 1, md: 2 }} spacing="xs" verticalSpacing={6} pl="lg">
                  {area.permissions.map((p) => (
                    <Checkbox
                      key={p.key}
                      checked={selected.has(p.key)}
                      onChange={(e) => setMany([p.key], e.currentTarget.checked)}
                      label={<Code>{p.key}</Code>}
                      description={p.description}
                    />
                  ))}
                </SimpleGrid>
              </Paper>
            );
          })}
          {areas.length === 0 && (
            <Text c="dimmed" size="sm">
              No permission matches.
            </Text>
          )}
        </Stack>
      </ScrollArea.Autosize>
    </Stack>
  );
}

function RoleModal({ role, opened, onClose, catalogue, others }: {
  role: Role | null;
  opened: boolean;
  onClose: () => void;
  catalogue: Permission[];
  others: Role[];
}) {
  const queryClient = useQueryClient();
  const { user: me } = useSession();
  const form = useForm({
    initialValues: { name: '', description: '', permission_keys: [] as string[] },
    validate: {
      name: (v) => {
        if (!v.trim()) return 'Enter the role name';
        const clash = others.find((r) => r.id !== role?.id && sameRoleName(r.name, v));
        return clash ? `A role named “${clash.name}” already exists (names are compared without regard to case)` : null;
      },
    },
  });
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  const identity = opened ? (role ? `r${role.id}` : 'new') : null;
  if (identity !== loadedFor) {
    setLoadedFor(identity);
    form.setValues({
      name: role?.name ?? '',
      description: role?.description ?? '',
      permission_keys: (role?.permissions ?? []).map((p) => p.key),
    });
    form.resetDirty({
      name: role?.name ?? '',
      description: role?.description ?? '',
      permission_keys: (role?.permissions ?? []).map((p) => p.key),
    });
  }

  const { save, close } = useModalSave({
    save: (v: typeof form.values) => {
      const body = { name: v.name.trim(), description: v.description.trim(), permission_keys: v.permission_keys };
      return role ? access.updateRole(role.id, body).then(() => undefined) : access.createRole(body).then(() => undefined);
    },
    successMessage: () => (role ? 'The role has been updated.' : 'The role has been created.'),
    refresh: async () => {
      await queryClient.invalidateQueries({ queryKey: ROLES_KEY });
      await queryClient.invalidateQueries({ queryKey: USERS_KEY });
    },
    onClose,
  });

  const guardedClose = useGuardedClose(opened && form.isDirty(), close);
  const submit = form.onSubmit((v) => {
    const mine = me.roles ?? [];
    if (role && mine.some((r) => r.id === role.id)) {
      const lost = lostCodes(permissionsOfRoles(mine), afterRoleEdit(mine, role.id, v.permission_keys));
      if (lost.length > 0) {
        confirmDestructive({
          title: 'Remove your own access?',
          message: selfDemotionMessage(lost),
          confirmLabel: 'Remove my access',
          onConfirm: () => save.mutate(v),
        });
        return;
      }
    }
    save.mutate(v);
  });

  return (
    <Modal opened={opened} onClose={guardedClose} title={role ? `Edit role “${role.name}”` : 'New role'} size="xl">
      <form onSubmit={submit} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <SimpleGrid cols={{ base: 1, sm: 2 }}>
            <TextInput label="Name" withAsterisk data-autofocus {...form.getInputProps('name')} />
            <Textarea label="Description" autosize minRows={1} {...form.getInputProps('description')} />
          </SimpleGrid>
          <PermissionPicker
            catalogue={catalogue}
            value={form.values.permission_keys}
            onChange={(keys) => form.setFieldValue('permission_keys', keys)}
          />
          <FormActions onCancel={guardedClose} submitLabel={role ? 'Save' : 'Create role'} pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

export function RolesTab() {
  const { can } = useSession();
  const queryClient = useQueryClient();
  const roles = useQuery({ queryKey: ROLES_KEY, queryFn: access.roles });
  const permissions = useQuery({ queryKey: PERMISSIONS_KEY, queryFn: access.permissions });
  const [editing, setEditing] = useState<Role | null>(null);
  const [open, setOpen] = useState(false);
  const canManage = can('roles:create');
  const catalogue = useMemo(() => permissions.data?.permissions ?? [], [permissions.data]);

  const askDelete = useConfirmedAction({
    confirm: (r: Role) => ({
      title: 'Delete role',
      message: `Delete the role “${r.name}”? A role still given to a user cannot be deleted.`,
      confirmLabel: 'Delete role',
    }),
    run: (r) => access.deleteRole(r.id),
    successMessage: (r) => `The role “${r.name}” has been deleted.`,
    failureTitle: 'Could not delete the role',
    refresh: () => queryClient.invalidateQueries({ queryKey: ROLES_KEY }),
  });

  const columns: Column<Role>[] = [
    {
      key: 'name',
      header: 'Role',
      sortValue: (r) => r.name,
      render: (r) => (
        <Text size="sm" fw={600}>
          {r.name}
        </Text>
      ),
    },
    { key: 'description', header: 'Description', render: (r) => r.description || '—' },
    {
      key: 'permissions',
      header: 'Permissions',
      sortValue: (r) => r.permissions?.length ?? 0,
      render: (r) => {
        const areas = [...new Set((r.permissions ?? []).map((p) => areaOf(p.key).label))];
        return (
          <Tooltip label={areas.join(', ') || 'None'} multiline maw={320} disabled={areas.length === 0}>
            <Badge variant="light">{r.permissions?.length ?? 0}</Badge>
          </Tooltip>
        );
      },
    },
    { key: 'created', header: 'Created', sortValue: (r) => r.created_at ?? '', render: (r) => formatDate(r.created_at) },
  ];
  if (canManage) {
    columns.push({
      key: 'actions',
      header: '',
      align: 'right',
      render: (r) => (
        <Group gap={4} justify="flex-end" wrap="nowrap">
          <Tooltip label="Edit">
            <ActionIcon
              variant="subtle"
              aria-label={`Edit ${r.name}`}
              onClick={() => {
                setEditing(r);
                setOpen(true);
              }}
            >
              <IconPencil size={18} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label="Delete">
            <ActionIcon variant="subtle" color="red" aria-label={`Delete ${r.name}`} onClick={() => askDelete(r)}>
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
        testId="roles-table"
        rows={roles.data?.roles}
        columns={columns}
        rowKey={(r) => r.id}
        loading={roles.isPending}
        error={roles.error}
        onRetry={() => void roles.refetch()}
        searchText={(r) => `${r.name} ${r.description} ${(r.permissions ?? []).map((p) => p.key).join(' ')}`}
        searchPlaceholder="Search roles or permission codes"
        emptyTitle="No roles yet"
        initialSort={{ key: 'name', direction: 'asc' }}
        toolbar={
          canManage && (
            <Button
              leftSection={<IconPlus size={16} />}
              onClick={() => {
                setEditing(null);
                setOpen(true);
              }}
            >
              New role
            </Button>
          )
        }
      />
      <RoleModal
        role={editing}
        opened={open}
        onClose={() => setOpen(false)}
        catalogue={catalogue}
        others={roles.data?.roles ?? []}
      />
    </>
  );
}
