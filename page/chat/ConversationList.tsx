import { usePageState } from '../foundation/pageState';
import { EmptyState } from '../foundation/EmptyState';
import { isNarrowViewport } from '../foundation/viewport';
import { useChatState } from './chatState';
import { ConversationMenu } from './ConversationMenu';
import { hasId, idText, type ConversationRecord } from './records';

/** The conversations of the user, one row each; the open one is highlighted. */
export function ConversationList() {
  const { conversations, activeConversation } = useChatState();
  const { isReplying, navigateTo, setShowAside } = usePageState();
  const shown = conversations.filter((entry) => hasId(entry.conversation_id));
  if (shown.length === 0) return <EmptyState />;
  const activeId = idText(activeConversation.conversation_id);

  const open = (entry: ConversationRecord) => {
    if (isReplying) return;
    if (isNarrowViewport()) setShowAside(false);
    navigateTo(`/chat/${idText(entry.conversation_id)}`);
  };

  return (
    <ul class="flex flex-col gap-0.5 p-2" aria-label="会话列表">
      {shown.map((entry) => {
        const active = activeId !== '' && idText(entry.conversation_id) === activeId;
        return (
          <li
            key={idText(entry.conversation_id)}
            class={`flex cursor-pointer items-center gap-1 rounded-lg border-b border-base-200 px-3 py-2 text-sm ${
              active ? 'bg-primary text-primary-content' : 'hover:bg-base-300'
            }`}
            aria-current={active ? 'true' : undefined}
            onClick={() => open(entry)}
          >
            <span class="min-w-0 flex-1 truncate">{entry.title}</span>
            <ConversationMenu conversation={entry} />
          </li>
        );
      })}
    </ul>
  );
}
