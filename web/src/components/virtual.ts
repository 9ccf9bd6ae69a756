import { useEffect, useMemo, useState, type RefObject } from 'react';

// Rows of known heights, of which only those on screen (plus a margin) are drawn. Long lists (a
// 500-room board, a year of rows) stay as fast as short ones.

export function prefixOffsets(heights: readonly number[]): number[] {
  const out = new Array<number>(heights.length + 1);
  out[0] = 0;
  for (let i = 0; i < heights.length; i++) out[i + 1] = out[i]! + heights[i]!;
  return out;
}

// The first and one-past-last row overlapping [top, bottom) of the list's own coordinates.
export function visibleRange(offsets: readonly number[], top: number, bottom: number): [number, number] {
  const n = offsets.length - 1;
  if (n <= 0) return [0, 0];
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1]! <= top) lo = mid + 1;
    else hi = mid;
  }
  let end = lo;
  while (end < n && offsets[end]! < bottom) end++;
  return [lo, Math.max(end, lo)];
}

// `scroller` is the element that scrolls the list, or null for the page itself; `list` is the
// element the rows are positioned in.
export function useVirtualRows(
  heights: readonly number[],
  list: RefObject<HTMLElement | null>,
  scroller: RefObject<HTMLElement | null> | null,
  overscan = 600,
): { offsets: number[]; total: number; range: [number, number] } {
  const offsets = useMemo(() => prefixOffsets(heights), [heights]);
  const [view, setView] = useState<[number, number]>([0, typeof window === 'undefined' ? 1000 : window.innerHeight]);

  useEffect(() => {
    let frame = 0;
    const measure = () => {
      frame = 0;
      const el = list.current;
      if (!el) return;
      if (scroller?.current) {
        const s = scroller.current;
        const top = el.getBoundingClientRect().top - s.getBoundingClientRect().top + s.scrollTop;
        setView([s.scrollTop - top, s.scrollTop - top + s.clientHeight]);
      } else {
        const top = el.getBoundingClientRect().top;
        setView([-top, -top + window.innerHeight]);
      }
    };
    const schedule = () => {
      if (!frame) frame = window.requestAnimationFrame(measure);
    };
    measure();
    const target: HTMLElement | Window = scroller?.current ?? window;
    target.addEventListener('scroll', schedule, { passive: true });
    window.addEventListener('resize', schedule);
    return () => {
      if (frame) window.cancelAnimationFrame(frame);
      target.removeEventListener('scroll', schedule);
      window.removeEventListener('resize', schedule);
    };
  }, [list, scroller, offsets]);

  const range = visibleRange(offsets, view[0] - overscan, view[1] + overscan);
  return { offsets, total: offsets[offsets.length - 1] ?? 0, range };
}

// The width of an element, followed as it changes.
// The element may appear after the first render (once data arrives), so every render checks.
export function useWidth(ref: RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  const [el, setEl] = useState<HTMLElement | null>(null);
  useEffect(() => {
    if (ref.current !== el) setEl(ref.current);
  });
  useEffect(() => {
    if (!el) return;
    setWidth(el.clientWidth);
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    return () => ro.disconnect();
  }, [el]);
  return width;
}
