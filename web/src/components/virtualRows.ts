// Rows of known heights, of which only those on screen (and some beyond) are drawn, through
// TanStack Virtual. Long lists (a 500-room board, a floor plan of a year) stay as fast as short
// ones. Each row is placed at `offsets[i]` inside a container `total` high.
import { useVirtualizer, useWindowVirtualizer, type Virtualizer } from '@tanstack/react-virtual';
import { useEffect, useLayoutEffect, useMemo, useState, type RefObject } from 'react';

export interface VirtualRows {
  offsets: number[];
  total: number;
  range: [number, number];
}

// Where each row starts: 0, then the running sum of the heights (one more entry than rows).
export function prefixOffsets(heights: readonly number[]): number[] {
  const out = new Array<number>(heights.length + 1);
  out[0] = 0;
  for (let i = 0; i < heights.length; i++) out[i + 1] = out[i]! + heights[i]!;
  return out;
}

// How many rows of these heights make `pixels` of margin beyond the screen.
function overscanRows(heights: readonly number[], pixels: number): number {
  if (heights.length === 0) return 0;
  const average = heights.reduce((a, b) => a + b, 0) / heights.length || 1;
  return Math.max(1, Math.ceil(pixels / average));
}

// Where the list starts inside what scrolls it (the page when `scroller` is null).
function useListStart(list: RefObject<HTMLElement | null>, scroller: RefObject<HTMLElement | null> | null): number {
  const [start, setStart] = useState(0);
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const s = scroller?.current;
    const top = s
      ? el.getBoundingClientRect().top - s.getBoundingClientRect().top + s.scrollTop
      : el.getBoundingClientRect().top + window.scrollY;
    if (Math.abs(top - start) > 0.5) setStart(top);
  });
  return start;
}

function rowsOf(v: Virtualizer<Window, Element> | Virtualizer<HTMLElement, Element>, offsets: number[]): VirtualRows {
  const items = v.getVirtualItems();
  const range: [number, number] = items.length ? [items[0]!.index, items[items.length - 1]!.index + 1] : [0, 0];
  return { offsets, total: offsets[offsets.length - 1] ?? 0, range };
}

// A list the page itself scrolls.
export function useWindowRows(heights: readonly number[], list: RefObject<HTMLElement | null>, overscan = 600): VirtualRows {
  const offsets = useMemo(() => prefixOffsets(heights), [heights]);
  const start = useListStart(list, null);
  const v = useWindowVirtualizer({
    count: heights.length,
    estimateSize: (i) => heights[i] ?? 0,
    overscan: overscanRows(heights, overscan),
    scrollMargin: start,
  });
  // The heights are known, never measured: new heights (another width) replace the old at once.
  useEffect(() => v.measure(), [v, heights]);
  return rowsOf(v, offsets);
}

// A list inside an element of its own that scrolls.
export function useScrollerRows(
  heights: readonly number[],
  list: RefObject<HTMLElement | null>,
  scroller: RefObject<HTMLElement | null>,
  overscan = 600,
): VirtualRows {
  const offsets = useMemo(() => prefixOffsets(heights), [heights]);
  const start = useListStart(list, scroller);
  const v = useVirtualizer({
    count: heights.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => heights[i] ?? 0,
    overscan: overscanRows(heights, overscan),
    scrollMargin: start,
  });
  useEffect(() => v.measure(), [v, heights]);
  return rowsOf(v, offsets);
}
