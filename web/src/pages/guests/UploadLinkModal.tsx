import { Alert, Anchor, Button, CopyButton, Group, Loader, Modal, Stack, Text } from '@mantine/core';
import { useMutation } from '@tanstack/react-query';
import { IconAlertCircle, IconCheck, IconCopy } from '@tabler/icons-react';
import { QRCodeSVG } from 'qrcode.react';
import { useEffect, useState } from 'react';
import { guestsApi, type Guest, type UploadLink } from '../../api/guests';
import { messageOf } from '../../lib/errors';
import { formatDateTime } from '../../lib/format';

function minutesLeft(expires: string, now: number): number {
  return Math.max(0, Math.round((new Date(expires).getTime() - now) / 60000));
}

// A link only this computer can open is no use to a guest's phone.
function pointsAtThisComputer(url: string): boolean {
  try {
    const host = new URL(url).hostname;
    return host === 'localhost' || host === '127.0.0.1' || host === '::1';
  } catch {
    return false;
  }
}

// Issues a fresh upload link for the guest and shows it as a QR code for the guest's phone, with
// its expiry. Each opening issues a new link; earlier ones stay valid until used or expired.
export function UploadLinkModal({ guest, onClose }: { guest: Guest | null; onClose: () => void }) {
  const issue = useMutation({ mutationFn: (id: string) => guestsApi.uploadLink(id) });
  const [now, setNow] = useState(() => Date.now());
  const opened = guest !== null;

  useEffect(() => {
    if (guest) issue.mutate(guest.id);
    else issue.reset();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [guest?.id]);

  useEffect(() => {
    if (issue.data) setNow(Date.now());
  }, [issue.data]);

  useEffect(() => {
    if (!opened) return;
    const t = setInterval(() => setNow(Date.now()), 15000);
    return () => clearInterval(t);
  }, [opened]);

  const link: UploadLink | undefined = issue.data;
  const left = link ? minutesLeft(link.expires_at, now) : 0;

  return (
    <Modal opened={opened} onClose={onClose} title="Send upload link" centered>
      {issue.isPending && (
        <Group justify="center" py="xl">
          <Loader />
        </Group>
      )}
      {issue.isError && (
        <Alert color="red" icon={<IconAlertCircle size={18} />} role="alert">
          {messageOf(issue.error)}
        </Alert>
      )}
      {link && guest && (
        <Stack align="center" gap="sm" data-testid="upload-link">
          <Text size="sm" ta="center">
            Ask {guest.name} to scan this code with the phone’s camera ({guest.phone}), then photograph the
            front and the back of the identity card.
          </Text>
          <QRCodeSVG value={link.upload_url} size={220} marginSize={2} aria-label="QR code of the upload link" />
          <Anchor href={link.upload_url} target="_blank" rel="noreferrer" size="sm" data-testid="upload-url" style={{ wordBreak: 'break-all' }}>
            {link.upload_url}
          </Anchor>
          <Text size="sm" c={left > 0 ? 'dimmed' : 'red'} data-testid="upload-expiry">
            {left > 0
              ? `Valid until ${formatDateTime(link.expires_at)} (${left} min left). It works once, for both sides.`
              : 'This link has expired. Close and send a new one.'}
          </Text>
          {pointsAtThisComputer(link.upload_url) && (
            <Alert color="yellow" icon={<IconAlertCircle size={18} />}>
              This link points at this computer only, so a phone cannot open it. Ask your administrator to set
              the server’s public address for upload links.
            </Alert>
          )}
          <Group>
            <CopyButton value={link.upload_url}>
              {({ copied, copy }) => (
                <Button variant="light" leftSection={copied ? <IconCheck size={16} /> : <IconCopy size={16} />} onClick={copy}>
                  {copied ? 'Copied' : 'Copy link'}
                </Button>
              )}
            </CopyButton>
            <Button onClick={onClose}>Done</Button>
          </Group>
        </Stack>
      )}
    </Modal>
  );
}
