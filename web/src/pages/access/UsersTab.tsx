import {
  ActionIcon,
  Avatar,
  Badge,
  Button,
  Code,
  CopyButton,
  Group,
  Menu,
  Modal,
  MultiSelect,
  Stack,
  Text,
  TextInput,
  Tooltip,
} from '@mantine/core';
import { useForm } from '@mantine/form';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconCheck, IconCopy, IconDotsVertical, IconKey, IconPencil, IconTrash, IconUserPlus } from '@tabler/icons-react';
import { useState } from 'react';
import { access } from '../../api/endpoints';
import type { Role, User } from '../../api/types';
import { useSession } from '../../auth/session';
import { confirmDestructive, fromMenu, useConfirmedAction } from '../../components/confirm';
import { useGuardedClose } from '../../components/discardGuard';
import { DataTable, type Column } from '../../components/DataTable';
import { FormActions, ServerError, useModalSave } from '../../components/modalForm';
import { formatDate } from '../../lib/format';
import { toastError, toastSuccess } from '../../lib/toast';
import { lostCodes, permissionsOfRoles, selfDemotionMessage } from './selfAccess';

export const USERS_KEY = ['access', 'users'] as const;
export const ROLES_KEY = ['access', 'roles'] as const;

const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function roleOptions(roles: Role[] | undefined) {
  return (roles ?? []).map((r) => ({ value: String(r.id), label: r.name }));
}

function OnboardModal({ opened, onClose, roles, onDone }: {
  opened: boolean;
  onClose: () => void;
  roles: Role[] | undefined;
  onDone: (user: User, tempPassword: string) => void;
}) {
  const queryClient = useQueryClient();
  const form = useForm({
    initialValues: { email: '', name: '', phone: '', role_ids: [] as string[] },
    validate: {
      email: (v) => (EMAIL_RE.test(v.trim()) ? null : 'Enter a valid e-mail address'),
      name: (v) => (v.trim() ? null : 'Enter the name'),
      role_ids: (v) => (v.length > 0 ? null : 'Choose at least one role'),
    },
  });
  const onboard = useMutation({
    mutationFn: (v: typeof form.values) =>
      access.onboard({
        email: v.email.trim(),
        name: v.name.trim(),
        phone: v.phone.trim(),
        role_ids: v.role_ids.map(Number),
      }),
    onSuccess: async (r) => {
      await queryClient.invalidateQueries({ queryKey: USERS_KEY });
      form.reset();
      onDone(r.user, r.temp_password);
    },
  });
  const close = useGuardedClose(opened && form.isDirty(), () => {
    onboard.reset();
    form.reset();
    onClose();
  });
  return (
    <Modal opened={opened} onClose={close} title="Onboard a user" size="md">
      <form onSubmit={form.onSubmit((v) => onboard.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={onboard} />
          <TextInput label="E-mail" type="email" withAsterisk data-autofocus {...form.getInputProps('email')} />
          <TextInput label="Name" withAsterisk {...form.getInputProps('name')} />
          <TextInput label="Phone" {...form.getInputProps('phone')} />
          <MultiSelect
            label="Roles"
            withAsterisk
            data={roleOptions(roles)}
            searchable
            placeholder="Choose roles"
            comboboxProps={{ withinPortal: true }}
            {...form.getInputProps('role_ids')}
          />
          <Text size="xs" c="dimmed">
            A temporary password is created and shown once. The user must choose a new one at first sign-in.
          </Text>
          <FormActions onCancel={close} submitLabel="Onboard" pending={onboard.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

export interface OneTimePassword {
  user: User;
  password: string;
  title: string;
}

// A temporary password is shown once: the dialog stays until "Done", whatever else is pressed.
function TempPasswordModal({ shown, onClose }: { shown: OneTimePassword | null; onClose: () => void }) {
  return (
    <Modal
      opened={shown !== null}
      onClose={() => {}}
      title={shown?.title ?? 'Temporary password'}
      closeOnClickOutside={false}
      closeOnEscape={false}
      withCloseButton={false}
    >
      {shown && (
        <Stack>
          <Text size="sm">
            Hand this temporary password to <b>{shown.user.name}</b> ({shown.user.email}). It is shown only now.
          </Text>
          <Group gap="xs" wrap="nowrap">
            <Code block fz="lg" style={{ flex: 1 }} data-testid="temp-password">
              {shown.password}
            </Code>
            <CopyButton value={shown.password}>
              {({ copied, copy }) => (
                <Tooltip label={copied ? 'Copied' : 'Copy'}>
                  <ActionIcon variant="light" size="lg" onClick={copy} aria-label="Copy password">
                    {copied ? <IconCheck size={18} /> : <IconCopy size={18} />}
                  </ActionIcon>
                </Tooltip>
              )}
            </CopyButton>
          </Group>
          <Group justify="flex-end">
            <Button onClick={onClose} data-autofocus>
              Done
            </Button>
          </Group>
        </Stack>
      )}
    </Modal>
  );
}

function EditUserModal({ user, onClose, roles }: { user: User | null; onClose: () => void; roles: Role[] | undefined }) {
  const { can, user: me } = useSession();
  const queryClient = useQueryClient();
  const canEdit = can('users:create');
  const canAssign = can('users:assign_role');
  const form = useForm({
    initialValues: { name: '', phone: '', role_ids: [] as string[] },
    validate: {
      name: (v) => (v.trim() ? null : 'Enter the name'),
      role_ids: (v) => (v.length > 0 ? null : 'A user keeps at least one role'),
    },
  });
  const [loadedFor, setLoadedFor] = useState<number | null>(null);
  if (user && loadedFor !== user.id) {
    setLoadedFor(user.id);
    form.setValues({
      name: user.name,
      phone: user.phone ?? '',
      role_ids: (user.roles ?? []).map((r) => String(r.id)),
    });
    form.resetDirty();
  }

  const { save, close } = useModalSave({
    save: async (v: typeof form.values) => {
      if (!user) return;
      if (canEdit && (v.name.trim() !== user.name || v.phone.trim() !== (user.phone ?? ''))) {
        await access.updateUser(user.id, { name: v.name.trim(), phone: v.phone.trim() });
      }
      if (canAssign) {
        const before = new Set((user.roles ?? []).map((r) => r.id));
        const after = new Set(v.role_ids.map(Number));
        // Add before removing, so the user never drops to zero roles on the way.
        for (const id of after) if (!before.has(id)) await access.assignRole(user.id, id);
        for (const id of before) if (!after.has(id)) await access.removeRole(user.id, id);
      }
    },
    successMessage: () => 'The user has been updated.',
    refresh: () => queryClient.invalidateQueries({ queryKey: USERS_KEY }),
    onClose: () => {
      setLoadedFor(null);
      onClose();
    },
  });

  const guardedClose = useGuardedClose(user !== null && form.isDirty(), close);
  // Taking away one's own right to this screen is asked about first: nobody may be left able to
  // give it back.
  const submit = form.onSubmit((v) => {
    if (user && user.id === me.id && canAssign) {
      const chosen = new Set(v.role_ids.map(Number));
      const lost = lostCodes(
        permissionsOfRoles(user.roles ?? []),
        permissionsOfRoles((roles ?? []).filter((r) => chosen.has(r.id))),
      );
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
    <Modal opened={user !== null} onClose={guardedClose} title="Edit user">
      <form onSubmit={submit} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <TextInput label="E-mail" value={user?.email ?? ''} disabled />
          <TextInput label="Name" withAsterisk disabled={!canEdit} data-autofocus {...form.getInputProps('name')} />
          <TextInput label="Phone" disabled={!canEdit} {...form.getInputProps('phone')} />
          <MultiSelect
            label="Roles"
            data={roleOptions(roles)}
            disabled={!canAssign}
            searchable
            {...form.getInputProps('role_ids')}
          />
          <FormActions onCancel={guardedClose} submitLabel="Save" pending={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

export function UsersTab() {
  const { can, user: me } = useSession();
  const queryClient = useQueryClient();
  const users = useQuery({ queryKey: USERS_KEY, queryFn: access.users });
  const roles = useQuery({ queryKey: ROLES_KEY, queryFn: access.roles });
  const [onboarding, setOnboarding] = useState(false);
  const [shown, setShown] = useState<OneTimePassword | null>(null);
  const [editing, setEditing] = useState<User | null>(null);

  const askDelete = useConfirmedAction({
    confirm: (u: User) => ({
      title: 'Delete user',
      message: `Delete ${u.name} (${u.email})? They are signed out and can no longer sign in.`,
      confirmLabel: 'Delete user',
    }),
    run: (u) => access.deleteUser(u.id),
    successMessage: (u) => `${u.name} has been deleted.`,
    failureTitle: 'Could not delete the user',
    refresh: () => queryClient.invalidateQueries({ queryKey: USERS_KEY }),
  });

  const resetPassword = useMutation({
    mutationFn: (u: User) => access.resetPassword(u.id),
    onSuccess: (r, u) => {
      setShown({ user: u, password: r.temporary_password, title: 'Password reset' });
      void queryClient.invalidateQueries({ queryKey: USERS_KEY });
    },
    onError: (e) => toastError(e, 'Could not reset the password'),
  });
  const askReset = (u: User) =>
    confirmDestructive({
      title: 'Reset password',
      message: `Give ${u.name} (${u.email}) a new temporary password? The current password stops working and they must choose a new one at the next sign-in.`,
      confirmLabel: 'Reset password',
      onConfirm: () => {
        if (!resetPassword.isPending) resetPassword.mutate(u);
      },
    });

  const canCreate = can('users:create');
  const canChange = canCreate || can('users:assign_role');

  const columns: Column<User>[] = [
    {
      key: 'name',
      header: 'Name',
      sortValue: (u) => u.name,
      render: (u) => (
        <Group gap="sm" wrap="nowrap">
          <Avatar radius="xl" size={32} color="brand">
            {u.name.slice(0, 1).toUpperCase()}
          </Avatar>
          <div>
            <Text size="sm" fw={600}>
              {u.name}
            </Text>
            <Text size="xs" c="dimmed">
              {u.email}
            </Text>
          </div>
        </Group>
      ),
    },
    { key: 'phone', header: 'Phone', sortValue: (u) => u.phone ?? '', render: (u) => u.phone || '—' },
    {
      key: 'roles',
      header: 'Roles',
      render: (u) => (
        <Group gap={4}>
          {(u.roles ?? []).map((r) => (
            <Badge key={r.id} variant="light" size="sm" tt="none">
              {r.name}
            </Badge>
          ))}
        </Group>
      ),
    },
    {
      key: 'status',
      header: 'Status',
      sortValue: (u) => (u.password_change_required ? 1 : 0),
      render: (u) =>
        u.password_change_required ? (
          <Badge color="yellow" variant="light">
            Must change password
          </Badge>
        ) : (
          <Badge color="green" variant="light">
            Active
          </Badge>
        ),
    },
    { key: 'created', header: 'Created', sortValue: (u) => u.created_at ?? '', render: (u) => formatDate(u.created_at) },
  ];
  if (canChange) {
    columns.push({
      key: 'actions',
      header: '',
      align: 'right',
      render: (u) => (
        <Group gap={4} justify="flex-end" wrap="nowrap">
          <Tooltip label="Edit">
            <ActionIcon variant="subtle" onClick={() => setEditing(u)} aria-label={`Edit ${u.name}`}>
              <IconPencil size={18} />
            </ActionIcon>
          </Tooltip>
          {canCreate && u.id !== me.id && (
            <Tooltip label="Delete">
              <ActionIcon variant="subtle" color="red" aria-label={`Delete ${u.name}`} onClick={() => askDelete(u)}>
                <IconTrash size={18} />
              </ActionIcon>
            </Tooltip>
          )}
          {canCreate && u.id !== me.id && (
            <Menu position="bottom-end" withinPortal>
              <Menu.Target>
                <ActionIcon variant="subtle" color="gray" aria-label={`More for ${u.name}`}>
                  <IconDotsVertical size={18} />
                </ActionIcon>
              </Menu.Target>
              <Menu.Dropdown>
                <Menu.Item leftSection={<IconKey size={16} />} onClick={fromMenu(() => askReset(u))}>
                  Reset password
                </Menu.Item>
              </Menu.Dropdown>
            </Menu>
          )}
        </Group>
      ),
    });
  }

  return (
    <>
      <DataTable
        testId="users-table"
        rows={users.data?.users}
        columns={columns}
        rowKey={(u) => u.id}
        loading={users.isPending}
        error={users.error}
        onRetry={() => void users.refetch()}
        searchText={(u) => `${u.name} ${u.email} ${u.phone ?? ''} ${(u.roles ?? []).map((r) => r.name).join(' ')}`}
        searchPlaceholder="Search by name, e-mail, phone or role"
        emptyTitle="No users yet"
        emptyHint="Onboard the first member of staff."
        initialSort={{ key: 'name', direction: 'asc' }}
        toolbar={
          canCreate && (
            <Button leftSection={<IconUserPlus size={16} />} onClick={() => setOnboarding(true)}>
              Onboard user
            </Button>
          )
        }
      />
      <OnboardModal
        opened={onboarding}
        onClose={() => setOnboarding(false)}
        roles={roles.data?.roles}
        onDone={(user, password) => {
          setOnboarding(false);
          setShown({ user, password, title: 'User onboarded' });
          toastSuccess(`${user.name} has been onboarded.`);
        }}
      />
      <TempPasswordModal shown={shown} onClose={() => setShown(null)} />
      <EditUserModal user={editing} onClose={() => setEditing(null)} roles={roles.data?.roles} />
    </>
  );
}
