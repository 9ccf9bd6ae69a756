import {
  ActionIcon,
  Alert,
  Badge,
  Button,
  Card,
  Checkbox,
  Divider,
  Grid,
  Group,
  NumberInput,
  Paper,
  SegmentedControl,
  Select,
  SimpleGrid,
  Stack,
  Switch,
  Text,
  TextInput,
  Textarea,
  Title,
} from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconMinus, IconPlus, IconSearch, IconTrash } from '@tabler/icons-react';
import { useMemo, useState } from 'react';
import { posApi, posKeys, type MenuItem, type PosOrder } from '../../api/pos';
import { settingsApi, settingsKeys } from '../../api/settings';
import { useSession } from '../../auth/session';
import { MoneyInput } from '../../components/MoneyInput';
import { ErrorState, PageHeader } from '../../components/states';
import { messageOf } from '../../lib/errors';
import { formatMoney } from '../../lib/format';
import { parseAmount } from '../../lib/money';
import { toastSuccess } from '../../lib/toast';
import { changeFor, computeTotals, type ChargeChoice } from './totals';

interface CartEntry {
  key: number;
  item: MenuItem;
  quantity: number;
  is_package: boolean;
  notes: string;
}

type Method = 'CASH' | 'CARD' | 'BANK_TRANSFER' | 'PAY_LATER';

const num = (v: unknown) => Number(v ?? 0) || 0;

function MenuGrid({ items, onAdd }: { items: MenuItem[]; onAdd: (m: MenuItem) => void }) {
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState<string>('ALL');
  const categories = useMemo(() => ['ALL', ...Array.from(new Set(items.map((i) => i.category)))], [items]);
  const shown = items.filter((i) => {
    const q = search.trim().toLowerCase();
    return (category === 'ALL' || i.category === category) && (!q || `${i.name} ${i.code}`.toLowerCase().includes(q));
  });
  return (
    <Stack gap="sm">
      <TextInput
        leftSection={<IconSearch size={16} />}
        placeholder="Search dishes by name or code"
        aria-label="Search dishes"
        value={search}
        onChange={(e) => setSearch(e.currentTarget.value)}
      />
      <SegmentedControl
        data={categories.map((c) => ({ value: c, label: c === 'ALL' ? 'All' : c }))}
        value={category}
        onChange={setCategory}
        style={{ flexWrap: 'wrap' }}
      />
      <SimpleGrid cols={{ base: 2, sm: 3, lg: 4 }} data-testid="pos-menu">
        {shown.map((m) => {
          const unavailable = m.is_available === false;
          return (
            <Card
              key={m.id}
              withBorder
              padding="sm"
              component="button"
              type="button"
              onClick={() => onAdd(m)}
              data-testid={`dish-${m.code}`}
              aria-label={`Add ${m.name}${unavailable ? ' (unavailable)' : ''}`}
              style={{ cursor: 'pointer', textAlign: 'left', opacity: unavailable ? 0.6 : 1 }}
            >
              <Text fw={600} size="sm">
                {m.name}
              </Text>
              <Text size="xs" c="dimmed">
                {m.category}
              </Text>
              <Group justify="space-between" mt={6} wrap="nowrap">
                <Text ff="monospace" size="sm">
                  {formatMoney(m.price)}
                </Text>
                {unavailable && (
                  <Badge color="red" variant="light" size="sm" data-testid={`unavailable-${m.code}`}>
                    Unavailable
                  </Badge>
                )}
              </Group>
            </Card>
          );
        })}
      </SimpleGrid>
      {shown.length === 0 && <Text c="dimmed">No dishes match.</Text>}
    </Stack>
  );
}

function Line({ label, value, testId, strong }: { label: string; value: number; testId: string; strong?: boolean }) {
  return (
    <Group justify="space-between">
      <Text size="sm" fw={strong ? 700 : 400}>
        {label}
      </Text>
      <Text size="sm" ff="monospace" fw={strong ? 700 : 400} data-testid={testId}>
        {formatMoney(value)}
      </Text>
    </Group>
  );
}

export default function PosPage() {
  const { can } = useSession();
  const client = useQueryClient();
  const menu = useQuery({ queryKey: posKeys.menu(false), queryFn: ({ signal }) => posApi.menu(false, signal) });
  const settings = useQuery({ queryKey: settingsKeys.settings, queryFn: ({ signal }) => settingsApi.get(signal) });
  const chargeConfigs = useQuery({ queryKey: settingsKeys.charges, queryFn: ({ signal }) => settingsApi.charges(signal) });
  const guests = useQuery({ queryKey: posKeys.checkedIn, queryFn: ({ signal }) => posApi.checkedIn(signal) });

  const [cart, setCart] = useState<CartEntry[]>([]);
  const [nextKey, setNextKey] = useState(1);
  const [customer, setCustomer] = useState<'WALK_IN' | 'GUEST'>('WALK_IN');
  const [reservation, setReservation] = useState<string | null>(null);
  const [promoOn, setPromoOn] = useState(true);
  const [selected, setSelected] = useState<string[]>([]);
  const [method, setMethod] = useState<Method>('CASH');
  const [tender, setTender] = useState('');
  const [comp, setComp] = useState(false);
  const [compReason, setCompReason] = useState('');
  const [notes, setNotes] = useState('');
  const [tried, setTried] = useState(false);
  const [last, setLast] = useState<PosOrder | null>(null);

  const activeCharges: ChargeChoice[] = (chargeConfigs.data ?? [])
    .filter((c) => c.is_active)
    .map((c) => ({ id: c.id, name: c.name, charge_type: c.charge_type, amount_type: c.amount_type, amount: num(c.amount) }));
  const s = settings.data;
  const totals = computeTotals(
    cart.map((c) => ({ price: num(c.item.price), quantity: c.quantity, is_package: c.is_package })),
    {
      tax_enabled: Boolean(s?.tax_enabled),
      tax_rate: num(s?.tax_rate),
      discount_enabled: Boolean(s?.discount_enabled),
      discount_rate: num(s?.discount_rate),
      discount_min_amount: num(s?.discount_min_amount),
    },
    activeCharges.filter((c) => selected.includes(c.id)),
    promoOn,
  );
  const guest = (guests.data ?? []).find((r) => r.id === reservation);
  const payLater = customer === 'GUEST' && method === 'PAY_LATER';
  const tenderParsed = parseAmount(tender);
  const cash = !comp && method === 'CASH';
  const change = cash && !('error' in tenderParsed) ? changeFor(tenderParsed.value, totals.total) : null;

  const add = (m: MenuItem) => {
    setCart((c) => {
      const same = c.find((e) => e.item.id === m.id && !e.is_package && !e.notes);
      if (same) return c.map((e) => (e === same ? { ...e, quantity: e.quantity + 1 } : e));
      return [...c, { key: nextKey, item: m, quantity: 1, is_package: false, notes: '' }];
    });
    setNextKey((k) => k + 1);
  };
  const update = (key: number, patch: Partial<CartEntry>) => setCart((c) => c.map((e) => (e.key === key ? { ...e, ...patch } : e)));

  const problem = (() => {
    if (cart.length === 0) return 'Add at least one dish';
    if (customer === 'GUEST' && !reservation) return 'Choose the guest';
    if (comp && !compReason.trim()) return 'Give the reason for the complimentary order';
    if (cash && 'error' in tenderParsed) return tenderParsed.error;
    if (cash && change && 'error' in change) return change.error;
    return null;
  })();

  const place = useMutation({
    mutationFn: () =>
      posApi.createOrder({
        order_type: customer,
        reservation_id: customer === 'GUEST' ? (reservation ?? undefined) : undefined,
        guest_name: customer === 'GUEST' ? (guest?.guest?.name ?? '') : 'Walk-in',
        pay_later: payLater,
        payment_method: payLater ? undefined : comp ? undefined : method,
        discount_total: totals.discountTotal,
        charge_total: totals.chargeTotal,
        tax_amount: totals.tax,
        tender_amount: payLater || comp ? 0 : cash && !('error' in tenderParsed) ? tenderParsed.value : totals.total,
        change_amount: change && 'change' in change ? change.change : 0,
        is_complimentary: comp,
        comp_reason: comp ? compReason.trim() : undefined,
        comp_override: comp && customer === 'WALK_IN',
        notes: [totals.promoApplied ? 'Promo applied' : '', notes.trim()].filter(Boolean).join(' · '),
        applied_charges: totals.charges.map((c) => ({
          charge_config_id: c.id,
          name: c.name,
          charge_type: c.charge_type,
          amount_type: c.amount_type,
          rate: c.rate,
          amount: c.amount,
        })),
        items: cart.map((c) => ({ menu_item_id: c.item.id, quantity: c.quantity, is_package: c.is_package, notes: c.notes })),
      }),
    onSuccess: (o) => {
      toastSuccess(`${o.order_number} placed — ${formatMoney(o.grand_total)}`);
      setLast(o);
      setCart([]);
      setTender('');
      setComp(false);
      setCompReason('');
      setNotes('');
      setTried(false);
    },
    onSettled: () => void client.invalidateQueries({ queryKey: posKeys.all }),
  });

  if (menu.error) return <ErrorState error={menu.error} onRetry={() => void menu.refetch()} />;

  return (
    <>
      <PageHeader title="Point of Sale" description="Take an order: dishes from the menu, the guest or walk-in, and the payment." />
      <Grid gutter="lg">
        <Grid.Col span={{ base: 12, md: 7 }}>
          <MenuGrid items={menu.data ?? []} onAdd={add} />
        </Grid.Col>
        <Grid.Col span={{ base: 12, md: 5 }}>
          <Paper withBorder p="md" data-testid="pos-cart">
            <Stack gap="sm">
              <Title order={4}>Order</Title>
              <SegmentedControl
                data={[
                  { value: 'WALK_IN', label: 'Walk-in' },
                  { value: 'GUEST', label: 'In-house guest' },
                ]}
                value={customer}
                onChange={(v) => {
                  setCustomer(v as 'WALK_IN' | 'GUEST');
                  if (v === 'WALK_IN' && method === 'PAY_LATER') setMethod('CASH');
                }}
              />
              {customer === 'GUEST' && (
                <Select
                  label="Guest"
                  placeholder={guests.isPending ? 'Loading…' : 'Choose a checked-in guest'}
                  searchable
                  data={(guests.data ?? []).map((r) => ({
                    value: r.id,
                    label: `${(r.rooms ?? []).map((x) => x.room?.room_number).filter(Boolean).join(', ') || '—'} · ${r.guest?.name ?? 'Guest'} (${r.booking_type})`,
                  }))}
                  value={reservation}
                  onChange={setReservation}
                  data-testid="pos-guest"
                />
              )}
              {cart.length === 0 && <Text c="dimmed">Choose dishes on the left.</Text>}
              {cart.map((c) => (
                <Paper key={c.key} withBorder p="xs" data-testid={`cart-${c.item.code}`}>
                  <Group justify="space-between" wrap="nowrap">
                    <div>
                      <Text size="sm" fw={600}>
                        {c.item.name}
                      </Text>
                      <Text size="xs" c="dimmed" ff="monospace">
                        {c.is_package ? 'Package' : formatMoney(num(c.item.price) * c.quantity)}
                      </Text>
                    </div>
                    <Group gap={4} wrap="nowrap">
                      <ActionIcon variant="default" aria-label={`One ${c.item.name} less`} onClick={() => update(c.key, { quantity: Math.max(1, c.quantity - 1) })}>
                        <IconMinus size={14} />
                      </ActionIcon>
                      <NumberInput
                        w={64}
                        min={1}
                        allowDecimal={false}
                        aria-label={`Quantity of ${c.item.name}`}
                        value={c.quantity}
                        onChange={(v) => update(c.key, { quantity: Math.max(1, Number(v) || 1) })}
                      />
                      <ActionIcon variant="default" aria-label={`One ${c.item.name} more`} onClick={() => update(c.key, { quantity: c.quantity + 1 })}>
                        <IconPlus size={14} />
                      </ActionIcon>
                      <ActionIcon color="red" variant="subtle" aria-label={`Remove ${c.item.name}`} onClick={() => setCart((x) => x.filter((e) => e.key !== c.key))}>
                        <IconTrash size={14} />
                      </ActionIcon>
                    </Group>
                  </Group>
                  <Group gap="xs" mt={4} wrap="nowrap">
                    {customer === 'GUEST' && (
                      <Checkbox size="xs" label="Package" checked={c.is_package} onChange={(e) => update(c.key, { is_package: e.currentTarget.checked })} />
                    )}
                    <TextInput size="xs" style={{ flex: 1 }} placeholder="Note for the kitchen" aria-label={`Note for ${c.item.name}`} value={c.notes} onChange={(e) => update(c.key, { notes: e.currentTarget.value })} />
                  </Group>
                </Paper>
              ))}
              <Divider />
              {s?.discount_enabled && (
                <Switch label={`Promotion (${num(s.discount_rate)}% from ${formatMoney(s.discount_min_amount)})`} checked={promoOn} onChange={(e) => setPromoOn(e.currentTarget.checked)} />
              )}
              {activeCharges.length > 0 && (
                <Checkbox.Group label="Charges" value={selected} onChange={setSelected}>
                  <Group mt={4}>
                    {activeCharges.map((c) => (
                      <Checkbox key={c.id} value={c.id} label={`${c.name} (${c.amount_type === 'PERCENTAGE' ? `${c.amount}%` : formatMoney(c.amount)})`} />
                    ))}
                  </Group>
                </Checkbox.Group>
              )}
              <Stack gap={2} data-testid="pos-totals">
                <Line label="Sub-total" value={comp ? 0 : totals.subTotal} testId="pos-subtotal" />
                {!comp && totals.discountTotal > 0 && <Line label="Discount" value={-totals.discountTotal} testId="pos-discount" />}
                {!comp && totals.chargeTotal > 0 && <Line label="Charges" value={totals.chargeTotal} testId="pos-charges" />}
                {!comp && totals.tax > 0 && <Line label="Tax" value={totals.tax} testId="pos-tax" />}
                <Line label="Total" value={comp ? 0 : totals.total} testId="pos-total" strong />
              </Stack>
              {can('pos:comp') && (
                <Switch label="Complimentary (no charge)" checked={comp} onChange={(e) => setComp(e.currentTarget.checked)} data-testid="pos-comp" />
              )}
              {comp ? (
                <TextInput label="Reason" withAsterisk value={compReason} onChange={(e) => setCompReason(e.currentTarget.value)} maxLength={200} />
              ) : (
                <>
                  <SegmentedControl
                    data={[
                      { value: 'CASH', label: 'Cash' },
                      { value: 'CARD', label: 'Card' },
                      { value: 'BANK_TRANSFER', label: 'Bank transfer' },
                      ...(customer === 'GUEST' ? [{ value: 'PAY_LATER', label: 'To the room' }] : []),
                    ]}
                    value={method}
                    onChange={(v) => setMethod(v as Method)}
                    data-testid="pos-method"
                  />
                  {method === 'CASH' && (
                    <Group grow align="flex-start">
                      <MoneyInput label="Tendered" value={tender} onChange={setTender} data-testid="pos-tender" />
                      <div>
                        <Text size="sm" fw={500}>
                          Change
                        </Text>
                        <Text fz="lg" fw={700} ff="monospace" data-testid="pos-change">
                          {change && 'change' in change ? formatMoney(change.change) : '—'}
                        </Text>
                      </div>
                    </Group>
                  )}
                </>
              )}
              <Textarea label="Order notes" autosize minRows={1} value={notes} onChange={(e) => setNotes(e.currentTarget.value)} />
              {tried && problem && (
                <Alert color="orange" role="alert">
                  {problem}
                </Alert>
              )}
              {place.isError && (
                <Alert color="red" role="alert" data-testid="pos-error">
                  {messageOf(place.error)}
                </Alert>
              )}
              <Button
                size="md"
                loading={place.isPending}
                onClick={() => {
                  setTried(true);
                  if (!problem) place.mutate();
                }}
                data-testid="pos-place"
              >
                {payLater ? 'Charge to the room' : 'Place order'} · {formatMoney(comp ? 0 : totals.total)}
              </Button>
              {last && (
                <Alert color="teal" data-testid="pos-last">
                  {last.order_number} · {last.status} · {formatMoney(last.grand_total)}
                  {num(last.change_amount) > 0 ? ` · change ${formatMoney(last.change_amount)}` : ''}
                  {last.bill_id ? ' · on the guest bill' : ''}
                </Alert>
              )}
            </Stack>
          </Paper>
        </Grid.Col>
      </Grid>
    </>
  );
}
