import { Button, Stack, Text, ThemeIcon, Title } from '@mantine/core';
import { IconLock } from '@tabler/icons-react';
import { Link } from 'react-router';

export function NoAccessPage() {
  return (
    <Stack align="center" gap="sm" py={80} data-testid="no-access">
      <ThemeIcon size={64} radius="xl" variant="light" color="orange">
        <IconLock size={34} />
      </ThemeIcon>
      <Title order={3}>You do not have access to this page</Title>
      <Text c="dimmed" ta="center" maw={460}>
        Your roles do not include the permission this page needs. Ask an administrator if you should have
        it.
      </Text>
      <Button component={Link} to="/dashboard" variant="light" mt="sm">
        Back to the start page
      </Button>
    </Stack>
  );
}
