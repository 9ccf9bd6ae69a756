import { createTheme, type MantineColorsTuple } from '@mantine/core';

export const BRAND_COLOR = '#F3521C';

const brand: MantineColorsTuple = [
  '#fff1eb',
  '#ffe0d4',
  '#fdbfa6',
  '#fb9b75',
  '#f87c4c',
  '#f66833',
  BRAND_COLOR,
  '#d9440f',
  '#c13a0b',
  '#a62f05',
];

export const theme = createTheme({
  primaryColor: 'brand',
  primaryShade: { light: 6, dark: 7 },
  colors: { brand },
  fontFamily:
    "Inter, 'Segoe UI', 'Noto Sans', 'Noto Sans Sinhala', 'Noto Sans Tamil', system-ui, -apple-system, Roboto, Arial, sans-serif",
  headings: { fontWeight: '700' },
  defaultRadius: 'md',
  cursorType: 'pointer',
  components: {
    Button: { defaultProps: { radius: 'md' } },
    Modal: { defaultProps: { centered: true, overlayProps: { backgroundOpacity: 0.45, blur: 2 } } },
    Paper: { defaultProps: { radius: 'md' } },
    // Status words are read at a glance: a badge grows with its word instead of cutting it.
    Badge: {
      styles: {
        root: { overflow: 'visible', flexShrink: 0, maxWidth: 'none' },
        label: { overflow: 'visible', textOverflow: 'clip' },
      },
    },
  },
});
