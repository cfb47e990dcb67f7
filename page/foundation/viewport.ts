import { useEffect, useState } from 'preact/hooks';

/** The narrow-viewport test, made when a component draws or an action runs. */
export function isNarrowViewport(): boolean {
  return window.innerWidth < 768;
}

const WIDE_QUERY = '(min-width: 768px)';

/** Calls `onChange(narrow)` whenever the viewport crosses 768 px; returns the unsubscribe. */
export function watchNarrowViewport(onChange: (narrow: boolean) => void): () => void {
  const query = window.matchMedia(WIDE_QUERY);
  const listener = (event: MediaQueryListEvent) => onChange(!event.matches);
  query.addEventListener('change', listener);
  return () => query.removeEventListener('change', listener);
}

/** Whether the viewport is narrow, drawn again when a resize crosses 768 px. */
export function useNarrowViewport(): boolean {
  const [narrow, setNarrow] = useState(isNarrowViewport);
  useEffect(() => {
    setNarrow(isNarrowViewport());
    return watchNarrowViewport(setNarrow);
  }, []);
  return narrow;
}
