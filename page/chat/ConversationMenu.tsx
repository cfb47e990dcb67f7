import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { ConfirmPopover } from '../foundation/ConfirmPopover';
import { useFloatingPlacement } from '../foundation/floatingPlacement';
import { usePageActions, useReply, useSession } from '../foundation/pageState';
import { leavesRoot, useOutsidePress } from '../foundation/useOutsidePress';
import { deleteConversation } from '../foundation/serviceClient';
import { showNotice } from '../foundation/notices';
import { useChatState } from './chatState';
import { ExportIcon, MoreIcon, TrashIcon } from './icons';
import { hasId, type ConversationRecord } from './records';

/**
 * The "more" control of a conversation row, with "删除会话". Opening moves the focus to the
 * entry; Escape closes it and gives the focus back to the control, as does leaving it by Tab.
 */
export function ConversationMenu({ conversation, tabIndex }: { conversation: ConversationRecord; tabIndex?: number }) {
  const page = { ...useReply(), ...usePageActions() };
  const { user } = useSession();
  const { fetchConversations, forgetConversation } = useChatState();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLUListElement>(null);
  // Fixed to the viewport, so that neither the menu nor its confirmation is cut off by the
  // scrolling side panel; below the trigger, or above it near the panel's foot.
  useFloatingPlacement(trigger, menu, open, { side: 'bottom', align: 'end', gap: 0, margin: 8 });

  useOutsidePress(root, open, () => setOpen(false));
  useLayoutEffect(() => {
    if (open) menu.current?.querySelector<HTMLElement>('button')?.focus();
  }, [open]);

  const close = () => {
    setOpen(false);
    trigger.current?.focus();
  };

  const remove = async () => {
    close();
    if (page.isReplying) return;
    if (!hasId(conversation.conversation_id)) {
      showNotice('无效会话，不可删除');
      return;
    }
    page.setShowLoading(true);
    const answer = await deleteConversation({ conversation_id: conversation.conversation_id });
    page.setShowLoading(false);
    if (answer.code !== 0) {
      showNotice('删除会话失败');
      return;
    }
    // Its row and, when it was open, its messages go at once: nothing can be asked there any more.
    forgetConversation(conversation.conversation_id);
    void fetchConversations();
    showNotice('删除成功');
  };

  const exportAs = (format: 'markdown' | 'json' | 'pdf') => {
    close();
    void import('./export/exportConversation').then((module) =>
      module.exportConversation(conversation, format, user, page.setShowLoading),
    );
  };

  // The menu stays inside its row, but choosing from it does not open the conversation.
  return (
    <div
      ref={root}
      class="relative"
      onClick={(event) => event.stopPropagation()}
      onKeyDown={(event) => {
        if (event.key !== 'Escape' || !open) return;
        event.stopPropagation();
        close();
      }}
      onFocusOut={(event) => {
        if (leavesRoot(root, event)) setOpen(false);
      }}
    >
      <button
        ref={trigger}
        type="button"
        tabIndex={tabIndex}
        class="btn btn-ghost btn-xs btn-square"
        aria-label="更多"
        aria-expanded={open}
        aria-haspopup="menu"
        onClick={() => setOpen(!open)}
      >
        <MoreIcon />
      </button>
      {open && (
        <ul
          ref={menu}
          role="menu"
          aria-label="会话操作"
          class="menu fixed z-[100] w-40 rounded-box bg-base-100 p-1 text-base-content shadow-lg"
        >
          <li role="none">
            <ConfirmPopover
              question="确认吗？"
              disabled={page.isReplying}
              onConfirm={() => void remove()}
              class="block"
            >
              <button type="button" role="menuitem" class="flex w-full items-center gap-2">
                <TrashIcon />
                删除会话
              </button>
            </ConfirmPopover>
          </li>
          <li role="none" class="menu-title flex-row items-center gap-2 px-3 pb-0 pt-1 text-xs">
            <ExportIcon class="h-3.5 w-3.5" />
            导出
          </li>
          {(
            [
              ['markdown', 'Markdown'],
              ['json', 'JSON'],
              ['pdf', 'PDF'],
            ] as const
          ).map(([format, label]) => (
            <li key={format} role="none">
              <button type="button" role="menuitem" aria-label={`导出 ${label}`} onClick={() => exportAs(format)}>
                {label}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
