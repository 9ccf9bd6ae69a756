import {
  Alert,
  Anchor,
  Button,
  Code,
  CopyButton,
  Group,
  PasswordInput,
  PinInput,
  Stack,
  Tabs,
  Text,
  TextInput,
} from '@mantine/core';
import { useForm } from '@mantine/form';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconAlertCircle, IconCircleCheck } from '@tabler/icons-react';
import { useState } from 'react';
import { Link, useNavigate } from 'react-router';
import { auth } from '../api/endpoints';
import { api } from '../api/instance';
import { ME_KEY } from '../auth/session';
import { messageOf } from '../lib/errors';
import { AuthLayout } from './AuthLayout';

const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const MIN_PASSWORD = 8;

// Recovery keys are accepted only by the main computer itself, which is where the page is then
// loaded from the loopback address.
function onMainComputer(): boolean {
  const h = window.location.hostname;
  return h === '127.0.0.1' || h === 'localhost' || h === '[::1]' || h === '::1';
}

function passwordRules(v: { new_password: string; confirm_password: string }) {
  return {
    new_password: v.new_password.length >= MIN_PASSWORD ? null : `At least ${MIN_PASSWORD} characters`,
    confirm_password: v.confirm_password === v.new_password ? null : 'The passwords do not match',
  };
}

function PinReset() {
  const [sentTo, setSentTo] = useState<string | null>(null);
  const [done, setDone] = useState(false);
  const requestForm = useForm({
    initialValues: { email: '' },
    validate: { email: (v) => (EMAIL_RE.test(v.trim()) ? null : 'Enter a valid e-mail address') },
  });
  const confirmForm = useForm({
    initialValues: { token: '', new_password: '', confirm_password: '' },
    validate: (v) => ({
      token: /^\d{6}$/.test(v.token) ? null : 'Enter the six-digit PIN from the e-mail',
      ...passwordRules(v),
    }),
  });
  const request = useMutation({
    mutationFn: (email: string) => auth.requestReset(email),
    onSuccess: (_d, email) => setSentTo(email),
  });
  const confirm = useMutation({
    mutationFn: auth.confirmReset,
    onSuccess: () => setDone(true),
  });

  if (done) {
    return (
      <Stack>
        <Alert color="green" icon={<IconCircleCheck size={18} />}>
          Your password has been reset. Sign in with the new password.
        </Alert>
        <Button component={Link} to="/login">
          Go to sign in
        </Button>
      </Stack>
    );
  }

  if (!sentTo) {
    return (
      <form onSubmit={requestForm.onSubmit((v) => request.mutate(v.email.trim()))} noValidate>
        <Stack>
          <Text size="sm" c="dimmed">
            We will e-mail a six-digit PIN to the address of your account. It is valid for 30 minutes.
          </Text>
          {request.isError && (
            <Alert color="red" icon={<IconAlertCircle size={18} />} role="alert">
              {messageOf(request.error, 'Password reset request failed')}
            </Alert>
          )}
          <TextInput label="E-mail" type="email" autoFocus {...requestForm.getInputProps('email')} />
          <Button type="submit" loading={request.isPending}>
            Send PIN
          </Button>
        </Stack>
      </form>
    );
  }

  return (
    <form onSubmit={confirmForm.onSubmit((v) => confirm.mutate(v))} noValidate>
      <Stack>
        <Text size="sm" c="dimmed">
          If an account exists for {sentTo}, a PIN is on its way. Enter it with your new password. A PIN
          arrives only where e-mail is set up for this hotel; if none comes, ask an administrator to
          reset your password.
        </Text>
        {confirm.isError && (
          <Alert color="red" icon={<IconAlertCircle size={18} />} role="alert">
            {messageOf(confirm.error, 'Password reset confirmation failed')}
          </Alert>
        )}
        <Stack gap={4}>
          <Text size="sm" fw={500}>
            PIN
          </Text>
          <PinInput length={6} type="number" oneTimeCode aria-label="PIN" {...confirmForm.getInputProps('token')} />
          {confirmForm.errors.token && (
            <Text size="xs" c="red">
              {confirmForm.errors.token}
            </Text>
          )}
        </Stack>
        <PasswordInput label="New password" autoComplete="new-password" {...confirmForm.getInputProps('new_password')} />
        <PasswordInput label="Repeat new password" autoComplete="new-password" {...confirmForm.getInputProps('confirm_password')} />
        <Button type="submit" loading={confirm.isPending}>
          Set new password
        </Button>
        <Anchor component="button" type="button" size="sm" onClick={() => setSentTo(null)}>
          Send a new PIN
        </Anchor>
      </Stack>
    </form>
  );
}

function KeyReset() {
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const [newKey, setNewKey] = useState<string | null>(null);
  const form = useForm({
    initialValues: { email: '', recovery_key: '', new_password: '', confirm_password: '' },
    validate: (v) => ({
      email: EMAIL_RE.test(v.email.trim()) ? null : 'Enter a valid e-mail address',
      recovery_key: v.recovery_key.trim() ? null : 'Enter your recovery key',
      ...passwordRules(v),
    }),
  });
  const recover = useMutation({
    mutationFn: (v: typeof form.values) =>
      auth.recover({ email: v.email.trim(), recovery_key: v.recovery_key, new_password: v.new_password }),
    onSuccess: (r) => {
      api.storeTokens(r.access_token, r.refresh_token);
      queryClient.removeQueries({ queryKey: ME_KEY });
      setNewKey(r.recovery_key);
    },
  });

  if (newKey) {
    return (
      <Stack>
        <Alert color="green" icon={<IconCircleCheck size={18} />}>
          Your password has been changed and you are signed in. Your old recovery key no longer works.
        </Alert>
        <Text size="sm">Your new recovery key. Write it down and keep it safe; it is shown only now.</Text>
        <Code block fz="lg" ta="center" data-testid="recovery-key">
          {newKey}
        </Code>
        <Group grow>
          <CopyButton value={newKey}>
            {({ copied, copy }) => (
              <Button variant="light" onClick={copy}>
                {copied ? 'Copied' : 'Copy key'}
              </Button>
            )}
          </CopyButton>
          <Button onClick={() => navigate('/dashboard', { replace: true })}>Continue</Button>
        </Group>
      </Stack>
    );
  }

  return (
    <form onSubmit={form.onSubmit((v) => recover.mutate(v))} noValidate>
      <Stack>
        {recover.isError && (
          <Alert color="red" icon={<IconAlertCircle size={18} />} role="alert">
            {messageOf(recover.error, 'Password reset confirmation failed')}
          </Alert>
        )}
        <TextInput label="E-mail" type="email" {...form.getInputProps('email')} />
        <TextInput label="Recovery key" placeholder="XXXX-XXXX-XXXX-XXXX-XXXX-XXXX" {...form.getInputProps('recovery_key')} />
        <PasswordInput label="New password" autoComplete="new-password" {...form.getInputProps('new_password')} />
        <PasswordInput label="Repeat new password" autoComplete="new-password" {...form.getInputProps('confirm_password')} />
        <Button type="submit" loading={recover.isPending}>
          Reset password
        </Button>
      </Stack>
    </form>
  );
}

// The recovery route exists only on a server that accepts it from this computer. An empty request
// tells without changing anything: the route answers a refusal of the input, a server without it
// the router's "route not found".
function useRecoveryRoute(): boolean {
  const probe = useQuery({
    queryKey: ['auth', 'recover-route'],
    queryFn: async () => {
      const res = await fetch('/api/v1/auth/recover', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: '{}',
      });
      if (res.status !== 404) return true;
      const body = (await res.json().catch(() => null)) as { message?: unknown } | null;
      return body?.message !== 'route not found';
    },
    staleTime: Infinity,
    retry: false,
  });
  return probe.data === true;
}

export function RecoverPage() {
  const local = onMainComputer();
  const keyRoute = useRecoveryRoute();
  return (
    <AuthLayout title="Reset your password">
      <Tabs defaultValue="pin" keepMounted={false}>
        <Tabs.List grow mb="md">
          <Tabs.Tab value="pin">E-mailed PIN</Tabs.Tab>
          {keyRoute && <Tabs.Tab value="key">Recovery key</Tabs.Tab>}
        </Tabs.List>
        <Tabs.Panel value="pin">
          <PinReset />
        </Tabs.Panel>
        <Tabs.Panel value="key">
          {local ? (
            <KeyReset />
          ) : (
            <Alert color="gray">
              A recovery key can be used only on the main computer. Open this page there, or reset with an
              e-mailed PIN.
            </Alert>
          )}
        </Tabs.Panel>
      </Tabs>
      <Group justify="center" mt="lg">
        <Anchor component={Link} to="/login" size="sm">
          Back to sign in
        </Anchor>
      </Group>
    </AuthLayout>
  );
}
