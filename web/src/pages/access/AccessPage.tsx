import { Tabs } from '@mantine/core';
import { IconKey, IconShieldCheck, IconUsers } from '@tabler/icons-react';
import { useSearchParams } from 'react-router';
import { PageHeader } from '../../components/states';
import { PermissionsTab } from './PermissionsTab';
import { RolesTab } from './RolesTab';
import { UsersTab } from './UsersTab';

const TABS = ['users', 'roles', 'permissions'] as const;

export default function AccessPage() {
  const [params, setParams] = useSearchParams();
  const raw = params.get('tab');
  const tab = TABS.find((t) => t === raw) ?? 'users';
  return (
    <>
      <PageHeader
        title="Users, Roles & Permissions"
        description="Who may sign in, and what each role may see and do."
      />
      <Tabs
        value={tab}
        onChange={(v) => setParams(v && v !== 'users' ? { tab: v } : {}, { replace: true })}
        keepMounted={false}
      >
        <Tabs.List mb="md">
          <Tabs.Tab value="users" leftSection={<IconUsers size={16} />}>
            Users
          </Tabs.Tab>
          <Tabs.Tab value="roles" leftSection={<IconShieldCheck size={16} />}>
            Roles
          </Tabs.Tab>
          <Tabs.Tab value="permissions" leftSection={<IconKey size={16} />}>
            Permissions
          </Tabs.Tab>
        </Tabs.List>
        <Tabs.Panel value="users">
          <UsersTab />
        </Tabs.Panel>
        <Tabs.Panel value="roles">
          <RolesTab />
        </Tabs.Panel>
        <Tabs.Panel value="permissions">
          <PermissionsTab />
        </Tabs.Panel>
      </Tabs>
    </>
  );
}
