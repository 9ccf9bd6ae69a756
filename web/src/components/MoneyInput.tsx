import { NumberInput, type NumberInputProps } from '@mantine/core';

// An amount in rupees: never negative, two decimals always shown, thousands separated.
export function MoneyInput(props: NumberInputProps) {
  return <NumberInput placeholder="0.00" min={0} decimalScale={2} fixedDecimalScale thousandSeparator="," hideControls {...props} />;
}
