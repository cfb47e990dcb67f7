import { act, renderHook } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useDrawnInSlices } from './drawnInSlices';

const list = (length: number, from = 0) => Array.from({ length }, (_, i) => from + i);

/** The hook over `items` under `key`, and what it readied and drew. */
function drawing(items: number[], key = 'q') {
  const prepared: number[] = [];
  /** Each item drawn, when it was: how many items the hook had readied by then. */
  const drawnAfter = new Map<number, number>();
  const hook = renderHook(
    ({ items, key }) => {
      const drawn = useDrawnInSlices(items, key, 3, (item) => prepared.push(item));
      for (const item of items.slice(0, drawn.count)) if (!drawnAfter.has(item)) drawnAfter.set(item, prepared.length);
      return drawn;
    },
    { initialProps: { items, key } },
  );
  return { hook, prepared, drawnAfter };
}

const runTimers = () =>
  act(() => {
    vi.runAllTimers();
  });

describe('results drawn in slices', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('draws the first at once and the rest after the render, each readied before it is drawn', () => {
    const { hook, prepared, drawnAfter } = drawing(list(10));
    expect(hook.result.current.count).toBe(3);
    expect(prepared).toEqual([]);
    runTimers();
    expect(hook.result.current.count).toBe(10);
    // The first three are drawn with the render; every later one only once readied.
    expect(prepared).toEqual(list(7, 3));
    for (const item of list(7, 3)) expect(drawnAfter.get(item)).toBeGreaterThan(prepared.indexOf(item));
  });

  it('draws a short list whole at once, and readies nothing', () => {
    const { hook, prepared } = drawing(list(2));
    runTimers();
    expect(hook.result.current.count).toBe(2);
    expect(prepared).toEqual([]);
  });

  it('starts over for a new key before its later results are drawn; the old slices stop', () => {
    const { hook, prepared } = drawing(list(10));
    hook.rerender({ items: list(10, 100), key: 'qu' });
    expect(hook.result.current.count).toBe(3);
    runTimers();
    expect(hook.result.current.count).toBe(10);
    expect(prepared).toEqual(list(7, 103));
  });

  it('keeps what is drawn when the results change under the same key, so the list never shrinks', () => {
    const { hook } = drawing(list(10));
    runTimers();
    hook.rerender({ items: list(12, 50), key: 'q' });
    expect(hook.result.current.count).toBe(10);
    runTimers();
    expect(hook.result.current.count).toBe(12);
    hook.rerender({ items: list(4, 50), key: 'q' });
    expect(hook.result.current.count).toBe(4);
  });

  it('draws every result at once when asked (a key moving past those drawn)', () => {
    const { hook } = drawing(list(10));
    act(() => hook.result.current.drawAll());
    expect(hook.result.current.count).toBe(10);
  });
});
