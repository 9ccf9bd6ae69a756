import { Alert, Checkbox, Table, Text } from '@mantine/core';
import { IconAlertCircle } from '@tabler/icons-react';
import type { BookingType } from '../../api/rooms';
import { MoneyInput } from '../../components/MoneyInput';
import { BOOKING_TYPE_LABELS } from './meta';
import { PRICE_FIELDS, PRICE_LABELS, type GridErrors, type PriceField, type RateRow } from './rates';

// The board-plan price grid: one row per plan (room only, bed & breakfast, half board, full
// board), one column per number of adults. A zero or empty price falls back to the base rate.
// Typing a price switches its plan on, so no price is kept where it would never be used.
export function RateGridEditor({
  rows,
  errors,
  showErrors,
  disabled,
  onChange,
}: {
  rows: RateRow[];
  errors: GridErrors;
  showErrors: boolean;
  disabled?: boolean;
  onChange: (rows: RateRow[]) => void;
}) {
  const set = (plan: string, patch: Partial<RateRow>) =>
    onChange(rows.map((r) => (r.booking_type === plan ? { ...r, ...patch } : r)));
  return (
    <div data-testid="rate-grid">
      {showErrors && errors.grid && (
        <Alert color="red" variant="light" icon={<IconAlertCircle size={16} />} mb="xs" py={6}>
          {errors.grid}
        </Alert>
      )}
      <Table.ScrollContainer minWidth={560}>
        <Table verticalSpacing={6} withRowBorders={false}>
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Board plan</Table.Th>
              {PRICE_FIELDS.map((f) => (
                <Table.Th key={f} style={{ textAlign: 'right' }}>
                  {PRICE_LABELS[f]}
                </Table.Th>
              ))}
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {rows.map((row) => {
              const label = BOOKING_TYPE_LABELS[row.booking_type as BookingType] ?? row.booking_type;
              const rowError = showErrors ? errors.fields[row.booking_type] : undefined;
              return [
                <Table.Tr key={row.booking_type} data-plan={row.booking_type} style={{ opacity: row.enabled ? 1 : 0.7 }}>
                  <Table.Td>
                    <Checkbox
                      checked={row.enabled}
                      disabled={disabled}
                      onChange={(e) => set(row.booking_type, { enabled: e.currentTarget.checked })}
                      label={`${label} (${row.booking_type})`}
                      aria-label={`${label} on`}
                    />
                  </Table.Td>
                  {PRICE_FIELDS.map((f: PriceField) => (
                    <Table.Td key={f}>
                      <MoneyInput
                        aria-label={`${row.booking_type} ${PRICE_LABELS[f]}`}
                        value={row[f]}
                        onChange={(v) => set(row.booking_type, v.trim() !== '' ? { [f]: v, enabled: true } : { [f]: v })}
                        disabled={disabled}
                        size="sm"
                        styles={{ input: { textAlign: 'right' } }}
                        error={showErrors ? errors.fields[`${row.booking_type}.${f}`] : undefined}
                      />
                    </Table.Td>
                  ))}
                </Table.Tr>,
                rowError ? (
                  <Table.Tr key={`${row.booking_type}-error`}>
                    <Table.Td colSpan={5} pt={0}>
                      <Text size="xs" c="red" role="alert">
                        {label}: {rowError}
                      </Text>
                    </Table.Td>
                  </Table.Tr>
                ) : null,
              ];
            })}
          </Table.Tbody>
        </Table>
      </Table.ScrollContainer>
      <Text size="xs" c="dimmed" mt={4}>
        Prices are per night in LKR. When a booking is made, the plan&apos;s price for the number of adults is proposed;
        an empty price uses the base rate.
      </Text>
    </div>
  );
}
