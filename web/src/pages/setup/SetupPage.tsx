import {
  Alert,
  Button,
  Checkbox,
  Code,
  CopyButton,
  Divider,
  Group,
  List,
  Loader,
  PasswordInput,
  Stack,
  Text,
  TextInput,
} from '@mantine/core';
import { useForm } from '@mantine/form';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconAlertCircle, IconShieldLock } from '@tabler/icons-react';
import { useEffect, useState, type ReactNode } from 'react';
import { Navigate, useNavigate } from 'react-router';
import { api } from '../../api/instance';
import { setupApi, type SetupResult } from '../../api/settings';
import { ME_KEY } from '../../auth/session';
import { FullPageLoader } from '../../components/states';
import { messageOf } from '../../lib/errors';
import { AuthLayout } from '../AuthLayout';
import { validateSetup, type SetupForm } from './form';

export const SETUP_STATUS_KEY = ['setup', 'status'] as const;

export function useSetupStatus() {
  return useQuery({
    queryKey: SETUP_STATUS_KEY,
    queryFn: ({ signal }) => setupApi.status(signal),
    retry: false,
    refetchOnWindowFocus: false,
    staleTime: Infinity,
  });
}

// The first page a browser opens: setup while the hotel has no account, the dashboard (or
// sign-in) afterwards. A server without setup routes answers an error, which means the same.
export function SetupGate() {
  const status = useSetupStatus();
  if (status.isPending) return <FullPageLoader />;
  if (status.data && !status.data.setup_complete) return <Navigate to="/setup" replace />;
  return <Navigate to="/dashboard" replace />;
}

// Wraps the sign-in page: a hotel that is not set up yet has nobody to sign in.
export function RedirectToSetupWhileNew({ children }: { children: ReactNode }) {
  const status = useSetupStatus();
  if (status.data && !status.data.setup_complete) return <Navigate to="/setup" replace />;
  return <>{children}</>;
}

function KeyBlock({ label, value, testId }: { label: string; value: string; testId: string }) {
  return (
    <Stack gap={4}>
      <Text size="sm" fw={600}>
        {label}
      </Text>
      <Group gap="xs" wrap="nowrap" align="stretch">
        <Code block fz="md" style={{ flex: 1, whiteSpace: 'pre-wrap', wordBreak: 'break-all' }} data-testid={testId}>
          {value}
        </Code>
        <CopyButton value={value}>
          {({ copied, copy }) => (
            <Button variant="light" onClick={copy} aria-label={`Copy the ${label.toLowerCase()}`}>
              {copied ? 'Copied' : 'Copy'}
            </Button>
          )}
        </CopyButton>
      </Group>
    </Stack>
  );
}

// The recovery key and the backup key, shown once. Leaving is possible only after the user has
// confirmed that both are stored.
function KeysStep({ result }: { result: SetupResult }) {
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const [stored, setStored] = useState(false);
  useEffect(() => {
    if (stored) return;
    const warn = (e: BeforeUnloadEvent) => {
      e.preventDefault();
    };
    window.addEventListener('beforeunload', warn);
    return () => window.removeEventListener('beforeunload', warn);
  }, [stored]);

  return (
    <Stack data-testid="setup-keys">
      <Alert color="green" icon={<IconShieldLock size={18} />} title="Your hotel is ready">
        Store these keys safely now. They are shown only this once.
      </Alert>
      <KeyBlock label="Recovery key" value={result.recovery_key} testId="recovery-key" />
      <Text size="xs" c="dimmed">
        With your e-mail address, the recovery key sets a new password if you forget yours.
      </Text>
      {result.backup_key && (
        <>
          <KeyBlock label="Backup key" value={result.backup_key} testId="backup-key" />
          <Text size="xs" c="dimmed">
            The backup key opens this hotel's backups. Without it a backup cannot be restored on another computer.
          </Text>
        </>
      )}
      <List size="sm" spacing={4}>
        <List.Item>Write the keys down or keep them in a password manager.</List.Item>
        <List.Item>Keep them apart from this computer, so a lost computer does not take them with it.</List.Item>
      </List>
      <Checkbox
        label="I have stored the recovery key and the backup key in a safe place"
        checked={stored}
        onChange={(e) => setStored(e.currentTarget.checked)}
      />
      <Button
        disabled={!stored}
        onClick={() => {
          queryClient.removeQueries({ queryKey: ME_KEY });
          queryClient.removeQueries({ queryKey: SETUP_STATUS_KEY });
          navigate('/dashboard', { replace: true });
        }}
      >
        Continue to the dashboard
      </Button>
    </Stack>
  );
}

function ClientModeSection() {
  const [address, setAddress] = useState('');
  const search = useMutation({ mutationFn: () => setupApi.mainComputers() });
  const choose = useMutation({ mutationFn: (url: string) => setupApi.clientMode(url) });

  if (choose.isSuccess) {
    return (
      <Alert color="blue" icon={<Loader size={16} />}>
        This computer restarts as a client of the main computer…
      </Alert>
    );
  }
  return (
    <Stack gap="sm">
      <Text size="sm" c="dimmed">
        The hotel already runs on another computer? Connect this one to it instead.
      </Text>
      {choose.isError && (
        <Alert color="red" icon={<IconAlertCircle size={18} />} role="alert">
          {messageOf(choose.error)}
        </Alert>
      )}
      <Group>
        <Button variant="default" loading={search.isPending} onClick={() => search.mutate()}>
          Find main computers
        </Button>
      </Group>
      {search.isError && <Text size="sm" c="red">{messageOf(search.error)}</Text>}
      {search.data && search.data.length === 0 && (
        <Text size="sm" c="dimmed">
          No main computer answered. Type its address below.
        </Text>
      )}
      {search.data?.map((m) => (
        <Group key={m.url} justify="space-between">
          <Text size="sm">
            {m.name} <Text span c="dimmed">({m.url})</Text>
          </Text>
          <Button size="xs" loading={choose.isPending} onClick={() => choose.mutate(m.url)}>
            Connect
          </Button>
        </Group>
      ))}
      <Group align="flex-end" wrap="nowrap">
        <TextInput
          style={{ flex: 1 }}
          label="Address of the main computer"
          placeholder="e.g. 192.168.1.10:8787"
          value={address}
          onChange={(e) => setAddress(e.currentTarget.value)}
        />
        <Button disabled={!address.trim()} loading={choose.isPending} onClick={() => choose.mutate(address)}>
          Connect
        </Button>
      </Group>
    </Stack>
  );
}

export function SetupPage() {
  const status = useSetupStatus();
  const [result, setResult] = useState<SetupResult | null>(null);
  const form = useForm<SetupForm>({
    mode: 'controlled',
    initialValues: { hotel_name: '', admin_name: '', email: '', phone: '', password: '', confirm_password: '' },
    validate: validateSetup,
  });
  const run = useMutation({
    mutationFn: (v: SetupForm) =>
      setupApi.run({
        hotel_name: v.hotel_name.trim(),
        admin: { name: v.admin_name.trim(), email: v.email.trim(), password: v.password, phone: v.phone.trim() },
      }),
    onSuccess: (r) => {
      // Signed in at once; the keys stay on screen until the user confirms they are stored.
      api.storeTokens(r.access_token, r.refresh_token);
      setResult(r);
    },
  });

  if (result) {
    return (
      <AuthLayout title="Store your keys" subtitle="One last step before you start.">
        <KeysStep result={result} />
      </AuthLayout>
    );
  }
  if (status.isPending) return <FullPageLoader />;
  if (!status.data || status.data.setup_complete) return <Navigate to="/login" replace />;

  return (
    <AuthLayout title="Set up your hotel" subtitle="Name the hotel and create the administrator account you will sign in with.">
      <form onSubmit={form.onSubmit((v) => run.mutate(v))} noValidate>
        <Stack>
          {run.isError && (
            <Alert color="red" icon={<IconAlertCircle size={18} />} role="alert">
              {messageOf(run.error, 'Setup failed')}
            </Alert>
          )}
          <TextInput label="Hotel name" placeholder="e.g. Lagoon Hotel" withAsterisk data-autofocus autoFocus {...form.getInputProps('hotel_name')} />
          <Divider label="Administrator" labelPosition="left" />
          <TextInput label="Your name" withAsterisk autoComplete="name" {...form.getInputProps('admin_name')} />
          <TextInput
            label="E-mail"
            description="Your login. It need not be a real address."
            withAsterisk
            type="email"
            autoComplete="username"
            {...form.getInputProps('email')}
          />
          <TextInput label="Phone" autoComplete="tel" {...form.getInputProps('phone')} />
          <PasswordInput label="Password" description="At least 8 characters." withAsterisk autoComplete="new-password" {...form.getInputProps('password')} />
          <PasswordInput label="Confirm password" withAsterisk autoComplete="new-password" {...form.getInputProps('confirm_password')} />
          <Button type="submit" loading={run.isPending} fullWidth mt="xs">
            Create hotel
          </Button>
          {status.data.client_mode_available && (
            <>
              <Divider label="or" labelPosition="center" />
              <ClientModeSection />
            </>
          )}
        </Stack>
      </form>
    </AuthLayout>
  );
}

export default SetupPage;
