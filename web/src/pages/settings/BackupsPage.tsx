import {
  ActionIcon,
  Alert,
  Badge,
  Button,
  Card,
  Checkbox,
  Code,
  CopyButton,
  Group,
  Modal,
  Progress,
  SimpleGrid,
  Stack,
  Text,
  Tooltip,
} from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconAlertTriangle, IconDatabaseExport, IconKey, IconTrash } from '@tabler/icons-react';
import { useState } from 'react';
import {
  backupKeys,
  backupsApi,
  formatBytes,
  PHASE_LABELS,
  plainError,
  type BackupInfo,
  type BackupStatus,
} from '../../api/backups';
import { statusOf } from '../../lib/errors';
import { useConfirmedAction } from '../../components/confirm';
import { DataTable, type Column } from '../../components/DataTable';
import { ErrorState, FullPageLoader, PageHeader } from '../../components/states';
import { toastError, toastSuccess } from '../../lib/toast';

function when(iso: string | null | undefined): string {
  if (!iso) return 'never';
  return new Date(iso).toLocaleString();
}

function StatusCard({ status }: { status: BackupStatus }) {
  return (
    <Card withBorder>
      <SimpleGrid cols={{ base: 1, sm: 3 }}>
        <div>
          <Text size="xs" c="dimmed">
            Last backup
          </Text>
          <Text fw={500} data-testid="last-success">
            {when(status.last_success_at)}
          </Text>
        </div>
        <div>
          <Text size="xs" c="dimmed">
            Next scheduled
          </Text>
          <Text fw={500}>{status.available ? when(status.next_scheduled) : 'not available'}</Text>
        </div>
        <div>
          <Text size="xs" c="dimmed">
            Free disk space
          </Text>
          <Text fw={500} c={status.disk_low ? 'orange' : undefined} data-testid="disk-free">
            {formatBytes(status.disk_free_bytes)}
            {status.disk_low ? ' (low)' : ''}
          </Text>
        </div>
      </SimpleGrid>
      <Text size="xs" c="dimmed" mt="sm">
        Kept in {status.folder}. A backup is made every night at 03:00; older ones are thinned out
        to one a day for a week, one a week for a month and one a month for a year.
      </Text>
    </Card>
  );
}

function KeyCard() {
  const [asking, setAsking] = useState(false);
  const [understood, setUnderstood] = useState(false);
  const [key, setKey] = useState<string | null>(null);
  const show = useMutation({
    mutationFn: backupsApi.key,
    onSuccess: (r) => {
      setKey(r.backup_key);
      setAsking(false);
    },
    onError: (e) => {
      setAsking(false);
      toastError(e, statusOf(e) === 403 ? 'Not on this computer' : 'Could not show the key');
    },
  });
  const close = () => {
    setAsking(false);
    setUnderstood(false);
  };
  return (
    <Card withBorder>
      <Group justify="space-between" wrap="wrap">
        <div>
          <Text fw={500}>Backup key</Text>
          <Text size="sm" c="dimmed">
            Every backup is encrypted with this key. Without it a backup cannot be restored.
          </Text>
        </div>
        {key ? (
          <Button variant="default" onClick={() => setKey(null)}>
            Hide key
          </Button>
        ) : (
          <Button variant="light" leftSection={<IconKey size={16} />} onClick={() => setAsking(true)}>
            Show backup key
          </Button>
        )}
      </Group>
      {key && (
        <Stack mt="md" gap="xs">
          <Alert color="orange" icon={<IconAlertTriangle size={18} />}>
            This key opens every backup of this hotel. Keep it somewhere safe, away from this computer.
          </Alert>
          <Code block fz="lg" ta="center" data-testid="backup-key">
            {key}
          </Code>
          <CopyButton value={key}>
            {({ copied, copy }) => (
              <Button variant="light" onClick={copy}>
                {copied ? 'Copied' : 'Copy key'}
              </Button>
            )}
          </CopyButton>
        </Stack>
      )}
      <Modal opened={asking} onClose={close} title="Show the backup key?">
        <Stack>
          <Text size="sm">
            The key opens every backup of this hotel: anyone who has it and a backup file can read all
            guests, bills and accounts. It is shown only on this computer, never on another one.
          </Text>
          <Checkbox
            label="I understand, and nobody else can see this screen"
            checked={understood}
            onChange={(e) => setUnderstood(e.currentTarget.checked)}
          />
          <Group justify="flex-end">
            <Button variant="default" onClick={close}>
              Cancel
            </Button>
            <Button color="orange" disabled={!understood} loading={show.isPending} onClick={() => show.mutate()}>
              Show the key
            </Button>
          </Group>
        </Stack>
      </Modal>
    </Card>
  );
}

export default function BackupsPage() {
  const qc = useQueryClient();
  const [started, setStarted] = useState(false);
  const list = useQuery({ queryKey: backupKeys.list, queryFn: ({ signal }) => backupsApi.list(signal) });
  const running = started || (list.data?.status.running ?? false);
  // While a backup runs the screen follows its status once a second.
  const status = useQuery({
    queryKey: backupKeys.status,
    queryFn: ({ signal }) => backupsApi.status(signal),
    refetchInterval: (q) => (started || q.state.data?.running ? 1000 : false),
  });
  const current = status.data ?? list.data?.status;
  const refresh = () => qc.invalidateQueries({ queryKey: backupKeys.list });
  const create = useMutation({
    mutationFn: backupsApi.create,
    onMutate: () => setStarted(true),
    onSuccess: (r) => {
      if ('name' in r) toastSuccess(`Backup made: ${r.name}`);
    },
    onError: (e) => toastError(e, 'Backup not made'),
    onSettled: async () => {
      setStarted(false);
      await refresh();
    },
  });
  const remove = useConfirmedAction<BackupInfo>({
    confirm: (b) => ({
      title: 'Delete this backup?',
      message: `The file ${b.name} will be deleted for good.`,
      confirmLabel: 'Delete backup',
    }),
    run: (b) => backupsApi.remove(b.name),
    successMessage: (b) => `Deleted ${b.name}`,
    failureTitle: 'Backup not deleted',
    refresh,
  });

  if (list.isPending) return <FullPageLoader />;
  if (list.error) return <ErrorState error={list.error} onRetry={() => void list.refetch()} />;

  const columns: Column<BackupInfo>[] = [
    { key: 'name', header: 'File', render: (b) => <Text size="sm">{b.name}</Text>, sortValue: (b) => b.name },
    {
      key: 'kind',
      header: 'Kind',
      render: (b) =>
        b.kind ? (
          <Badge variant="light" color={b.kind === 'manual' ? 'blue' : 'gray'}>
            {b.kind}
          </Badge>
        ) : (
          <Badge variant="outline" color="orange">
            unreadable label
          </Badge>
        ),
    },
    { key: 'created', header: 'Made', render: (b) => when(b.created_at), sortValue: (b) => b.created_at },
    { key: 'size', header: 'Size', render: (b) => formatBytes(b.size), sortValue: (b) => b.size, align: 'right' },
    {
      key: 'actions',
      header: '',
      render: (b) => (
        <Tooltip label="Delete">
          <ActionIcon variant="subtle" color="red" aria-label={`Delete ${b.name}`} onClick={() => remove(b)}>
            <IconTrash size={16} />
          </ActionIcon>
        </Tooltip>
      ),
    },
  ];

  const s = current as BackupStatus;
  const busy = running || (status.data?.running ?? false);
  return (
    <Stack>
      <PageHeader
        title="Backups"
        description="Encrypted copies of the hotel database and uploaded photos, kept on this computer."
        actions={
          <Button
            leftSection={<IconDatabaseExport size={16} />}
            onClick={() => create.mutate()}
            loading={create.isPending}
            disabled={busy || !s.available}
          >
            Back up now
          </Button>
        }
      />
      {busy && (
        <Card withBorder data-testid="backup-progress">
          <Text size="sm" mb="xs">
            {PHASE_LABELS[status.data?.phase ?? ''] ?? 'Backing up…'}
          </Text>
          <Progress value={100} animated striped aria-label="Backup in progress" />
        </Card>
      )}
      {!s.available && (
        <Alert color="red" icon={<IconAlertTriangle size={18} />} title="Backups are not available">
          {s.last_error}
        </Alert>
      )}
      {s.available && s.last_error && !busy && (
        <Alert color="red" icon={<IconAlertTriangle size={18} />} title={plainError(s.last_error)} data-testid="last-error">
          <Text size="xs">{s.last_error}</Text>
        </Alert>
      )}
      {s.overdue && (
        <Alert color="orange" icon={<IconAlertTriangle size={18} />}>
          The last good backup is more than two days old.
        </Alert>
      )}
      {s.disk_low && (
        <Alert color="orange" icon={<IconAlertTriangle size={18} />}>
          Less than 2 GB of disk space is left; backups stop below 500 MB.
        </Alert>
      )}
      <StatusCard status={s} />
      <DataTable
        testId="backups-table"
        rows={list.data.backups}
        columns={columns}
        rowKey={(b) => b.name}
        searchText={(b) => b.name}
        searchPlaceholder="Search backups"
        emptyTitle="No backups yet"
        emptyHint="Press “Back up now”, or wait for the nightly backup at 03:00."
        initialSort={{ key: 'created', direction: 'desc' }}
      />
      <KeyCard />
    </Stack>
  );
}
