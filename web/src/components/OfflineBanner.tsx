import { Group, Loader, Text } from '@mantine/core';
import { IconPlugConnectedX } from '@tabler/icons-react';
import { useSyncExternalStore } from 'react';
import { connection } from '../api/instance';

export function useConnectionState() {
  return useSyncExternalStore(
    (cb) => connection.subscribe(cb),
    () => connection.snapshot(),
  );
}

export function OfflineBanner() {
  const state = useConnectionState();
  if (!state.offline) return null;
  return (
    <Group
      role="status"
      aria-live="assertive"
      data-testid="offline-banner"
      justify="center"
      gap="sm"
      py={8}
      px="md"
      style={{
        position: 'fixed',
        top: 0,
        left: 0,
        right: 0,
        zIndex: 1000,
        background: 'var(--mantine-color-red-7)',
        color: 'white',
        boxShadow: 'var(--mantine-shadow-md)',
      }}
    >
      <IconPlugConnectedX size={18} />
      <Text fw={600} size="sm">
        Connection to the main computer lost.
      </Text>
      <Group gap={6}>
        <Loader size={14} color="white" />
        <Text size="sm">Retrying…</Text>
      </Group>
    </Group>
  );
}
