// Drawing a long list of results without holding up the keystroke that brought it: the first ones
// are drawn at once, the rest in short slices once the page has drawn, so the next keystroke is
// never kept waiting for results below the fold.
import { useEffect, useState } from 'preact/hooks';

/** The longest a slice of later items keeps the page, in milliseconds. */
export const SLICE_MS = 8;

/**
 * How many of `items` to draw now: the first `first` with the render that brings a new `key` (a
 * new query), the rest in slices after it, each item readied by `prepare` before it is drawn.
 * New items for the same key (the index changed under the query) keep as many drawn as before,
 * so the list never shrinks under the reader. `drawAll` draws the rest at once (a key moving to a
 * result not yet drawn).
 */
export function useDrawnInSlices<Item>(
  items: readonly Item[],
  key: string,
  first: number,
  prepare: (item: Item) => void,
): { count: number; drawAll: () => void } {
  const [drawn, setDrawn] = useState({ key, count: 0 });
  const count = Math.min(items.length, drawn.key === key ? Math.max(drawn.count, first) : first);

  useEffect(() => {
    let at = count;
    if (at >= items.length) return;
    let timer = setTimeout(function slice() {
      const until = performance.now() + SLICE_MS;
      do prepare(items[at++]!);
      while (at < items.length && performance.now() < until);
      setDrawn((shown) => (shown.key === key && shown.count >= at ? shown : { key, count: at }));
      if (at < items.length) timer = setTimeout(slice, 0);
    }, 0);
    return () => clearTimeout(timer);
  }, [items, key]);

  const drawAll = () => setDrawn({ key, count: Math.max(items.length, count) });
  return { count, drawAll };
}
