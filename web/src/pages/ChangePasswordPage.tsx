import { Alert, Anchor, Button, Group, PasswordInput, Stack } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { IconAlertCircle } from '@tabler/icons-react';
import { Navigate, useNavigate } from 'react-router';
import { auth } from '../api/endpoints';
import { api } from '../api/instance';
import { ME_KEY, useMe, useSignOut } from '../auth/session';
import { FullPageLoader } from '../components/states';
import { messageOf, statusOf } from '../lib/errors';
import { AuthLayout } from './AuthLayout';

export function ChangePasswordPage() {
  const token = api.accessToken();
  const me = useMe();
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const signOut = useSignOut();
  const form = useForm({
    initialValues: { current_password: '', new_password: '', confirm_password: '' },
    validate: (v) => ({
      current_password: v.current_password ? null : 'Enter your current password',
      new_password: v.new_password.length >= 8 ? null : 'At least 8 characters',
      confirm_password: v.confirm_password === v.new_password ? null : 'The passwords do not match',
    }),
  });
  const change = useMutation({
    mutationFn: auth.changePassword,
    onSuccess: async (pair) => {
      api.storeTokens(pair.access_token, pair.refresh_token);
      await queryClient.invalidateQueries({ queryKey: ME_KEY });
      navigate('/dashboard', { replace: true });
    },
  });

  if (!token) return <Navigate to="/login" replace />;
  if (me.isPending) return <FullPageLoader />;
  if (me.isError) {
    if (statusOf(me.error) === 401) api.clearTokens();
    return <Navigate to="/login" replace />;
  }
  if (!me.data.password_change_required && !change.isPending) return <Navigate to="/dashboard" replace />;

  return (
    <AuthLayout
      title="Choose a new password"
      subtitle={`Welcome, ${me.data.name}. Your account was given a temporary password; choose your own before you continue.`}
    >
      <form onSubmit={form.onSubmit((v) => change.mutate(v))} noValidate>
        <Stack>
          {change.isError && (
            <Alert color="red" icon={<IconAlertCircle size={18} />} role="alert">
              {messageOf(change.error)}
            </Alert>
          )}
          <PasswordInput
            label="Current (temporary) password"
            autoComplete="current-password"
            autoFocus
            {...form.getInputProps('current_password')}
          />
          <PasswordInput
            label="New password"
            description="At least 8 characters"
            autoComplete="new-password"
            {...form.getInputProps('new_password')}
          />
          <PasswordInput label="Repeat new password" autoComplete="new-password" {...form.getInputProps('confirm_password')} />
          <Button type="submit" loading={change.isPending}>
            Save and continue
          </Button>
          <Group justify="center">
            <Anchor component="button" type="button" size="sm" onClick={() => void signOut()}>
              Sign out
            </Anchor>
          </Group>
        </Stack>
      </form>
    </AuthLayout>
  );
}
