import {
  Alert,
  Box,
  Button,
  Card,
  FileButton,
  Group,
  Image,
  NumberInput,
  SegmentedControl,
  SimpleGrid,
  Stack,
  Switch,
  Text,
  TextInput,
  Title,
} from '@mantine/core';
import { useForm } from '@mantine/form';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconPhotoUp, IconTrash } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { LOGO_MAX_BYTES, settingsApi, settingsKeys, type BusinessSettings } from '../../api/settings';
import { useSession } from '../../auth/session';
import { confirmDestructive } from '../../components/confirm';
import { MoneyInput } from '../../components/MoneyInput';
import { isBlankAmount, parseAmount, type AmountValue } from '../../lib/money';
import { ServerError } from '../../components/modalForm';
import { ErrorState, FullPageLoader, PageHeader } from '../../components/states';
import { toastError, toastSuccess } from '../../lib/toast';
import { ChargesSection } from './ChargesSection';
import { changedMembers, HEADER_MODE_LABELS, receiptHeader } from './receipt';

// The minimum bill comes from MoneyInput as typed ("1,500.00").
function amountOf(v: AmountValue): number {
  const p = parseAmount(v);
  return 'value' in p ? p.value : 0;
}

interface GeneralForm {
  business_name: string;
  receipt_header_mode: string;
  tax_enabled: boolean;
  tax_rate: number | string;
  discount_enabled: boolean;
  discount_rate: number | string;
  discount_min_amount: number | string;
}

function fromSettings(s: BusinessSettings): GeneralForm {
  return {
    business_name: s.business_name,
    receipt_header_mode: s.receipt_header_mode || 'BOTH',
    tax_enabled: s.tax_enabled,
    tax_rate: Number(s.tax_rate),
    discount_enabled: s.discount_enabled,
    discount_rate: Number(s.discount_rate),
    discount_min_amount: Number(s.discount_min_amount),
  };
}

const percent = (label: string) => (v: number | string) => {
  const n = typeof v === 'number' ? v : Number(v);
  if (v === '' || !Number.isFinite(n)) return `Enter the ${label}`;
  // Refused with a message, never clamped: a typed −15 must not be saved as 0.
  return n < 0 || n > 100 ? `The ${label} must be between 0 and 100 %` : null;
};

// The receipt's header as the web client prints it, from what the form holds now.
function ReceiptHeaderPreview({ name, mode, logoUrl }: { name: string; mode: string; logoUrl: string }) {
  const { showLogo, showName } = receiptHeader(mode, logoUrl);
  return (
    <Box
      data-testid="receipt-header-preview"
      p="md"
      maw={280}
      mx="auto"
      style={{ border: '1px dashed var(--mantine-color-gray-5)', borderRadius: 8, background: 'white', color: 'black' }}
    >
      <Stack gap={6} align="center">
        {showLogo && <Image src={logoUrl} alt="Logo" mah={64} w="auto" fit="contain" data-testid="receipt-logo" />}
        {showName && (
          <Text fw={700} ta="center" c="black">
            {name || ' '}
          </Text>
        )}
        {!showLogo && !showName && (
          <Text size="xs" c="dimmed">
            No header: upload a logo or show the name.
          </Text>
        )}
        <Text size="xs" c="gray.6">
          ─── receipt ───
        </Text>
      </Stack>
    </Box>
  );
}

function LogoControls({ settings, canManage }: { settings: BusinessSettings; canManage: boolean }) {
  const queryClient = useQueryClient();
  const [tooLarge, setTooLarge] = useState(false);
  const refresh = () => queryClient.invalidateQueries({ queryKey: settingsKeys.settings });
  const upload = useMutation({
    mutationFn: (f: File) => settingsApi.uploadLogo(f),
    onSuccess: () => toastSuccess('The logo has been uploaded.'),
    onSettled: () => refresh(),
  });
  const remove = useMutation({
    mutationFn: () => settingsApi.deleteLogo(),
    onSuccess: () => toastSuccess('The logo has been removed.'),
    onError: (e) => toastError(e, 'Could not remove the logo'),
    onSettled: () => refresh(),
  });
  return (
    <Stack gap="xs">
      <Text size="sm" fw={500}>
        Logo
      </Text>
      <Group align="center">
        <Box
          w={120}
          h={80}
          style={{ border: '1px solid var(--mantine-color-gray-3)', borderRadius: 8, display: 'grid', placeItems: 'center' }}
        >
          {settings.logo_url ? (
            <Image src={settings.logo_url} alt="Current logo" mah={72} maw={112} fit="contain" data-testid="logo-preview" />
          ) : (
            <Text size="xs" c="dimmed">
              No logo
            </Text>
          )}
        </Box>
        {canManage && (
          <Stack gap={6}>
            <FileButton
              accept="image/png,image/jpeg"
              onChange={(f) => {
                if (!f) return;
                setTooLarge(f.size > LOGO_MAX_BYTES - 4096);
                if (f.size <= LOGO_MAX_BYTES - 4096) upload.mutate(f);
              }}
            >
              {(props) => (
                <Button {...props} size="xs" variant="light" leftSection={<IconPhotoUp size={16} />} loading={upload.isPending}>
                  {settings.logo_url ? 'Replace logo' : 'Upload logo'}
                </Button>
              )}
            </FileButton>
            {settings.logo_url && (
              <Button
                size="xs"
                variant="subtle"
                color="red"
                leftSection={<IconTrash size={16} />}
                loading={remove.isPending}
                onClick={() =>
                  confirmDestructive({
                    title: 'Remove logo',
                    message: 'Remove the logo? Receipts then show the business name only.',
                    confirmLabel: 'Remove',
                    onConfirm: () => remove.mutate(),
                  })
                }
              >
                Remove logo
              </Button>
            )}
          </Stack>
        )}
      </Group>
      <Text size="xs" c="dimmed">
        A JPEG or PNG file of at most 2 MB.
      </Text>
      {tooLarge && (
        <Text size="xs" c="red">
          That file is larger than 2 MB. Choose a smaller image.
        </Text>
      )}
      <ServerError mutation={upload} />
    </Stack>
  );
}

export default function GeneralSettingsPage() {
  const { can } = useSession();
  const canManage = can('settings:manage');
  const queryClient = useQueryClient();
  const settings = useQuery({ queryKey: settingsKeys.settings, queryFn: ({ signal }) => settingsApi.get(signal) });
  const form = useForm<GeneralForm>({
    mode: 'controlled',
    initialValues: {
      business_name: '',
      receipt_header_mode: 'BOTH',
      tax_enabled: true,
      tax_rate: 0,
      discount_enabled: true,
      discount_rate: 0,
      discount_min_amount: 0,
    },
    validate: {
      business_name: (v) => (!v.trim() ? 'Enter the business name' : v.trim().length > 150 ? 'At most 150 characters' : null),
      tax_rate: percent('tax rate'),
      discount_rate: percent('discount rate'),
      discount_min_amount: (v) => {
        if (isBlankAmount(v)) return 'Enter the amount';
        const p = parseAmount(v);
        return 'error' in p ? p.error : null;
      },
    },
  });
  const [loadedAt, setLoadedAt] = useState<string | null>(null);
  const data = settings.data;
  useEffect(() => {
    // A fresh copy from the server replaces the form only while nothing is being edited.
    if (data && data.updated_at !== loadedAt && !form.isDirty()) {
      form.setValues(fromSettings(data));
      form.resetDirty(fromSettings(data));
      setLoadedAt(data.updated_at ?? '');
    }
  }, [data, loadedAt, form]);
  useEffect(() => {
    if (!form.isDirty()) return;
    const warn = (e: BeforeUnloadEvent) => e.preventDefault();
    window.addEventListener('beforeunload', warn);
    return () => window.removeEventListener('beforeunload', warn);
  });

  const save = useMutation({
    mutationFn: (v: GeneralForm) => {
      const body = changedMembers(fromSettings(data!) as unknown as Record<string, unknown>, {
        ...v,
        business_name: v.business_name.trim(),
        tax_rate: Number(v.tax_rate),
        discount_rate: Number(v.discount_rate),
        discount_min_amount: amountOf(v.discount_min_amount),
      } as unknown as Record<string, unknown>);
      return settingsApi.update(body);
    },
    onSuccess: (s) => {
      queryClient.setQueryData(settingsKeys.settings, s);
      form.setValues(fromSettings(s));
      form.resetDirty(fromSettings(s));
      setLoadedAt(s.updated_at ?? '');
      toastSuccess('The settings have been saved.');
    },
  });

  if (settings.isPending) return <FullPageLoader />;
  if (settings.isError || !data) return <ErrorState error={settings.error} onRetry={() => void settings.refetch()} />;

  return (
    <>
      <PageHeader title="General settings" description="The business name and logo on receipts, tax, the automatic discount and the charges the point of sale offers." />
      {!canManage && (
        <Alert color="gray" mb="md">
          You can see these settings. Changing them needs the settings permission; an administrator can give it.
        </Alert>
      )}
      <form onSubmit={form.onSubmit((v) => save.mutate(v))} noValidate>
        <Stack>
          <ServerError mutation={save} />
          <SimpleGrid cols={{ base: 1, md: 2 }}>
            <Card withBorder radius="md" p="lg">
              <Stack>
                <Title order={4}>Business and receipts</Title>
                <TextInput label="Business name" withAsterisk disabled={!canManage} {...form.getInputProps('business_name')} />
                <LogoControls settings={data} canManage={canManage} />
                <Stack gap={4}>
                  <Text size="sm" fw={500}>
                    Receipt header
                  </Text>
                  <SegmentedControl
                    disabled={!canManage}
                    data={Object.entries(HEADER_MODE_LABELS).map(([value, label]) => ({ value, label }))}
                    {...form.getInputProps('receipt_header_mode')}
                  />
                </Stack>
                <ReceiptHeaderPreview name={form.values.business_name} mode={form.values.receipt_header_mode} logoUrl={data.logo_url} />
              </Stack>
            </Card>
            <Card withBorder radius="md" p="lg">
              <Stack>
                <Title order={4}>Tax and discount</Title>
                <Switch label="Charge tax" disabled={!canManage} {...form.getInputProps('tax_enabled', { type: 'checkbox' })} />
                <NumberInput
                  label="Tax rate (%)"
                  clampBehavior="none"
                  decimalScale={2}
                  hideControls
                  disabled={!canManage || !form.values.tax_enabled}
                  {...form.getInputProps('tax_rate')}
                />
                <Switch
                  label="Automatic discount"
                  description="Applied to bills from the minimum amount up."
                  disabled={!canManage}
                  {...form.getInputProps('discount_enabled', { type: 'checkbox' })}
                />
                <NumberInput
                  label="Discount rate (%)"
                  clampBehavior="none"
                  decimalScale={2}
                  hideControls
                  disabled={!canManage || !form.values.discount_enabled}
                  {...form.getInputProps('discount_rate')}
                />
                <MoneyInput
                  label="Minimum bill for the discount (LKR)"
                  disabled={!canManage || !form.values.discount_enabled}
                  {...form.getInputProps('discount_min_amount')}
                />
              </Stack>
            </Card>
          </SimpleGrid>
          {canManage && (
            <Group justify="flex-end">
              <Button variant="default" disabled={!form.isDirty()} onClick={() => form.setValues(fromSettings(data))}>
                Discard changes
              </Button>
              <Button type="submit" loading={save.isPending} disabled={!form.isDirty()}>
                Save settings
              </Button>
            </Group>
          )}
        </Stack>
      </form>
      <Title order={3} mt="xl" mb="sm">
        Discounts and service charges
      </Title>
      <ChargesSection canManage={canManage} />
    </>
  );
}
