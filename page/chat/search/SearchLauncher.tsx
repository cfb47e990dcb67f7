// The ways into search, in the entry page: the "搜索" button of the chat screen's side panel, and
// Ctrl+K on every screen at any width. The dialog lives beside the page's other dialogs, not in
// the side panel, so it opens (and stays open) whether the panel shows or not. The search dialog
// and its library are fetched the first time search opens.
import { useEffect, useState } from 'preact/hooks';
import { onDemand } from '../../foundation/onDemand';
import { SearchIcon } from '../icons';

export interface SearchDialogProps {
  onClose: () => void;
}

const SearchDialog = onDemand<SearchDialogProps>(() => import('./SearchDialog').then((module) => module.SearchDialog));

const openers = new Set<() => void>();

/** Opens the search dialog. */
export function openSearch(): void {
  for (const open of openers) open();
}

/** The search dialog, shown by `openSearch` and Ctrl+K; mounted once, with the page's dialogs. */
export function SearchHost() {
  const [open, setOpen] = useState(false);

  useEffect(() => {
    const show = () => setOpen(true);
    const onKeyDown = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'k') {
        event.preventDefault();
        show();
      }
    };
    openers.add(show);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      openers.delete(show);
      document.removeEventListener('keydown', onKeyDown);
    };
  }, []);

  return open ? <SearchDialog onClose={() => setOpen(false)} /> : null;
}

/** The "搜索" button of the side panel's header. */
export function SearchButton() {
  return (
    <button
      type="button"
      class="btn btn-ghost btn-xs gap-1"
      aria-keyshortcuts="Control+K"
      title="搜索 (Ctrl+K)"
      onClick={openSearch}
    >
      <SearchIcon class="h-3.5 w-3.5" />
      搜索
    </button>
  );
}
