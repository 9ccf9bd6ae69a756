import { Anchor, Badge, Button, Card, Grid, Group, Image, Skeleton, Stack, Text, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { IconArrowLeft, IconPencil, IconQrcode, IconTrash } from '@tabler/icons-react';
import { useState } from 'react';
import { Link, useNavigate, useParams } from 'react-router';
import { guestKeys, guestsApi } from '../../api/guests';
import { ErrorState, PageHeader } from '../../components/states';
import { formatDateTime } from '../../lib/format';
import { GuestModal } from './GuestModal';
import { GuestStays } from './GuestStays';
import { PhotoBadge, useDeleteGuest } from './GuestsPage';
import { UploadLinkModal } from './UploadLinkModal';
import { useAuth } from './useCanManage';

function Field({ label, value }: { label: string; value: string }) {
  return (
    <div>
      <Text size="xs" c="dimmed" tt="uppercase" fw={600}>
        {label}
      </Text>
      <Text size="sm">{value || '—'}</Text>
    </div>
  );
}

function Photo({ label, url, testId }: { label: string; url: string; testId: string }) {
  return (
    <Card withBorder padding="sm" data-testid={testId}>
      <Text fw={600} size="sm" mb="xs">
        {label}
      </Text>
      {url ? (
        <Anchor href={url} target="_blank" rel="noreferrer">
          <Image src={url} alt={label} radius="sm" mah={260} fit="contain" />
        </Anchor>
      ) : (
        <Text size="sm" c="dimmed">
          Not uploaded yet.
        </Text>
      )}
    </Card>
  );
}

export default function GuestDetailPage() {
  const { id = '' } = useParams();
  const navigate = useNavigate();
  const { canManage } = useAuth();
  const [linkOpen, setLinkOpen] = useState(false);
  const [editing, setEditing] = useState(false);
  // While the link is shown the photos are looked at again every few seconds, so they appear
  // here as the guest sends them.
  const guest = useQuery({
    queryKey: guestKeys.one(id),
    queryFn: ({ signal }) => guestsApi.get(id, signal),
    refetchInterval: linkOpen ? 4000 : false,
  });
  const askDelete = useDeleteGuest(() => navigate('/dashboard/guests', { replace: true }));

  const back = (
    <Button component={Link} to="/dashboard/guests" variant="subtle" leftSection={<IconArrowLeft size={16} />} px={0}>
      All guests
    </Button>
  );
  if (guest.isError) {
    return (
      <>
        {back}
        <ErrorState error={guest.error} onRetry={() => void guest.refetch()} />
      </>
    );
  }
  if (guest.isPending) return <Skeleton h={240} />;
  const g = guest.data;

  return (
    <>
      {back}
      <PageHeader
        title={g.name}
        description={<PhotoBadge guest={g} />}
        actions={
          canManage && (
            <>
              <Button leftSection={<IconQrcode size={16} />} onClick={() => setLinkOpen(true)}>
                Send upload link
              </Button>
              <Button variant="default" leftSection={<IconPencil size={16} />} onClick={() => setEditing(true)}>
                Edit
              </Button>
              <Button variant="subtle" color="red" leftSection={<IconTrash size={16} />} onClick={() => askDelete(g)}>
                Delete
              </Button>
            </>
          )
        }
      />
      <Stack gap="lg">
        <Card withBorder>
          <Grid>
            {(
              [
                ['Phone', g.phone],
                ['NIC / passport', g.nic],
                ['E-mail', g.email],
                ['Nationality', g.nationality],
                ['Address', g.address],
                ['Notes', g.notes],
                ['Registered', g.created_at ? formatDateTime(g.created_at) : ''],
              ] as const
            ).map(([label, value]) => (
              <Grid.Col key={label} span={{ base: 12, xs: 6, md: 4 }}>
                <Field label={label} value={value} />
              </Grid.Col>
            ))}
          </Grid>
        </Card>
        <GuestStays guest={g} />
        <div>
          <Group justify="space-between" mb="xs">
            <Title order={4}>Identity card</Title>
            <Badge variant="outline" color="gray">
              Photos are kept 90 days
            </Badge>
          </Group>
          <Grid>
            <Grid.Col span={{ base: 12, sm: 6 }}>
              <Photo label="Front" url={g.nic_photo_url} testId="nic-front" />
            </Grid.Col>
            <Grid.Col span={{ base: 12, sm: 6 }}>
              <Photo label="Back" url={g.nic_photo_back_url} testId="nic-back" />
            </Grid.Col>
          </Grid>
        </div>
      </Stack>
      <UploadLinkModal guest={linkOpen ? g : null} onClose={() => setLinkOpen(false)} />
      <GuestModal opened={editing} editing={g} onClose={() => setEditing(false)} />
    </>
  );
}
