import { Alert, Anchor, Button, Group, PasswordInput, Stack, TextInput } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { IconAlertCircle } from '@tabler/icons-react';
import { useRef } from 'react';
import { Link, Navigate, useNavigate } from 'react-router';
import { auth } from '../api/endpoints';
import { api } from '../api/instance';
import { ME_KEY, useMe } from '../auth/session';
import { FullPageLoader } from '../components/states';
import { messageOf, statusOf } from '../lib/errors';
import { AuthLayout } from './AuthLayout';

const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function LoginPage() {
  const token = api.accessToken();
  const me = useMe();
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const form = useForm({
    mode: 'controlled',
    initialValues: { email: '', password: '' },
    validate: {
      email: (v) => (EMAIL_RE.test(v.trim()) ? null : 'Enter a valid e-mail address'),
      password: (v) => (v ? null : 'Enter your password'),
    },
  });
  const passwordRef = useRef<HTMLInputElement>(null);
  const login = useMutation({
    mutationFn: (v: { email: string; password: string }) => auth.login(v.email.trim(), v.password),
    // After a refusal the focus goes back to the password, ready to type it again.
    onError: () => {
      passwordRef.current?.focus();
      passwordRef.current?.select();
    },
    onSuccess: (pair) => {
      api.storeTokens(pair.access_token, pair.refresh_token);
      queryClient.removeQueries({ queryKey: ME_KEY });
      navigate('/dashboard', { replace: true });
    },
  });

  // A stored token that still answers /auth/me skips the form.
  if (token && me.data) return <Navigate to="/dashboard" replace />;
  if (token && me.isPending) return <FullPageLoader />;
  if (token && me.isError && statusOf(me.error) === 401) api.clearTokens();

  return (
    <AuthLayout title="Sign in" subtitle="Use the e-mail address and password of your staff account.">
      <form onSubmit={form.onSubmit((v) => login.mutate(v))} noValidate>
        <Stack>
          {login.isError && (
            <Alert color="red" icon={<IconAlertCircle size={18} />} role="alert">
              {messageOf(login.error, 'Login failed')}
            </Alert>
          )}
          <TextInput
            label="E-mail"
            type="email"
            autoComplete="username"
            data-autofocus
            autoFocus
            {...form.getInputProps('email')}
          />
          <PasswordInput label="Password" autoComplete="current-password" ref={passwordRef} {...form.getInputProps('password')} />
          <Button type="submit" loading={login.isPending} fullWidth mt="xs">
            Sign in
          </Button>
          <Group justify="center">
            <Anchor component={Link} to="/recover" size="sm">
              Forgot your password?
            </Anchor>
          </Group>
        </Stack>
      </form>
    </AuthLayout>
  );
}
