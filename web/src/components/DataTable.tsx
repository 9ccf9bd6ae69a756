import {
  Center,
  Stack,
  Group,
  Pagination,
  Paper,
  ScrollArea,
  Select,
  Skeleton,
  Table,
  Text,
  TextInput,
  UnstyledButton,
} from '@mantine/core';
import { IconChevronDown, IconChevronUp, IconSearch, IconSelector } from '@tabler/icons-react';
import { useMediaQuery } from '@mantine/hooks';
import { useMemo, useState, type ReactNode } from 'react';
import { EmptyState, ErrorState } from './states';

export interface Column<T> {
  key: string;
  header: string;
  render: (row: T) => ReactNode;
  // Present on sortable columns.
  sortValue?: (row: T) => string | number;
  width?: number | string;
  align?: 'left' | 'right' | 'center';
}

export interface DataTableProps<T> {
  rows: T[] | undefined;
  columns: Column<T>[];
  rowKey: (row: T) => string | number;
  loading?: boolean;
  error?: unknown;
  onRetry?: () => void;
  // Text the search box matches against, case-insensitively.
  searchText?: (row: T) => string;
  searchPlaceholder?: string;
  emptyTitle: string;
  emptyHint?: ReactNode;
  toolbar?: ReactNode;
  initialSort?: { key: string; direction: 'asc' | 'desc' };
  testId?: string;
  // A list the server pages: `rows` is page `page` (from 1) of `total` rows, `pageSize` a page.
  // The table shows that page as it came and moves between pages through onPage; search and sort
  // apply to the page shown.
  server?: ServerPaging;
}

export interface ServerPaging {
  total: number;
  page: number;
  pageSize: number;
  onPage: (page: number) => void;
  // What one row is called in the count ("entries"); "rows" when not given.
  noun?: string;
}

const PAGE_SIZES = ['10', '25', '50', '100'];

// Below tablet width a row becomes a card: every value under its column's name, the row's actions
// along the bottom, nothing off-screen to the right.
export const CARDS_QUERY = '(max-width: 47.99em)';

function RowCard<T>({ row, columns }: { row: T; columns: Column<T>[] }) {
  const [first, ...rest] = columns;
  const actions = rest.filter((c) => c.header === '');
  const fields = rest.filter((c) => c.header !== '');
  return (
    <Paper withBorder p="sm" data-testid="row-card">
      {first && <div>{first.render(row)}</div>}
      {fields.length > 0 && (
        <Stack gap={4} mt="xs">
          {fields.map((c) => (
            <Group key={c.key} justify="space-between" gap="xs" wrap="nowrap" align="flex-start">
              <Text size="xs" c="dimmed" style={{ flexShrink: 0 }}>
                {c.header}
              </Text>
              <div style={{ textAlign: 'right', minWidth: 0 }}>{c.render(row)}</div>
            </Group>
          ))}
        </Stack>
      )}
      {actions.map((c) => (
        <Group key={c.key} justify="flex-end" mt="xs" wrap="wrap">
          {c.render(row)}
        </Group>
      ))}
    </Paper>
  );
}
const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });

export function DataTable<T>({
  rows,
  columns,
  rowKey,
  loading,
  error,
  onRetry,
  searchText,
  searchPlaceholder = 'Search…',
  emptyTitle,
  emptyHint,
  toolbar,
  initialSort,
  testId,
  server,
}: DataTableProps<T>) {
  const [query, setQuery] = useState('');
  const [sort, setSort] = useState(initialSort ?? null);
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(10);
  const cards = useMediaQuery(CARDS_QUERY) ?? false;

  const filtered = useMemo(() => {
    const all = rows ?? [];
    const q = query.trim().toLowerCase();
    const matched = q && searchText ? all.filter((r) => searchText(r).toLowerCase().includes(q)) : all;
    const col = sort && columns.find((c) => c.key === sort.key);
    if (!col?.sortValue || !sort) return matched;
    const value = col.sortValue;
    const sign = sort.direction === 'asc' ? 1 : -1;
    return [...matched].sort((a, b) => {
      const x = value(a);
      const y = value(b);
      const c = typeof x === 'number' && typeof y === 'number' ? x - y : collator.compare(String(x), String(y));
      return c * sign;
    });
  }, [rows, query, searchText, sort, columns]);

  // In memory the table pages what it holds; a server-paged list shows the page it was given.
  const size = server ? server.pageSize : pageSize;
  const pages = Math.max(1, Math.ceil((server ? server.total : filtered.length) / size));
  const current = server ? Math.min(Math.max(1, server.page), pages) : Math.min(page, pages);
  const visible = server ? filtered : filtered.slice((current - 1) * size, current * size);
  const first = filtered.length === 0 ? 0 : (current - 1) * size + 1;

  const toggleSort = (key: string) => {
    setSort((s) =>
      s?.key === key
        ? { key, direction: s.direction === 'asc' ? 'desc' : 'asc' }
        : { key, direction: 'asc' },
    );
  };

  return (
    <Paper withBorder p="md" data-testid={testId}>
      <Group justify="space-between" mb="md" gap="sm">
        {searchText ? (
          <TextInput
            placeholder={searchPlaceholder}
            aria-label="Search"
            leftSection={<IconSearch size={16} />}
            value={query}
            onChange={(e) => {
              setQuery(e.currentTarget.value);
              setPage(1);
            }}
            w={{ base: '100%', sm: 320 }}
          />
        ) : (
          <span />
        )}
        {toolbar && <Group gap="xs">{toolbar}</Group>}
      </Group>

      {error && !rows ? (
        <ErrorState error={error} onRetry={onRetry} />
      ) : cards ? (
        <Stack gap="sm">
          {loading && !rows
            ? Array.from({ length: 3 }, (_, i) => <Skeleton key={i} height={96} radius="md" />)
            : visible.map((row) => <RowCard key={rowKey(row)} row={row} columns={columns} />)}
          {!loading && rows && filtered.length === 0 && (
            <EmptyState title={query ? 'No matches' : emptyTitle}>
              {query ? `Nothing matches “${query.trim()}”.` : emptyHint}
            </EmptyState>
          )}
        </Stack>
      ) : (
        <ScrollArea type="auto">
          <Table striped highlightOnHover verticalSpacing="sm" miw={640}>
            <Table.Thead>
              <Table.Tr>
                {columns.map((c) => {
                  const active = sort?.key === c.key;
                  const Icon = !active ? IconSelector : sort.direction === 'asc' ? IconChevronUp : IconChevronDown;
                  return (
                    <Table.Th
                      key={c.key}
                      style={{ width: c.width, textAlign: c.align }}
                      aria-sort={active ? (sort.direction === 'asc' ? 'ascending' : 'descending') : undefined}
                    >
                      {c.sortValue ? (
                        <UnstyledButton onClick={() => toggleSort(c.key)} fw={600} fz="sm">
                          <Group gap={4} wrap="nowrap" justify={c.align === 'right' ? 'flex-end' : undefined}>
                            {c.header}
                            <Icon size={14} opacity={active ? 1 : 0.45} />
                          </Group>
                        </UnstyledButton>
                      ) : (
                        c.header
                      )}
                    </Table.Th>
                  );
                })}
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {loading && !rows
                ? Array.from({ length: 5 }, (_, i) => (
                    <Table.Tr key={`s${i}`}>
                      {columns.map((c) => (
                        <Table.Td key={c.key}>
                          <Skeleton height={14} radius="sm" />
                        </Table.Td>
                      ))}
                    </Table.Tr>
                  ))
                : visible.map((row) => (
                    <Table.Tr key={rowKey(row)}>
                      {columns.map((c) => (
                        <Table.Td key={c.key} style={{ textAlign: c.align }}>
                          {c.render(row)}
                        </Table.Td>
                      ))}
                    </Table.Tr>
                  ))}
            </Table.Tbody>
          </Table>
          {!loading && rows && filtered.length === 0 && (
            <EmptyState title={query ? 'No matches' : emptyTitle}>
              {query ? `Nothing matches “${query.trim()}”.` : emptyHint}
            </EmptyState>
          )}
        </ScrollArea>
      )}

      {server && rows && pages > 1 && (
        <Group justify="space-between" mt="md" gap="sm">
          <Text size="sm" c="dimmed">
            {server.total} {server.noun ?? 'rows'}, {server.pageSize} per page
          </Text>
          <Center>
            <Pagination total={pages} value={current} onChange={server.onPage} size="sm" />
          </Center>
        </Group>
      )}
      {!server && rows && filtered.length > 0 && (
        <Group justify="space-between" mt="md" gap="sm">
          <Group gap="xs">
            <Text size="sm" c="dimmed">
              Showing {first}–{first + visible.length - 1} of {filtered.length}
            </Text>
            <Select
              aria-label="Rows per page"
              data={PAGE_SIZES}
              value={String(pageSize)}
              onChange={(v) => {
                setPageSize(Number(v ?? 10));
                setPage(1);
              }}
              w={80}
              size="xs"
              allowDeselect={false}
            />
          </Group>
          {pages > 1 && (
            <Center>
              <Pagination total={pages} value={current} onChange={setPage} size="sm" />
            </Center>
          )}
        </Group>
      )}
    </Paper>
  );
}
