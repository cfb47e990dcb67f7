import { useRef, useState } from 'preact/hooks';
import { usePageActions, useReply } from '../foundation/pageState';
import { EmptyState } from '../foundation/EmptyState';
import { isNarrowViewport } from '../foundation/viewport';
import { useChatState } from './chatState';
import { ConversationMenu } from './ConversationMenu';
import { hasId, idText, type ConversationRecord } from './records';

const rowKeys: Record<string, (index: number, count: number) => number> = {
  ArrowDown: (index, count) => Math.min(index + 1, count - 1),
  ArrowUp: (index) => Math.max(index - 1, 0),
  Home: () => 0,
  End: (_index, count) => count - 1,
};

/**
 * The conversations of the user, one row each; the open one is highlighted. The list is one
 * stop of the Tab sequence (the open row, or the one last focused) with its "more" control;
 * the arrow keys, Home and End move between rows, Enter and Space open one.
 */
export function ConversationList() {
  const { conversations, activeConversation } = useChatState();
  const { isReplying } = useReply();
  const { navigateTo, setShowAside } = usePageActions();
  const [focused, setFocused] = useState('');
  const list = useRef<HTMLUListElement>(null);
  const shown = conversations.filter((entry) => hasId(entry.conversation_id));
  if (shown.length === 0) return <EmptyState />;
  const activeId = idText(activeConversation.conversation_id);
  const ids = shown.map((entry) => idText(entry.conversation_id));
  const reachable = ids.includes(focused) ? focused : ids.includes(activeId) ? activeId : ids[0];

  const open = (entry: ConversationRecord) => {
    if (isReplying) return;
    if (isNarrowViewport()) setShowAside(false);
    navigateTo(`/chat/${idText(entry.conversation_id)}`);
  };

  const onRowKey = (event: KeyboardEvent, index: number) => {
    const target = rowKeys[event.key]?.(index, ids.length);
    if (target === undefined) return;
    event.preventDefault();
    setFocused(ids[target]);
    list.current?.querySelectorAll<HTMLElement>('[data-row-open]')[target]?.focus();
  };

  return (
    <ul ref={list} class="flex flex-col gap-0.5 p-2" aria-label="会话列表">
      {shown.map((entry, index) => {
        const id = ids[index];
        const active = activeId !== '' && id === activeId;
        const tabIndex = id === reachable ? 0 : -1;
        return (
          <li
            key={id}
            class={`flex cursor-pointer items-center gap-1 rounded-lg border-b border-base-200 pr-2 text-sm ${
              active ? 'bg-primary text-primary-content' : 'hover:bg-base-300'
            }`}
            aria-current={active ? 'true' : undefined}
            onFocusIn={() => setFocused(id)}
            onClick={() => open(entry)}
          >
            {/* Its click (also Enter and Space) reaches the row's handler; the menu's does not. */}
            <button
              type="button"
              data-row-open
              tabIndex={tabIndex}
              class="min-w-0 flex-1 cursor-pointer truncate rounded-lg py-2 pl-3 text-left"
              onKeyDown={(event) => onRowKey(event, index)}
            >
              {entry.title}
            </button>
            <ConversationMenu conversation={entry} tabIndex={tabIndex} />
          </li>
        );
      })}
    </ul>
  );
}
