import { ActionIcon, Badge, Button, Group, Modal, Paper, Stack, Switch, Table, Text, TextInput } from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { IconArrowDown, IconArrowUp, IconPlus, IconTrash } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { Link } from 'react-router';
import { posApi, posKeys, type MenuItem } from '../../api/pos';
import { ErrorState, PageHeader } from '../../components/states';
import { messageOf } from '../../lib/errors';
import { formatMoney } from '../../lib/format';
import { toastError, toastSuccess } from '../../lib/toast';

function CategoriesModal({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const client = useQueryClient();
  const categories = useQuery({ queryKey: posKeys.categories, queryFn: ({ signal }) => posApi.categories(signal), enabled: opened });
  const [name, setName] = useState('');
  const refresh = () => client.invalidateQueries({ queryKey: posKeys.all });
  const create = useMutation({
    mutationFn: () => posApi.createCategory(name.trim()),
    onSuccess: (c) => {
      toastSuccess(`${c.name} added.`);
      setName('');
    },
    onSettled: refresh,
  });
  const remove = useMutation({
    mutationFn: (id: string) => posApi.deleteCategory(id),
    onError: (e) => toastError(e, 'Not deleted'),
    onSettled: refresh,
  });
  return (
    <Modal opened={opened} onClose={onClose} title="Menu categories">
      <Stack>
        <form
          onSubmit={(e) => {
            e.preventDefault();
            if (name.trim()) create.mutate();
          }}
        >
          <Group align="flex-end">
            <TextInput label="New category" value={name} maxLength={60} onChange={(e) => setName(e.currentTarget.value)} style={{ flex: 1 }} data-autofocus />
            <Button type="submit" loading={create.isPending}>
              Add
            </Button>
          </Group>
        </form>
        {create.isError && <Text c="red" size="sm">{messageOf(create.error)}</Text>}
        {(categories.data ?? []).map((c) => (
          <Group key={c.id} justify="space-between">
            <Text>{c.name}</Text>
            <ActionIcon variant="subtle" color="red" aria-label={`Delete ${c.name}`} onClick={() => remove.mutate(c.id)}>
              <IconTrash size={16} />
            </ActionIcon>
          </Group>
        ))}
      </Stack>
    </Modal>
  );
}

export default function MenuPage() {
  const client = useQueryClient();
  const menu = useQuery({ queryKey: posKeys.menu(true), queryFn: ({ signal }) => posApi.menu(true, signal) });
  const [order, setOrder] = useState<MenuItem[]>([]);
  const [dirty, setDirty] = useState(false);
  const [categoriesOpen, setCategoriesOpen] = useState(false);
  useEffect(() => {
    if (menu.data && !dirty) setOrder(menu.data);
  }, [menu.data, dirty]);
  const refresh = () => client.invalidateQueries({ queryKey: posKeys.all });
  const saveOrder = useMutation({
    mutationFn: () => posApi.reorder(order.map((m) => m.id)),
    onSuccess: () => {
      toastSuccess('Menu order saved.');
      setDirty(false);
    },
    onError: (e) => toastError(e, 'Order not saved'),
    onSettled: refresh,
  });
  const toggle = useMutation({
    mutationFn: (m: MenuItem) => posApi.updateItem(m.id, { is_active: !m.is_active }),
    onError: (e) => toastError(e, 'Not changed'),
    onSettled: refresh,
  });
  const move = (i: number, by: number) => {
    const j = i + by;
    if (j < 0 || j >= order.length) return;
    const next = [...order];
    [next[i], next[j]] = [next[j]!, next[i]!];
    setOrder(next);
    setDirty(true);
  };
  if (menu.error) return <ErrorState error={menu.error} onRetry={() => void menu.refetch()} />;
  return (
    <>
      <PageHeader
        title="Menu"
        description="The dishes the point of sale offers, in the order staff see them."
        actions={
          <Group>
            <Button variant="default" onClick={() => setCategoriesOpen(true)}>
              Categories
            </Button>
            <Button component={Link} to="/dashboard/menu/new" leftSection={<IconPlus size={16} />}>
              New item
            </Button>
          </Group>
        }
      />
      {dirty && (
        <Paper withBorder p="sm" mb="sm">
          <Group justify="space-between">
            <Text size="sm">The order has changed.</Text>
            <Group>
              <Button variant="default" onClick={() => setDirty(false)}>
                Discard
              </Button>
              <Button onClick={() => saveOrder.mutate()} loading={saveOrder.isPending}>
                Save order
              </Button>
            </Group>
          </Group>
        </Paper>
      )}
      <Table striped highlightOnHover data-testid="menu-items">
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Move</Table.Th>
            <Table.Th>Dish</Table.Th>
            <Table.Th>Category</Table.Th>
            <Table.Th ta="right">Price</Table.Th>
            <Table.Th>Stock</Table.Th>
            <Table.Th>Active</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {order.map((m, i) => (
            <Table.Tr key={m.id}>
              <Table.Td>
                <Group gap={2} wrap="nowrap">
                  <ActionIcon variant="subtle" aria-label={`Move ${m.name} up`} disabled={i === 0} onClick={() => move(i, -1)}>
                    <IconArrowUp size={16} />
                  </ActionIcon>
                  <ActionIcon variant="subtle" aria-label={`Move ${m.name} down`} disabled={i === order.length - 1} onClick={() => move(i, 1)}>
                    <IconArrowDown size={16} />
                  </ActionIcon>
                </Group>
              </Table.Td>
              <Table.Td>
                <Text fw={600} size="sm">
                  {m.name}
                </Text>
                <Text size="xs" c="dimmed">
                  {m.code}
                </Text>
              </Table.Td>
              <Table.Td>{m.category}</Table.Td>
              <Table.Td ta="right" ff="monospace">
                {formatMoney(m.price)}
              </Table.Td>
              <Table.Td>
                {m.is_available === null ? (
                  <Text size="xs" c="dimmed">
                    Not tracked
                  </Text>
                ) : m.is_available ? (
                  <Badge color="teal" variant="light">
                    Available
                  </Badge>
                ) : (
                  <Badge color="red" variant="light">
                    Unavailable
                  </Badge>
                )}
              </Table.Td>
              <Table.Td>
                <Switch checked={m.is_active} aria-label={`${m.name} on the menu`} onChange={() => toggle.mutate(m)} />
              </Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
      {order.length === 0 && !menu.isPending && (
        <Stack align="center" py="xl">
          <Text c="dimmed">No dishes yet.</Text>
        </Stack>
      )}
      <CategoriesModal opened={categoriesOpen} onClose={() => setCategoriesOpen(false)} />
    </>
  );
}
