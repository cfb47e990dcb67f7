// The way into search, in the entry page: the "搜索" button of the side panel's header and
// Ctrl+K anywhere on the chat screen. The search dialog and its library are fetched the first time
// search opens.
import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { SearchIcon } from '../icons';

export interface SearchDialogProps {
  onClose: () => void;
}

let dialog: Promise<ComponentType<SearchDialogProps>> | undefined;
const loadDialog = () => (dialog ??= import('./SearchDialog').then((module) => module.SearchDialog));

export function SearchLauncher() {
  const [open, setOpen] = useState(false);
  const [Dialog, setDialog] = useState<ComponentType<SearchDialogProps> | null>(null);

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

  useEffect(() => {
    if (!open || Dialog) return;
    let live = true;
    loadDialog().then(
      (component) => live && setDialog(() => component),
      () => {
        dialog = undefined; // fetched again at the next opening
        if (live) setOpen(false);
      },
    );
    return () => {
      live = false;
    };
  }, [open, Dialog]);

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
      {open && Dialog && <Dialog onClose={() => setOpen(false)} />}
    </>
  );
}
