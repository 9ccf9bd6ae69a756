import { Chip, Group, Text } from '@mantine/core';

export interface Choice {
  value: string;
  label: string;
  color?: string;
}

// One choice out of a few, as chips that wrap onto more lines on a narrow screen instead of
// squeezing their words (a segmented switch clips "Out of service" on a phone). The chosen chip
// is the only one marked, whatever the width.
export function ChoiceGroup({
  label,
  value,
  onChange,
  data,
  disabled,
  testId,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  data: Choice[];
  disabled?: boolean;
  testId?: string;
}) {
  return (
    <div role="radiogroup" aria-label={label} data-testid={testId}>
      <Text size="sm" fw={500} mb={6} aria-hidden>
        {label}
      </Text>
      <Chip.Group multiple={false} value={value} onChange={(v) => onChange(v)}>
        <Group gap={6} wrap="wrap">
          {data.map((c) => (
            <Chip
              key={c.value}
              value={c.value}
              color={c.color}
              variant="filled"
              radius="sm"
              disabled={disabled}
              data-choice={c.value}
              styles={{ label: { whiteSpace: 'nowrap' } }}
            >
              {c.label}
            </Chip>
          ))}
        </Group>
      </Chip.Group>
    </div>
  );
}
