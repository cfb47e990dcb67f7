// The search box: results from the local copy as the user types, the background fill's progress,
// and opening a result at its message. Its own chunk, with the search library.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { accountOf } from '../../foundation/accountData';
import { ModalDialog } from '../../foundation/ModalDialog';
import { usePageActions, useReply, useSession } from '../../foundation/pageState';
import { isNarrowViewport } from '../../foundation/viewport';
import { memo } from '../../foundation/memo';
import { localCopyOf, type LocalCopy } from '../localCopy';
import { useDrawnInSlices } from './drawnInSlices';
import { fillCopy, type FillProgress } from './fill';
import { ConversationSearch, type SearchHit } from './searchIndex';
import type { SearchDialogProps } from './SearchLauncher';
import { showMessage } from './shownMessage';
import { messageTime } from '../messageTime';

export const NOTHING_FOUND = '没有找到相关内容';

/**
 * Results drawn with the keystroke, the rest just after it: enough to fill the list's view (at
 * most 384 px, or 60 % of a narrow screen's height, of results at least 64 px tall).
 */
const FIRST_DRAWN = 10;

let shared: ConversationSearch | null = null;
let sharedCopy: LocalCopy | null = null;

/** The index of `copy`, built once and kept for the page's life (another account gets its own). */
function searchOf(copy: LocalCopy): ConversationSearch {
  if (sharedCopy !== copy) {
    shared?.close();
    shared = new ConversationSearch(copy);
    sharedCopy = copy;
  }
  return shared!;
}

export function SearchDialog({ onClose }: SearchDialogProps) {
  const page = { ...useSession(), ...useReply(), ...usePageActions() };
  const copy = localCopyOf(accountOf(page.user));
  const search = searchOf(copy);
  const [query, setQuery] = useState('');
  const [version, setVersion] = useState(0);
  const [active, setActive] = useState(0);
  const [progress, setProgress] = useState<FillProgress>({ done: 0, total: 0, running: false });
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);

  useEffect(() => input.current?.focus(), []);
  useEffect(() => search.watch(() => setVersion((n) => n + 1)), [search]);
  useEffect(() => fillCopy(copy, setProgress), [copy]);

  const hits = useMemo(() => search.search(query), [search, query, version]);
  // Each result's snippet parses its message: only those in view are made with the keystroke.
  const drawn = useDrawnInSlices(hits, query, FIRST_DRAWN, (hit) => search.readerText(hit.message));
  useEffect(() => setActive(0), [query]);
  useEffect(() => {
    list.current?.querySelector(`[data-hit="${active}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, [active]);

  const open = (hit: SearchHit) => {
    if (page.isReplying) return;
    showMessage({ conversationId: hit.conversationId, messageId: hit.messageId, index: hit.index, query });
    onClose();
    if (isNarrowViewport()) page.setShowAside(false);
    page.navigateTo(`/chat/${hit.conversationId}`);
  };

  /** The result under a pointer event: the list listens for all of them. */
  const hitAt = (event: MouseEvent) => {
    const item = (event.target as Element).closest<HTMLElement>('[data-hit]');
    return item ? Number(item.dataset.hit) : -1;
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.isComposing) return;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (hits.length === 0) return;
      const step = event.key === 'ArrowDown' ? 1 : -1;
      const next = (active + step + hits.length) % hits.length;
      if (next >= drawn.count) drawn.drawAll();
      setActive(next);
    } else if (event.key === 'Enter' && hits[active]) {
      event.preventDefault();
      open(hits[active]);
    }
  };

  return (
    <ModalDialog open title="搜索" onClose={onClose}>
      <input
        ref={input}
        type="search"
        class="input input-bordered w-full"
        placeholder="搜索会话内容"
        aria-label="搜索会话内容"
        role="combobox"
        aria-expanded={hits.length > 0}
        aria-controls="search-results"
        aria-activedescendant={hits[active] ? `search-hit-${active}` : undefined}
        value={query}
        onInput={(event) => setQuery((event.target as HTMLInputElement).value)}
        onKeyDown={onKeyDown}
      />
      {progress.running && (
        <p class="mt-2 text-xs text-muted" data-testid="search-progress">
          正在建立索引 {progress.done}/{progress.total}
        </p>
      )}
      <ul
        ref={list}
        id="search-results"
        role="listbox"
        aria-label="搜索结果"
        aria-busy={!search.whole}
        class="scrollbar-primary mt-3 flex max-h-[60vh] flex-col gap-1 overflow-y-auto sm:max-h-96"
        onMouseMove={(event) => {
          const at = hitAt(event);
          if (at >= 0 && at !== active) setActive(at);
        }}
        onClick={(event) => {
          const hit = hits[hitAt(event)];
          if (hit) open(hit);
        }}
      >
        {hits.slice(0, drawn.count).map((hit, index) => (
          <SearchResult
            key={`${hit.conversationId}:${hit.index}`}
            hit={hit}
            index={index}
            active={index === active}
            query={query}
            search={search}
          />
        ))}
      </ul>
      {query.trim() !== '' && hits.length === 0 && (
        <p class="py-6 text-center text-muted" role="status">
          {NOTHING_FOUND}
        </p>
      )}
    </ModalDialog>
  );
}

interface SearchResultProps {
  hit: SearchHit;
  index: number;
  active: boolean;
  query: string;
  search: ConversationSearch;
}

/** One result: drawn again only when it becomes or stops being the active one. */
const SearchResult = memo(function SearchResult({ hit, index, active, query, search }: SearchResultProps) {
  return (
    <li
      id={`search-hit-${index}`}
      data-hit={index}
      role="option"
      aria-selected={active}
      class={`cursor-pointer rounded-box px-3 py-2 ${active ? 'bg-base-300' : 'hover:bg-base-200'}`}
    >
      <div class="flex items-baseline gap-2">
        <span class="min-w-0 flex-1 truncate font-bold">{hit.title || '未命名会话'}</span>
        <span class="shrink-0 text-xs text-muted">{messageTime(hit.createdAt)}</span>
      </div>
      <p class="search-snippet line-clamp-2 break-words text-sm">
        {search.snippet(hit, query).map((part, at) => (part.marked ? <mark key={at}>{part.text}</mark> : part.text))}
      </p>
    </li>
  );
});
