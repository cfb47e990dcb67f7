import type { FunctionComponent } from 'preact';
import { useEffect } from 'preact/hooks';
import { useLocation } from 'wouter-preact';
import logo from '../../assets/corvina.png';
import { useOverlays, usePageActions, useReply, type PageActions } from '../pageState';

/** Where an entry shows: the bottom bar (below 768 px), the rail's top or the rail's foot. */
export type NavPlace = 'bar' | 'rail' | 'railFoot';

/**
 * One navigation entry. The page entry (main.tsx) hands the frame the list, so the frame
 * knows no feature's address.
 */
export interface NavEntry {
  /** Its `data-nav` and, for a route entry, the `tabValue` it sets. */
  name: string;
  label: string;
  Icon: FunctionComponent<{ class?: string }>;
  /** A route entry leads here and is marked on this address and below it. */
  path?: string;
  /** An action entry does this instead of moving the page (it opens a dialog). */
  act?: (actions: PageActions) => void;
  places: readonly NavPlace[];
}

const isBelow = (path: string, base: string) =>
  path === base || path.startsWith(`${base}/`) || path.startsWith(`${base}?`);

/** The route entries; the first one is the home, marked on every address no other claims. */
const routeEntries = (entries: readonly NavEntry[]) => entries.filter((e) => e.path !== undefined);

/** The address of the home entry ("/" without one). */
export function homePath(entries: readonly NavEntry[]): string {
  return routeEntries(entries)[0]?.path ?? '/';
}

/** The navigation entry a path belongs to: the route entry with the longest matching path. */
export function tabForPath(path: string, entries: readonly NavEntry[]): string {
  const routes = routeEntries(entries);
  const claims = routes.filter((e) => isBelow(path, e.path!)).sort((a, b) => b.path!.length - a.path!.length);
  return (claims[0] ?? routes[0])?.name ?? '';
}

function press(entry: NavEntry, state: PageActions) {
  if (entry.act) return entry.act(state);
  if (entry.path === undefined) return;
  // The mark moves first; during a reply navigateTo does nothing and the path stays.
  state.setTabValue(entry.name);
  state.navigateTo(entry.path);
}

/**
 * Bottom bar below 768 px, left rail from 768 px (the logo, then the entries, and the
 * `railFoot` ones at the bottom). Both are in the document and the style sheet picks one,
 * so a resize switches at once.
 */
export function NavBar({ entries }: { entries: readonly NavEntry[] }) {
  const state = usePageActions();
  const [path] = useLocation();
  const { tabValue } = useOverlays();
  const { isReplying } = useReply();
  const { setTabValue } = state;

  // Path watcher: the active entry follows the address. A click during a reply moves only the
  // mark (the path is frozen), so the end of the reply puts it back on the screen still shown.
  useEffect(() => {
    setTabValue(tabForPath(path, entries));
  }, [path, entries, isReplying]);

  const placed = (place: NavPlace) => entries.filter((entry) => entry.places.includes(place));

  const item = (entry: NavEntry, variant: 'bar' | 'rail') => {
    const active = entry.name === tabValue;
    return (
      <button
        key={entry.name}
        type="button"
        data-nav={entry.name}
        aria-current={active ? 'page' : undefined}
        onClick={() => press(entry, state)}
        class={
          variant === 'bar'
            ? `flex flex-1 flex-col items-center justify-center gap-0.5 text-xs ${active ? 'text-primary-on-base' : ''}`
            : `flex w-14 flex-col items-center gap-0.5 rounded-field py-2 text-xs hover:bg-base-200 ${
                active ? 'bg-base-200 text-primary-on-base' : ''
              }`
        }
      >
        <entry.Icon class="h-6 w-6" />
        <span>{entry.label}</span>
      </button>
    );
  };

  return (
    <>
      <nav
        aria-label="主导航"
        data-variant="bar"
        class="fixed inset-x-0 bottom-0 z-20 flex h-16 border-t border-base-300 bg-base-100 md:hidden"
      >
        {placed('bar').map((entry) => item(entry, 'bar'))}
      </nav>
      <nav
        aria-label="主导航"
        data-variant="rail"
        class="hidden h-full shrink-0 flex-col items-center gap-2 border-r border-base-300 bg-base-100 px-2 py-4 md:flex"
      >
        <img src={logo} alt="corvina" class="mb-4 w-12 rounded-full" />
        {placed('rail').map((entry) => item(entry, 'rail'))}
        <div class="flex-1" />
        {placed('railFoot').map((entry) => item(entry, 'rail'))}
      </nav>
    </>
  );
}
