// The way into search, in the entry page: the "搜索" button of the side panel's header and
// Ctrl+K anywhere on the chat screen. The search dialog and its library are fetched the first time
// search opens.
import { useEffect, useState } from 'preact/hooks';
import { onDemand } from '../../foundation/onDemand';
import { SearchIcon } from '../icons';

export interface SearchDialogProps {
  onClose: () => void;
}

const SearchDialog = onDemand<SearchDialogProps>(() => import('./SearchDialog').then((module) => module.SearchDialog));

export function SearchLauncher() {
  const [open, setOpen] = useState(false);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'k') {
        event.preventDefault();
        setOpen(true);
      }
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, []);

  return (
    <>
      <button
        type="button"
        class="btn btn-ghost btn-xs gap-1"
        aria-keyshortcuts="Control+K"
        title="搜索 (Ctrl+K)"
        onClick={() => setOpen(true)}
      >
        <SearchIcon class="h-3.5 w-3.5" />
        搜索
      </button>
      {open && <SearchDialog onClose={() => setOpen(false)} />}
    </>
  );
}
